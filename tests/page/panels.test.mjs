// The page's controls against the real processor: the value texts, the tabs, the display following
// the panel the player works on (and not the host's automation), and the two sync swaps.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { withPage, automate, until, view, followed, text, shown, turn, center, kitState } from "./page-helpers.mjs";

// [parameter, plain value set by the host, the control's text]; worked out by hand from each
// format's rule (nearest rounds halves up, fixed n is n decimals).
const FORMATS = [
  ["drive", 0.04, "0.0 db"], // db1
  ["output", -0.04, "0.0 db"], // sdb1: below 0.05 in magnitude reads as 0
  ["output", 0.06, "+0.1 db"],
  ["output", -12.5, "-12.5 db"],
  ["cutoff", 999.4, "999 hz"], // hz
  ["cutoff", 999.6, "1.00 khz"],
  ["cutoff", 12345, "12.3 khz"],
  ["lfo_rate", 9.996, "10.0 hz"], // lfo
  ["lfo_rate", 0.5, "0.50 hz"],
  ["keytrack", 42.4, "42 %"], // pct0
  ["start_a", 12.34, "12.3 %"], // pct1
  ["loop_end_b", 66.66, "66.7 %"],
  ["attack", 250, "250 ms"], // time
  ["release", 2500, "2.50 s"],
  ["filter_decay", 12000, "12.0 s"],
  ["rev_predelay", 33.3, "33 ms"], // ms0
  ["filter_env", -1.234, "-1.23 oct"], // oct
  ["filter_env", 2.5, "+2.50 oct"],
  ["filter_env", 0.004, "0.00 oct"],
  ["resonance", 0.456, "0.46"], // two
  ["rev_size", 123.4, "123.4"], // one
  ["rev_decay", 4.567, "4.57 s"], // s2
  ["lfo_depth", 1.5, "1.50 oct"], // oct0, never signed
  ["lfo_depth", 0.004, "0.00 oct"],
  ["delay_tone", 1234, "1.23 khz"],
];

describe("value texts", () => {
  it("shows each parameter's value in its format", async () => {
    await withPage({}, async (page, session) => {
      for (const [id, value, expected] of FORMATS) {
        automate(session, id, value);
        const line = "#k-" + id + " .jix-knob-value";
        await until(page, ([s, t]) => document.querySelector(s).textContent === t, [line, expected]).catch(() => {});
        assert.equal(await text(page, line), expected, `${id} at ${value}`);
      }
    });
  });

  it("shows the balance, the pitch and the slope in their own words", async () => {
    await withPage({}, async (page, session) => {
      // [parameter, plain value, selector, text]
      const cases = [
        ["balance", -37.6, "#sl-balance .jix-slider-value", "-38 %"], // spct
        ["balance", 20, "#sl-balance .jix-slider-value", "+20 %"],
        ["balance", 0.4, "#sl-balance .jix-slider-value", "0 %"],
        ["b_pitch", 7, "#st-pitch .jix-step-value", "+7 st"], // st
        ["b_pitch", -12, "#st-pitch .jix-step-value", "-12 st"],
        ["slope", 0, "#slope-val", "12 db/oct"],
        ["slope", 1, "#slope-val", "24 db/oct"],
      ];
      for (const [id, value, selector, expected] of cases) {
        automate(session, id, value);
        await until(
          page,
          ([s, t]) => {
            const e = document.querySelector(s);
            return (e.tagName === "INPUT" ? e.value : e.textContent) === t;
          },
          [selector, expected]
        ).catch(() => {});
        const shownText = await page.locator(selector).evaluate((e) => (e.tagName === "INPUT" ? e.value : e.textContent));
        assert.equal(shownText, expected, `${id} at ${value}`);
      }
    });
  });
});

