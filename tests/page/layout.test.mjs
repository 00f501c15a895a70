// The instrument's page as a document: every element the script works with, where the panels sit
// in the 936 x 560 window, the theme's fonts, and the notice row that stands in for the caption.
import { it } from "node:test";
import assert from "node:assert/strict";
import { withPage, text, shown } from "./page-helpers.mjs";

// Every id of the page, as the layout names them.
// prettier-ignore
const IDS = [
  "win", "toolbar", "name-wrap", "name-art",
  "p-a", "pm-a", "letter-a", "k-start_a", "k-loop_start_a", "k-loop_end_a", "k-xfade_a",
  "p-bal", "bal-ea", "bal-eb", "sl-balance",
  "p-b", "pm-b", "letter-b", "k-start_b", "st-pitch", "k-loop_start_b", "k-loop_end_b", "k-xfade_b",
  "disp", "plot", "vstat", "phc", "vlab", "vax", "cap", "cap-ver", "capr", "notice", "ntext", "ndis",
  "p-filter", "k-cutoff", "k-resonance", "k-drive", "k-keytrack", "slope", "slope-val",
  "k-filter_env", "k-filter_attack", "k-filter_decay",
  "k-lfo_rate", "ldivbox", "ldivision", "k-lfo_depth", "lsync", "lsync-word", "lshape",
  "p-amp", "k-attack", "k-release",
  "fx", "fxpan", "k-delay_time", "divbox", "division", "k-delay_feedback", "sync", "sync-word",
  "k-delay_tone", "k-delay_mix",
  "k-rev_size", "k-rev_decay", "k-rev_damping", "k-rev_predelay", "k-rev_lowcut", "k-rev_mix",
  "k-output",
  "about", "aboutp", "about-x", "about-loop", "about-name", "about-ver", "about-lnk",
];

it("has every element of the layout exactly once", async () => {
  await withPage({}, async (page) => {
    const counts = await page.evaluate((ids) => ids.map((id) => [id, document.querySelectorAll("#" + CSS.escape(id)).length]), IDS);
    assert.deepEqual(
      counts.filter(([, n]) => n !== 1),
      [],
      "ids missing or repeated"
    );
    assert.equal(await page.title(), "tovra42");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  });
});

// Border boxes in design pixels at zoom 100, worked out from the window's grid: 16 padding, the
// toolbar 40 high, 8 between rows and columns, left column 296, right column 600.
const BOXES = [
  ["#win", 0, 0, 936, 560],
  ["#toolbar", 16, 16, 904, 40],
  ["#p-a", 16, 64, 296, 176],
  ["#p-bal", 16, 248, 296, 112],
  ["#p-b", 16, 368, 296, 176],
  ["#disp", 320, 64, 600, 176],
  ["#plot", 328, 72, 584, 120],
  ["#p-filter", 320, 248, 440, 144],
  ["#p-amp", 768, 248, 152, 144],
  ["#fx", 320, 400, 440, 144],
  [".pan.out", 768, 400, 152, 144],
  // Layer a: the tab bar 24, the panel section below it, 6 + 8 padding, the menu row 24.
  ["#p-a > .pan", 16, 88, 296, 152],
  ["#pm-a", 26, 96, 276, 24],
  ["#pm-a .jix-menu-box", 58, 96, 212, 24],
  ["#letter-a", 50, 140, 64, 80],
  ["#sl-balance", 50, 286, 228, 56],
  ["#p-filter > .pan", 320, 272, 440, 120],
];

it("lays the panels out on the window's grid", async () => {
  await withPage({}, async (page) => {
    const boxes = await page.evaluate(
      (list) =>
        list.map(([selector]) => {
          const r = document.querySelector(selector).getBoundingClientRect();
          return [selector, r.x, r.y, r.width, r.height];
        }),
      BOXES
    );
    assert.deepEqual(boxes, BOXES);
  });
});

