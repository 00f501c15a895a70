// The name artwork, the layer letters and the about panel: drawn from the page's own embedded
// pixel font, crisp at 150 %, still under reduced motion, and the panel opened and closed as a
// player does it.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withDisplay, showView, kitState } from "./display-helpers.mjs";
import { inkOf, centred } from "../../tools/page/name-bits.mjs";

// A canvas read back in cells of p screen pixels: "1" where the cell's centre holds anything.
const cellsOf = (page, id, p) =>
  page.evaluate(
    ([id, p]) => {
      const canvas = document.getElementById(id);
      const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      const rows = [];
      for (let y = Math.floor(p / 2); y < canvas.height; y += p) {
        let row = "";
        for (let x = Math.floor(p / 2); x < canvas.width; x += p) row += data[(y * canvas.width + x) * 4 + 3] > 0 ? "1" : "0";
        rows.push(row);
      }
      return rows;
    },
    [id, p]
  );

// Every pixel of a canvas, to compare two moments.
const snapshot = (page, id) =>
  page.evaluate((id) => {
    const canvas = document.getElementById(id);
    return Array.from(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data).join(",");
  }, id);

// Does a canvas hold any pixel of a theme colour?
const holds = (page, id, token) =>
  page.evaluate(
    ([id, token]) => {
      const hex = getComputedStyle(document.documentElement).getPropertyValue(token).trim().replace("#", "");
      const rgb = [0, 2, 4].map((k) => parseInt(hex.slice(k, k + 2), 16));
      const canvas = document.getElementById(id);
      const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 0; i < data.length; i += 4)
        if (data[i + 3] === 255 && data[i] === rgb[0] && data[i + 1] === rgb[1] && data[i + 2] === rgb[2]) return true;
      return false;
    },
    [id, token]
  );

