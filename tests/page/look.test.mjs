// The look's crisp drawing, read back from its canvases pixel by pixel.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { withKitPage, kitState, addControl } from "./kit-helpers.mjs";
import { zoomTo } from "./harness.mjs";

// Every pixel of a canvas that is not fully transparent, as "x,y" with its colour.
const inkedPixels = (page, selector) =>
  page.evaluate((selector) => {
    const c = document.querySelector(selector);
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const out = { width: c.width, height: c.height, hidden: c.hidden || getComputedStyle(c).display === "none", pixels: {} };
    for (let y = 0; y < c.height; y++)
      for (let x = 0; x < c.width; x++) {
        const i = (y * c.width + x) * 4;
        if (d[i + 3] > 0) out.pixels[x + "," + y] = [d[i], d[i + 1], d[i + 2], d[i + 3]].join(" ");
      }
    return out;
  }, selector);

// A theme colour as opaque "r g b 255": the page's value of the variable, or the look's
// fallback when the theme has none. Written as #rgb or #rrggbb.
async function themeColour(page, variable, fallback) {
  const value = (await page.evaluate((v) => getComputedStyle(document.documentElement).getPropertyValue(v).trim(), variable)) || fallback;
  const hex = value.replace("#", "");
  const full = hex.length === 3 ? [...hex].map((c) => c + c).join("") : hex;
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)).join(" ") + " 255";
}

describe("checker shadow", () => {
  // A 10 x 10 square with depth 3 shadows the L-shaped band x, y in [3, 13) outside [0, 10),
  // on the cells whose column plus row is even; a cell is `ratio` screen pixels wide.
  for (const ratio of [1, 2]) {
    it(`a 10 x 10 square at depth 3 shadows only the L-shaped band, every other cell, at screen ratio ${ratio}`, async () => {
      await withKitPage({ deviceScaleFactor: ratio }, async (page) => {
        const box = await addControl(page, null, null, null, { width: 10, height: 10 });
        await page.evaluate((box) => JIX.checkerShadow(document.querySelector(box)), box);
        const got = await inkedPixels(page, box + " > canvas.jix-shadow");
        assert.deepEqual([got.width, got.height], [13 * ratio, 13 * ratio]);
        const ink = await themeColour(page, "--plugin-ink", "#000");
        const expected = {};
        for (let r = 0; r < 13; r++)
          for (let c = 0; c < 13; c++) {
            const band = c >= 3 && r >= 3 && !(c < 10 && r < 10);
            if (!band || (c + r) % 2 !== 0) continue;
            for (let y = r * ratio; y < (r + 1) * ratio; y++) for (let x = c * ratio; x < (c + 1) * ratio; x++) expected[x + "," + y] = ink;
          }
        assert.deepEqual(got.pixels, expected);
      });
    });
  }
});

describe("look button", () => {
  it("a disabled button shows the dither and no shadow; enabled again, the shadow is back", async () => {
    await withKitPage({}, async (page) => {
      const undoButton = '#toolbar [data-jix-kit="undo"]';
      assert.equal(await page.locator(undoButton).isDisabled(), true);
      const dither = await inkedPixels(page, undoButton + " > canvas.jix-dither");
      const shadow = await inkedPixels(page, undoButton + " > canvas.jix-shadow:not(.jix-dither)");
      assert.equal(dither.hidden, false);
      // The panel colour on every pixel whose x + y is even, nothing between.
      const panel = await themeColour(page, "--plugin-panel", "#eee");
      const expected = {};
      for (let y = 0; y < dither.height; y++) for (let x = 0; x < dither.width; x++) if ((x + y) % 2 === 0) expected[x + "," + y] = panel;
      assert.deepEqual(dither.pixels, expected);
      assert.deepEqual(shadow.pixels, {});

      const knob = await addControl(page, "knob", "b_pitch");
      await page.locator(knob + " .jix-knob-drawing").focus();
      await page.keyboard.press("ArrowUp");
      await kitState(page);
      assert.equal(await page.locator(undoButton).isDisabled(), false);
      assert.equal((await inkedPixels(page, undoButton + " > canvas.jix-dither")).hidden, true);
      const back = await inkedPixels(page, undoButton + " > canvas.jix-shadow:not(.jix-dither)");
      const ink = await themeColour(page, "--plugin-ink", "#000");
      assert.ok(Object.keys(back.pixels).length > 0, "no shadow after enabling");
      for (const [at, colour] of Object.entries(back.pixels)) {
        const [x, y] = at.split(",").map(Number);
        assert.equal((x + y) % 2, 0, "shadow off the checker at " + at);
        assert.equal(colour, ink);
      }
    });
  });
});

describe("group rule", () => {
  it("a 2 x 40 rule gives 10 dots of 2 x 2, 2 on and 2 off, spanning 38 pixels", async () => {
    await withKitPage({}, async (page) => {
      const box = await addControl(page, null, null, null, { width: 2, height: 40 });
      await page.evaluate((box) => JIX.groupRule(document.querySelector(box)), box);
      const got = await inkedPixels(page, box + " > canvas.jix-pattern");
      assert.deepEqual([got.width, got.height], [2, 40]);
      const ink = await themeColour(page, "--plugin-ink", "#000");
      // (40 - 38) / 2 = 1: the dots start one pixel down, at 1, 5, 9, ... 37.
      const expected = {};
      for (let dot = 0; dot < 10; dot++) for (const y of [1 + 4 * dot, 2 + 4 * dot]) for (const x of [0, 1]) expected[x + "," + y] = ink;
      assert.deepEqual(got.pixels, expected);
    });
  });
});

describe("ground", () => {
  // The native side answers the zoom before the window has its new size: the ground must still
  // end up covering the whole window, in whole screen pixels, after every step and back. WebKitGTK's
  // resize observer misses the body's new size set on the window's resize; here the observer is
  // made to miss it too.
  const bodyUnobserved = () => {
    const Observer = window.ResizeObserver;
    window.ResizeObserver = class extends Observer {
      observe(element, options) {
        if (element !== document.body) super.observe(element, options);
      }
    };
  };
  it("covers the window at each zoom step, whichever way the steps go", async () => {
    await withKitPage({ init: bodyUnobserved }, async (page) => {
      for (const zoom of [150, 200, 100, 200, 150, 100]) {
        await zoomTo(page, zoom);
        const ground = await page.evaluate(() => {
          const c = document.querySelector("body > canvas.jix-pattern");
          const r = c.getBoundingClientRect();
          return {
            width: c.width,
            height: c.height,
            drawn: [Math.round(r.width), Math.round(r.height)],
            window: [innerWidth, innerHeight],
          };
        });
        assert.deepEqual(ground.drawn, ground.window, `at ${zoom} % the ground is drawn over the window`);
        assert.deepEqual([ground.width, ground.height], ground.window, `at ${zoom} % the ground holds one pixel per screen pixel`);
      }
    });
  });
});