it("embeds both fonts as WOFF2 data and draws its words in them", async () => {
  await withPage({}, async (page, session) => {
    const faces = session.document.match(/src: url\("data:font\/woff2;base64,[A-Za-z0-9+/=]+"\) format\("woff2"\)/g) || [];
    assert.equal(faces.length, 2);
    assert.ok(!/url\(\s*(?!["']?data:)/.test(session.document), "the page links a file");
    // Each embedded face decodes and serves its family; the page's words use the text face.
    const loaded = await page.evaluate(() =>
      Promise.all(['11px "Share Tech Mono"', '8px "Tiny5"'].map((f) => document.fonts.load(f))).then((found) =>
        found.map((list) => list.filter((face) => face.status === "loaded").map((face) => face.family.replace(/"/g, "")))
      )
    );
    assert.deepEqual(loaded, [["Share Tech Mono"], ["Tiny5"]]);
    const family = await page.evaluate(() => getComputedStyle(document.querySelector("#k-cutoff .jix-knob-value")).fontFamily);
    assert.match(family, /^"Share Tech Mono"/);
  });
});

it("shows the caption row or the notice row, never both", async () => {
  await withPage({ clock: true }, async (page) => {
    assert.equal(await shown(page, "#cap"), true);
    assert.equal(await shown(page, "#notice"), false);
    assert.equal(await text(page, "#cap .capl"), "tovra42 - moskelt · 1.0.0");

    await page.evaluate(() =>
      window.__JUCE__.backend.emitByBackend("tovra_messages", JSON.stringify({ version: 1, items: [{ text: "layer a: x" }] }))
    );
    assert.equal(await shown(page, "#notice"), true);
    assert.equal(await shown(page, "#cap"), false);
    await page.clock.runFor(6000);
    assert.equal(await shown(page, "#notice"), false);
    assert.equal(await shown(page, "#cap"), true);
  });
});

it("lets a press reach the controls while the about panel is closed", async () => {
  await withPage({}, async (page) => {
    // The middle of the window lies under the closed about scrim.
    const hit = await page.evaluate(() => document.elementFromPoint(468, 300).closest("#about"));
    assert.equal(hit, null);
    await page.click('#p-filter .tab[data-tab="env"]');
    assert.equal(await shown(page, '#p-filter [data-page="env"]'), true);
  });
});

// Every text the player sees in the window, as drawn (innerText follows the styles' letter
// case), except where the page keeps a text's own case: the preset's name as saved and the
// display's L and R.
const shownTexts = (page) =>
  page.evaluate(() => {
    const texts = [];
    const walker = document.createTreeWalker(document.getElementById("win"), NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const e = node.parentElement;
      if (!node.textContent.trim() || !e.checkVisibility({ visibilityProperty: true })) continue;
      if (e.closest(".jix-preset-name, #vlab > .lr")) continue;
      texts.push(e.innerText);
    }
    return texts;
  });

it("shows every text in lower case, the closed division dropdowns included", async () => {
  await withPage({}, async (page) => {
    // 1/8D and 1/4T, with both dropdowns in view.
    await page.evaluate(() => {
      Juce.getToggleState("delay_sync").setValue(true);
      Juce.getToggleState("lfo_sync").setValue(true);
      Juce.getComboBoxState("delay_div").setChoiceIndex(6);
      Juce.getComboBoxState("lfo_div").setChoiceIndex(4);
    });
    await page.click('#p-filter .tab[data-tab="lfo"]');
    await page.waitForFunction(() => document.querySelector("#division .jix-menu-shown").textContent === "1/8D");
    await page.waitForFunction(() => document.querySelector("#ldivision .jix-menu-shown").textContent === "1/4T");
    const texts = await shownTexts(page);
    assert.ok(texts.includes("1/8d") && texts.includes("1/4t"), texts.join(" | "));
    assert.deepEqual(
      texts.filter((t) => t !== t.toLowerCase()),
      []
    );
  });
});
