// The notice line under the display, on the page's clock under the test's control: the
// instrument's notices one after another, the kit's messages cut to one line, errors kept until
// dismissed.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { withPage, until, text, shown, kitState } from "./page-helpers.mjs";

const NEXT_MS = 4000;
const CLEAR_MS = 6000;

const messages = (page, payload) =>
  page.evaluate((json) => window.__JUCE__.backend.emitByBackend("tovra_messages", json), JSON.stringify(payload));
const items = (...texts) => texts.map((t) => ({ kind: "missing", layer: 0, names: [], text: t }));

// What the notice row shows: null while the caption row is up.
async function notice(page) {
  const up = await shown(page, "#notice");
  assert.equal(await shown(page, "#cap"), !up, "caption and notice rows together");
  if (!up) return null;
  return [await text(page, "#ntext"), await page.getAttribute("#ntext", "class"), await shown(page, "#ndis")];
}

describe("instrument notices", () => {
  it("shows one payload once, and again under a new version", async () => {
    await withPage({ clock: true }, async (page) => {
      await messages(page, { version: 3, items: items("Layer A: Moved Along") });
      assert.deepEqual(await notice(page), ["layer a: moved along", "i", false]);
      await page.clock.runFor(CLEAR_MS);
      assert.equal(await notice(page), null);

      await messages(page, { version: 3, items: items("Layer A: Moved Along") });
      assert.equal(await notice(page), null, "the same payload showed twice");
      await messages(page, { version: 4, items: items("Layer A: Moved Along") });
      assert.deepEqual(await notice(page), ["layer a: moved along", "i", false]);
    });
  });

  it("shows three notices 4 s apart and clears the last, a warning, 6 s after it", async () => {
    await withPage({ clock: true }, async (page) => {
      await messages(page, { version: 1, items: items("warning: layer a: one", "layer b: two", "warning: layer b: three") });
      const steps = [
        [0, ["warning: layer a: one", "w", false]],
        [NEXT_MS - 1, ["warning: layer a: one", "w", false]],
        [1, ["layer b: two", "i", false]],
        [NEXT_MS - 1, ["layer b: two", "i", false]],
        [1, ["warning: layer b: three", "w", false]],
        [CLEAR_MS - 1, ["warning: layer b: three", "w", false]],
        [1, null],
      ];
      let at = 0;
      for (const [wait, expected] of steps) {
        await page.clock.runFor(wait);
        at += wait;
        assert.deepEqual(await notice(page), expected, `at ${at} ms`);
      }
    });
  });

  it("keeps an error until it is dismissed", async () => {
    await withPage({ clock: true }, async (page) => {
      await messages(page, { version: 1, items: items("warning: first", "error: second") });
      await page.clock.runFor(NEXT_MS);
      assert.deepEqual(await notice(page), ["error: second", "e", true]);
      await page.clock.runFor(10 * 60 * 1000);
      assert.deepEqual(await notice(page), ["error: second", "e", true]);
      await page.click("#ndis");
      assert.equal(await notice(page), null);
    });
  });

  it("empties the queue for a new list without items but lets the shown notice run out", async () => {
    await withPage({ clock: true }, async (page) => {
      await messages(page, { version: 1, items: items("layer a: one", "layer a: two") });
      await messages(page, { version: 2, items: [] });
      assert.deepEqual(await notice(page), ["layer a: one", "i", false]);
      await page.clock.runFor(NEXT_MS);
      assert.equal(await notice(page), null);
    });
  });

  it("shows the notices of a preset whose patches aren't installed", async () => {
    await withPage({ clock: true, fixture: { presets: { Elsewhere: '{"format":1,"patchA":"Gone","patchB":"Lost"}' } } }, async (page) => {
      // No patches on disk: both names are missing and both layers keep nothing.
      await page.evaluate(() => JIX.action("jix_loadPreset", "Elsewhere"));
      await until(page, () => !document.getElementById("notice").hidden);
      assert.deepEqual(await notice(page), ['warning: layer a: "gone" not installed. kept "(none)".', "w", false]);
      await page.clock.runFor(NEXT_MS);
      assert.deepEqual(await notice(page), ['warning: layer b: "lost" not installed. kept "(none)".', "w", false]);
    });
  });
});

// The notice row's words as shown, and what a pointer resting on them brings up.
const whole = (page) => page.locator("#ntext").evaluate((e) => ({ shown: e.textContent, hover: e.title }));

describe("a notice read whole", () => {
  it("a kit message cut to one line shows its whole text on hover, as does the presets folder that can't open", async () => {
    // No xdg-open on the native side's path.
    await withPage({ clock: true, env: { PATH: "/nonexistent" } }, async (page) => {
      await page.click('#toolbar [data-jix-kit="presets"]');
      await page.click("[data-jix-reveal-presets=menu-item]");
      await until(page, () => !document.getElementById("notice").hidden);
      const line = "error: can't open the presets folder: xdg-open was not found.";
      assert.deepEqual(await whole(page), { shown: line.slice(0, 59) + "\u2026", hover: line });
    });
  });

  it("an instrument notice too wide for its row shows its whole text on hover; one that fits has no tooltip", async () => {
    await withPage({ clock: true }, async (page) => {
      const wide = "warning: layer a: " + "a patch with a very long name indeed, ".repeat(3).trim();
      await messages(page, { version: 1, items: items(wide, "layer b: short") });
      assert.equal(await page.locator("#ntext").evaluate((e) => e.scrollWidth > e.clientWidth), true, "the row cuts it");
      assert.deepEqual(await whole(page), { shown: wide, hover: wide });
      await page.clock.runFor(NEXT_MS);
      assert.deepEqual(await whole(page), { shown: "layer b: short", hover: "" });
    });
  });
});

describe("kit messages", () => {
  it("cuts a long message to 59 characters and an ellipsis, leaving the queue as it was", async () => {
    await withPage({ clock: true }, async (page) => {
      await messages(page, { version: 1, items: items("layer a: one", "layer a: two") });
      await page.clock.runFor(1000);
      const long = "Couldn't write the preset file into the folder that was asked for here"; // 70
      assert.equal(long.length, 70);
      await page.evaluate(async (error) => {
        const state = await JIX.action("jix_kitState");
        window.__JUCE__.backend.emitByBackend("jix_kitState", JSON.stringify({ ...state, error }));
      }, long);
      const line = ("error: " + long.toLowerCase()).slice(0, 59) + "\u2026";
      assert.equal(line.length, 60);
      assert.deepEqual(await notice(page), [line, "e", true]);
      // The queue goes on 4 s after the message.
      await page.clock.runFor(NEXT_MS);
      assert.deepEqual(await notice(page), ["layer a: two", "i", false]);
    });
  });

  it("shows a failed delete as an error", async () => {
    await withPage({ clock: true }, async (page) => {
      await page.evaluate(() => JIX.action("jix_deletePreset", "Init"));
      assert.deepEqual(await notice(page), ["error: only user presets can be deleted.", "e", true]);
      await page.click("#ndis");
      assert.equal(await notice(page), null);
      await kitState(page);
    });
  });
});
