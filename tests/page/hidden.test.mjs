// A hidden page (the editor's window minimised or hidden: document.hidden) asks for no screen frame
// and draws nothing, and moves on where it was once shown again. Hidden is played here by the
// document's own flags and event, so that the browser itself goes on serving frames: what stops
// is the page's own doing. Then the native side's part: what it sends a page it knows is hidden.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openPage, until, WAIT_CEILING_MS } from "./harness.mjs";
import { withDisplay, showView, emit } from "./display-helpers.mjs";

const hostPath = process.argv[2];

// Before the page's scripts: a switch for document.hidden, and a count of the frames asked for.
const hiddenSwitch = () => {
  let hidden = false;
  Object.defineProperty(Document.prototype, "hidden", { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  window.__framesAsked = 0;
  const ask = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => {
    window.__framesAsked++;
    return ask(callback);
  };
  window.__setHidden = (value) => {
    hidden = value;
    document.dispatchEvent(new Event("visibilitychange"));
  };
};

// Every pixel of a canvas, or the about panel's sheet position, to compare two moments.
const pictureOf = (page, what) =>
  what === "mark"
    ? page.locator("#about-loop").evaluate((e) => e.style.transform)
    : page.evaluate((id) => {
        const canvas = document.getElementById(id);
        return Array.from(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data).join(",");
      }, what);

describe("hidden page", () => {
  // [what moves while shown, how it is opened, what to look at]
  for (const [name, open, what] of [
    ["the letters' flow", async () => {}, "letter-a"],
    ["the about panel's mark", (page) => page.click("#name-art"), "mark"],
  ]) {
    it(`${name}: no frame asked for and nothing drawn while hidden; it moves on once shown`, async () => {
      await withDisplay({ clock: true, init: hiddenSwitch }, async (page) => {
        await open(page);
        await page.clock.runFor(500);
        const shown = await pictureOf(page, what);
        await page.clock.runFor(500);
        assert.notEqual(await pictureOf(page, what), shown, "it moves while shown");

        await page.evaluate(() => window.__setHidden(true));
        // A step already on its way may still come; then nothing.
        await page.clock.runFor(300);
        const asked = await page.evaluate(() => window.__framesAsked);
        const still = await pictureOf(page, what);
        await page.clock.runFor(3000);
        assert.equal(await page.evaluate(() => window.__framesAsked), asked, "frames asked for while hidden");
        assert.equal(await pictureOf(page, what), still, "drawn while hidden");

        await page.evaluate(() => window.__setHidden(false));
        await page.clock.runFor(500);
        assert.notEqual(await pictureOf(page, what), still, "it moves on once shown");
      });
    });
  }

  // The editor sends the LFO about 30 times a second for as long as the host's audio runs, notes
  // or none. Only the LFO view shows it: elsewhere its messages ask for no frame.
  // [view, whether the messages ask for frames]
  for (const [view, asks] of [
    ["filter", false],
    ["flfo", true],
  ]) {
    it(`LFO messages in the ${view} view ${asks ? "move its dot" : "ask for no frame"}`, async () => {
      await withDisplay({ clock: true, init: hiddenSwitch }, async (page) => {
        await showView(page, view);
        await page.clock.runFor(500);
        const before = await page.evaluate(() => window.__framesAsked);
        for (let i = 0; i < 30; i++) {
          await emit(page, "tovra_lfo", { t: 33 * i, phase: (i * 0.033) % 1, value: 0, hz: 1 });
          await page.clock.runFor(33);
        }
        const asked = (await page.evaluate(() => window.__framesAsked)) - before;
        assert.equal(asked > 0, asks, `frames asked for by 30 messages: ${asked}`);
      });
    });
  }

  // At rest the flow asks for a screen frame only when its next step is due (8 a second), not for
  // every frame of the screen's 60.
  it("the letters' flow asks for a frame per step, not for every screen frame", async () => {
    await withDisplay({ clock: true, init: hiddenSwitch }, async (page) => {
      await page.clock.runFor(500);
      const before = await page.evaluate(() => window.__framesAsked);
      await page.clock.runFor(2000);
      const asked = (await page.evaluate(() => window.__framesAsked)) - before;
      assert.ok(asked >= 14 && asked <= 17, `frames asked for in 2 s: ${asked}`);
    });
  });
});

// The editor's window hidden by its host (or minimised) for real: the native side knows it, and
// sends its live feeds no more. The page still takes the instrument's state and the answers to
// its own calls, so it shows the right patch once the window shows again; a page that missed them
// drew "no patch" for good, as the editor sends a layer's outline only when it changes.
describe("the editor's window hidden", () => {
  const reading = (page) => page.locator("#capr").textContent();
  const readingStarts = (page, start) => until(page, (start) => document.getElementById("capr").textContent.startsWith(start), start);
  const tell = (session, line) => session.host.stdin.write(JSON.stringify(line) + "\n");
  // Until the page has posted a message naming `name` `count` times (the host reads them in order,
  // before any line told to it after).
  const posted = async (session, name, count = 1) => {
    const seen = () => session.posted.filter((m) => m.includes(JSON.stringify(name))).length >= count;
    for (const ceiling = Date.now() + WAIT_CEILING_MS; !seen() && Date.now() < ceiling;) await new Promise((r) => setTimeout(r, 20));
    return seen();
  };

  it("a page that starts while it is hidden draws its layer's patch, and says it is ready, once shown", async () => {
    const session = await openPage(hostPath, { env: { TOVRA42_PAGEHOST_HIDDEN: "1" } });
    try {
      // Its first calls reach the host before the window shows.
      assert.ok(await posted(session, "tovra_get_outline", 2), "the page asked for both outlines");
      tell(session, { showing: true });

      await readingStarts(session.page, "layer a · test tone a · loop").catch(() => {});
      assert.match(await reading(session.page), /^layer a · test tone a · loop/);
      assert.ok(await posted(session, "tovra_page_ready"), "the page said it is ready");
      if (session.errors.length) throw session.errors[0];
    } finally {
      await session.close();
    }
  });

  it("a patch the host changes while it is hidden is the page's, list and outline, when it shows again", async () => {
    await withDisplay({ patches: { Alpha: 96000, Beta: 48000, Gamma: 24000 } }, async (page, session) => {
      await readingStarts(page, "layer a · alpha · loop");
      tell(session, { showing: false });
      tell(session, { automate: "patch_a", value: 2 });
      // The loader's outline reaches the hidden page: nothing would send it again once shown.
      await readingStarts(page, "layer a · gamma · loop").catch(() => {});
      assert.match(await reading(page), /^layer a · gamma · loop/);

      tell(session, { showing: true });
      await until(page, () => document.querySelector("#pm-a .jix-menu-shown").textContent === "gamma").catch(() => {});
      assert.equal(await page.locator("#pm-a .jix-menu-shown").textContent(), "gamma");
      assert.match(await reading(page), /^layer a · gamma · loop/);
    });
  });
});