describe("the followed panel", () => {
  it("follows the tab, the title or the panel the player presses", async () => {
    await withPage({}, async (page) => {
      assert.equal(await view(page), "a");
      assert.deepEqual(await followed(page), ["p-a"]);

      await page.click('#p-filter .tab[data-tab="env"]');
      assert.equal(await view(page), "fenv");
      assert.deepEqual(await followed(page), ["p-filter"]);
      assert.equal(await shown(page, "#k-filter_attack"), true, "the env page shows");
      assert.equal(await shown(page, "#k-cutoff"), false);
      assert.deepEqual(await page.$$eval("#p-filter .tab.cur", (tabs) => tabs.map((t) => t.dataset.tab)), ["env"]);

      await page.click("#p-amp .title");
      assert.equal(await view(page), "amp");
      assert.deepEqual(await followed(page), ["p-amp"]);

      await page.click('#p-b .tab[data-tab="loop"]');
      assert.equal(await view(page), "b");
      assert.deepEqual(await followed(page), ["p-b"]);
      assert.equal(await shown(page, "#k-loop_start_b"), true);
      assert.equal(await shown(page, "#k-start_b"), false);

      await page.click('#fx .tab[data-tab="reverb"]');
      assert.equal(await view(page), "reverb");
      assert.deepEqual(await followed(page), ["fx"]);

      // A press anywhere in a layer panel, here beside its letter.
      const letter = await page.locator("#letter-a").boundingBox();
      await page.mouse.click(letter.x + 2, letter.y + letter.height + 8);
      assert.equal(await view(page), "a");

      await page.click('#p-filter .tab[data-tab="lfo"]');
      assert.equal(await view(page), "flfo");
      await page.click('#p-filter .tab[data-tab="filter"]');
      assert.equal(await view(page), "filter");
    });
  });

  it("never switches for the host's automation; switches when the player turns the knob", async () => {
    await withPage({}, async (page, session) => {
      await page.click("#p-amp .title");
      for (const value of [5000, 800, 16000]) {
        automate(session, "cutoff", value);
        await until(page, (v) => Juce.getSliderState("cutoff").getScaledValue() === v, value);
      }
      await kitState(page);
      assert.equal(await view(page), "amp");

      await turn(page, "#k-cutoff");
      assert.equal(await view(page), "filter");
      assert.deepEqual(await followed(page), ["p-filter"]);
    });
  });

  it("changes nothing when the player touches the output or the layer mix", async () => {
    await withPage({}, async (page) => {
      await page.click('#fx .tab[data-tab="reverb"]');
      await turn(page, "#k-output");
      const thumb = await center(page, "#sl-balance .jix-slider-thumb");
      await page.mouse.move(thumb.x, thumb.y);
      await page.mouse.down();
      await page.mouse.move(thumb.x + 30, thumb.y);
      await page.mouse.up();
      await page.click("#p-bal .title");
      await page.click(".pan.out .title");
      assert.equal(await view(page), "reverb");
      assert.deepEqual(await followed(page), ["fx"]);
      // The moves themselves went through.
      assert.ok((await kitState(page)).canUndo);
      assert.notEqual(await page.evaluate(() => Juce.getSliderState("balance").getScaledValue()), 0);
    });
  });

  it("follows a pick from a dropdown and the wheel over a layer's controls", async () => {
    await withPage({}, async (page, session) => {
      automate(session, "delay_sync", 1);
      await until(page, () => !document.getElementById("divbox").hidden);
      await page.click("#division .jix-menu-box");
      await page.click('.jix-dropdown-list:not([hidden]) .jix-menu-label:text-is("1/8")');
      await until(page, () => Juce.getComboBoxState("delay_div").getChoiceIndex() === 5);
      assert.equal(await view(page), "delay");

      // The wheel presses nothing: only the player's touch can switch the view here.
      const wheelOver = async (selector) => {
        const at = await center(page, selector);
        await page.mouse.move(at.x, at.y);
        await page.mouse.wheel(0, -60);
      };
      await wheelOver("#st-pitch .jix-step-value");
      assert.equal(await view(page), "b");
      await wheelOver("#k-start_a .jix-knob-drawing");
      assert.equal(await view(page), "a");
      await wheelOver("#k-release .jix-knob-drawing");
      assert.equal(await view(page), "amp");
    });
  });
});

describe("sync swaps", () => {
  it("puts the division in the delay time's place while synced, and says so", async () => {
    await withPage({}, async (page) => {
      const knob = await page.locator("#k-delay_time").boundingBox();
      assert.equal(await text(page, "#sync-word"), "off");
      assert.equal(await shown(page, "#divbox"), false);

      // The swap follows the click's own handling, in a timeout.
      await page.click("#sync");
      await until(page, () => document.getElementById("sync-word").textContent === "on");
      assert.equal(await page.evaluate(() => Juce.getToggleState("delay_sync").getValue()), true);
      assert.equal(await shown(page, "#k-delay_time"), false);
      assert.equal(await shown(page, "#division"), true);
      const box = await page.locator("#division").boundingBox();
      // Same cell: centred on the knob's column, nothing else moved.
      assert.equal(box.x + box.width / 2, knob.x + knob.width / 2);
      assert.deepEqual(
        await page
          .locator("#k-delay_feedback")
          .boundingBox()
          .then((b) => b.x),
        knob.x + 72
      );
      assert.equal(await text(page, "#divbox .nm"), "division");

      await page.click("#sync");
      await until(page, () => document.getElementById("sync-word").textContent === "off");
      assert.equal(await page.evaluate(() => Juce.getToggleState("delay_sync").getValue()), false);
      assert.equal(await shown(page, "#k-delay_time"), true);
      assert.equal(await shown(page, "#divbox"), false);
    });
  });

  it("swaps the lfo rate for its division when the lfo is synced, whoever syncs it", async () => {
    await withPage({}, async (page, session) => {
      await page.click('#p-filter .tab[data-tab="lfo"]');
      assert.equal(await text(page, "#lsync-word"), "off");
      automate(session, "lfo_sync", 1);
      await until(page, () => document.getElementById("lsync-word").textContent === "on");
      assert.equal(await shown(page, "#k-lfo_rate"), false);
      assert.equal(await shown(page, "#ldivision"), true);
      assert.equal(await text(page, "#ldivision .jix-menu-shown"), "1/1");

      await page.click("#lsync");
      await until(page, () => document.getElementById("lsync-word").textContent === "off");
      assert.equal(await shown(page, "#k-lfo_rate"), true);
      assert.equal(await shown(page, "#ldivbox"), false);
    });
  });
});