async function zoomTo150(page) {
  await page.click(".jix-zoom-box");
  await page.click('.jix-zoom-list .jix-menu-item:has-text("150 %")');
  // The native side makes the window half as big again.
  await page.setViewportSize({ width: 1404, height: 840 });
  await kitState(page);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

describe("name artwork and letters", () => {
  it("the name is the page's own Tiny5 at 8 pixels, 4-pixel squares at 100 % and 6-pixel squares in 162 x 30 at 150 %", async () => {
    await withDisplay({}, async (page) => {
      await page.evaluate(() => document.fonts.load("8px Tiny5"));
      const ink = await page.evaluate(inkOf, "tovra42");
      assert.equal(ink.partial, 0, "the font's pixels are whole at 8 pixels");
      const expected = centred(ink.rows, 27);
      assert.deepEqual(await cellsOf(page, "name-art", 4), expected);
      assert.deepEqual(await cellsOf(page, "about-name", 4), expected);

      await zoomTo150(page);
      const sizes = await page.evaluate(() => {
        const box = (id) => {
          const e = document.getElementById(id);
          const r = e.getBoundingClientRect();
          return [e.width, e.height, Math.round(r.width), Math.round(r.height)];
        };
        return { name: box("name-art"), letter: box("letter-a"), small: box("bal-ea") };
      });
      assert.deepEqual(sizes.name, [162, 30, 162, 30], "backing and screen size of the name");
      assert.deepEqual(await cellsOf(page, "name-art", 6), expected, "6-pixel squares");
      // Letters: 24 and 6 screen pixels to a font pixel.
      assert.deepEqual(sizes.letter, [96, 120, 96, 120]);
      assert.deepEqual(sizes.small, [24, 30, 24, 30]);
    });
  });

  it("the letter of the followed layer is lit with its flow; another view draws both plain", async () => {
    await withDisplay({}, async (page) => {
      // [view, lit letters]
      for (const [view, lit] of [
        ["a", ["letter-a", "bal-ea"]],
        ["filter", []],
        ["b", ["letter-b", "bal-eb"]],
      ]) {
        await showView(page, view);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
        for (const id of ["letter-a", "letter-b", "bal-ea", "bal-eb"]) {
          const on = lit.includes(id);
          assert.equal(await holds(page, id, "--lilac"), on, `${id} lilac in view ${view}`);
          assert.equal(await holds(page, id, "--plugin-selected"), on, `${id} flow in view ${view}`);
          assert.equal(await holds(page, id, "--plugin-ink"), !on, `${id} ink in view ${view}`);
        }
        assert.deepEqual(
          await cellsOf(page, lit[0] || "letter-a", 16),
          lit[0] === "letter-b" ? ["1110", "1001", "1110", "1001", "1110"] : ["0110", "1001", "1111", "1001", "1001"]
        );
      }
    });
  });

  // The flow runs all the time the editor is open: a step that writes the document (a canvas's size
  // set again resets it) or makes the browser bring styles or layout up to date costs that 8 times
  // a second. Counted by the browser itself, with the page's clock moved by hand.
  it("a flow step only repaints the lit letters: nothing in the document changes, no style or layout is recalculated", async () => {
    await withDisplay({ clock: true }, async (page) => {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Performance.enable");
      const work = async () => {
        const { metrics } = await cdp.send("Performance.getMetrics");
        const count = Object.fromEntries(metrics.map((m) => [m.name, m.value]));
        return { styles: count.RecalcStyleCount, layouts: count.LayoutCount };
      };
      await page.clock.runFor(200);
      // The about panel's mark sheet gets its address once, when the browser has encoded it: not a
      // flow step, and on a loaded machine it can land in the steps watched below.
      const sheetReady = () => page.evaluate(() => document.getElementById("about-loop").getAttribute("src") !== null);
      for (let waited = 0; !(await sheetReady()); waited += 50) {
        assert.ok(waited < 60000, "the about panel's mark sheet got its address");
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      await page.evaluate(() => {
        window.__changes = [];
        new MutationObserver((records) =>
          window.__changes.push(...records.map((r) => `${r.type} ${r.target.id || r.target.nodeName} ${r.attributeName || ""}`))
        ).observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
      });
      const before = await snapshot(page, "letter-a");
      const counted = await work();
      for (let step = 0; step < 8; step++) await page.clock.runFor(125);
      assert.notEqual(await snapshot(page, "letter-a"), before, "the flow moved");
      assert.deepEqual(await page.evaluate(() => window.__changes), [], "changes to the document");
      assert.deepEqual(await work(), counted, "style and layout passes");
    });
  });

  // [reduced motion, the flow moves, the mark's frames after 1 s]: a step comes on the first
  // screen frame at least 125 ms after the last, so 7 or 8 in a second at 60 frames a second.
  for (const [reduced, flows, frames] of [
    [false, true, [7, 8]],
    [true, false, [0]],
  ]) {
    it(`${reduced ? "with" : "without"} reduced motion the letters' flow and the mark ${reduced ? "stand still" : "move"}`, async () => {
      await withDisplay({ clock: true }, async (page) => {
        if (reduced) await page.emulateMedia({ reducedMotion: "reduce" });
        await page.clock.runFor(200);
        const before = await snapshot(page, "letter-a");
        await page.clock.runFor(500);
        assert.equal((await snapshot(page, "letter-a")) !== before, flows, "the flow");

        await page.click("#name-art");
        await page.clock.runFor(1000);
        const shift = await page.locator("#about-loop").evaluate((e) => e.style.transform);
        assert.ok(
          frames.some((f) => shift === `translateX(${-160 * f}px)`),
          `the mark's sheet at ${shift}`
        );
        // Only one mark moves at a time: the flow holds while the panel is open.
        const open = await snapshot(page, "letter-a");
        await page.clock.runFor(500);
        assert.equal(await snapshot(page, "letter-a"), open, "the flow while the panel is open");
      });
    });
  }
});

describe("about panel", () => {
  it("opens on the name; closes by its button, the scrim or Escape, back at frame 0; Escape when closed does nothing", async () => {
    await withDisplay({ clock: true }, async (page) => {
      const closed = () => page.locator("#about").evaluate((e) => e.classList.contains("closed"));
      const frame = () => page.locator("#about-loop").evaluate((e) => e.style.transform);
      assert.equal(await closed(), true);
      assert.equal(await page.locator("#about-ver").textContent(), (await kitState(page)).version);

      // [how it closes]
      for (const close of [
        () => page.click("#about-x"),
        () => page.mouse.click(20, 300), // the scrim, outside the panel
        () => page.keyboard.press("Escape"),
      ]) {
        await page.click("#name-art");
        assert.equal(await closed(), false);
        await page.clock.runFor(300);
        assert.notEqual(await frame(), "translateX(0px)", "the mark moves while open");
        await page.locator("#about-lnk").focus();
        await close();
        assert.equal(await closed(), true);
        assert.equal(await frame(), "translateX(0px)");
        assert.equal(
          await page.evaluate(() => document.getElementById("aboutp").contains(document.activeElement)),
          false,
          "focus released"
        );
      }

      // Escape with the panel closed: nothing opens, nothing else is taken.
      await page.keyboard.press("Escape");
      assert.equal(await closed(), true);
      // Closed, a press reaches the controls underneath: the amp panel's title switches the view.
      await page.click("#p-amp .title");
      assert.equal(await page.evaluate(() => document.getElementById("disp").dataset.shows), "amp");
    });
  });

  it("the link asks the native side to open the maker's web site", async () => {
    await withDisplay({}, async (page) => {
      // The native side would start the system browser: the page's call is caught on its way there.
      await page.evaluate(() => {
        window.__calls = [];
        const real = JIX.call;
        JIX.call = (name, ...args) => {
          window.__calls.push([name, ...args]);
          return name === "tovra_open_website" ? Promise.resolve(true) : real(name, ...args);
        };
      });
      await page.click("#name-art");
      await page.click("#about-lnk");
      assert.deepEqual(await page.evaluate(() => window.__calls), [["tovra_open_website"]]);
    });
  });

  it("without xdg-open on the native side, the link's press says the site can't be opened", async () => {
    const bin = mkdtempSync(join(tmpdir(), "tovra42-no-opener-"));
    try {
      await withDisplay({ env: { PATH: bin } }, async (page) => {
        await page.click("#name-art");
        await page.click("#about-lnk");
        await page.waitForFunction(() => document.getElementById("ntext").textContent !== "");
        assert.equal(await page.locator("#ntext").textContent(), "error: can't open the web site: xdg-open was not found.");
        assert.equal(await page.locator("#notice").isVisible(), true);
      });
    } finally {
      rmSync(bin, { recursive: true, force: true });
    }
  });
});
