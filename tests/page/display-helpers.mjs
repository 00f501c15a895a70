// What the display's tests share: a patch folder of short WAVs written for the test, a fresh page
// on a fresh native side, the views as a player reaches them, the instrument's events as the
// editor sends them, and the display's canvases read back pixel by pixel.
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { withSession, kitState, frames, WAIT_CEILING_MS } from "./harness.mjs";
import { wav } from "./page-helpers.mjs";
export { kitState, undo, scaled } from "./harness.mjs";

const hostPath = process.argv[2];

// A temporary all-users folder with one patch folder per entry of `patches` ({name: frames}, all
// at 48 kHz, a quiet sine), read in natural name order into slots 0, 1, ...
export function patchFolder(patches) {
  const root = mkdtempSync(join(tmpdir(), "tovra42-display-"));
  const folder = join(root, "Application Support", "moskelt", "tovra42", "Patches");
  mkdirSync(folder, { recursive: true });
  for (const [name, frames] of Object.entries(patches)) {
    mkdirSync(join(folder, name));
    writeFileSync(join(folder, name, "patch.json"), '{ "rootNote": 57 }\n');
    writeFileSync(join(folder, name, "sample.wav"), wav(frames));
  }
  return { env: { TOVRA42_COMMON_APPDATA: root, TOVRA42_TEST_TONES: "" }, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// Runs fn with a fresh page (on `patches`, else the test tones) and closes everything whatever
// happens; the page must raise no error.
export async function withDisplay(options, fn) {
  await withSession(hostPath, options, options.patches ? patchFolder(options.patches) : null, fn);
}

// A host's automation: no gesture, no player, so the view stays where it is. The host's relays
// echo the value to the page before the round trip's reply.
export async function automate(session, values) {
  for (const [id, value] of Object.entries(values)) session.host.stdin.write(JSON.stringify({ automate: id, value }) + "\n");
  await kitState(session.page);
}

// Where a player clicks to bring each view up.
const VIEW_TARGET = {
  a: '#p-a .tab[data-tab="main"]',
  b: '#p-b .tab[data-tab="main"]',
  filter: '#p-filter .tab[data-tab="filter"]',
  fenv: '#p-filter .tab[data-tab="env"]',
  flfo: '#p-filter .tab[data-tab="lfo"]',
  amp: "#p-amp .title",
  delay: '#fx .tab[data-tab="delay"]',
  reverb: '#fx .tab[data-tab="reverb"]',
};
export const VIEWS = Object.keys(VIEW_TARGET);

export async function showView(page, view) {
  await page.click(VIEW_TARGET[view]);
}

// The reading once the display shows `expected` (it is redrawn in the next animation frame), or
// the last one seen before the ceiling.
export async function readingIs(page, expected, what) {
  const ceiling = Date.now() + WAIT_CEILING_MS;
  let last = "";
  for (;;) {
    last = await page.locator("#capr").textContent();
    if (last === expected || Date.now() > ceiling) break;
    await page.waitForTimeout(20);
  }
  assert.equal(last, expected, what);
}

// What the page was asked to draw is drawn: both layers redraw in the next animation frame.
export const drawn = (page) => frames(page, 2);

// An event as the editor sends it, through JUCE's frontend script.
export const emit = (page, name, payload) =>
  page.evaluate(([name, json]) => window.__JUCE__.backend.emitByBackend(name, json), [name, JSON.stringify(payload)]);

// The colour of each theme token the display draws with, as [r, g, b].
export async function themeColours(page) {
  return page.evaluate(() => {
    const rgb = (name) => {
      const hex = getComputedStyle(document.documentElement).getPropertyValue(name).trim().replace("#", "");
      return [0, 2, 4].map((k) => parseInt(hex.slice(k, k + 2), 16));
    };
    return {
      signal: rgb("--plugin-signal"),
      selected: rgb("--plugin-selected"),
      screen: rgb("--plugin-screen"),
      onSelected: rgb("--plugin-on-selected"),
    };
  });
}

// A canvas's pixels: {width, height, at(x, y) -> [r, g, b, a]}.
export async function pixels(page, selector) {
  const { width, height, data } = await page.evaluate((selector) => {
    const canvas = document.querySelector(selector);
    const image = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    return { width: canvas.width, height: canvas.height, data: Array.from(image.data) };
  }, selector);
  return { width, height, at: (x, y) => data.slice((y * width + x) * 4, (y * width + x) * 4 + 4) };
}
export const STATIC = "#vstat canvas.jix-pattern";
export const LIVE = "#phc";

// Columns of a canvas's row y that hold anything.
export function litColumns(image, y) {
  const xs = [];
  for (let x = 0; x < image.width; x++) if (image.at(x, y)[3] > 0) xs.push(x);
  return xs;
}

// The same, read in the page: quicker when asked often.
export const litColumnsOf = (page, selector, y) =>
  page.evaluate(
    ([selector, y]) => {
      const canvas = document.querySelector(selector);
      const row = canvas.getContext("2d").getImageData(0, y, canvas.width, 1).data;
      const xs = [];
      for (let x = 0; x < canvas.width; x++) if (row[x * 4 + 3] > 0) xs.push(x);
      return xs;
    },
    [selector, y]
  );

export const sameColour = (pixel, rgb) => pixel[3] === 255 && pixel[0] === rgb[0] && pixel[1] === rgb[1] && pixel[2] === rgb[2];
