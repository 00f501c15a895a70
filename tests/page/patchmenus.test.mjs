// The layer patch menus against the real processor and a patch folder written for each test: the
// rows, what can't be picked and why, the state words, and picks and steps as undo steps.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { withPage, automate, until, kitState, undo, text } from "./page-helpers.mjs";

// Slot 1 fails when it is loaded (its root note is out of range), so layer b, which asks for
// slot 1 at start, plays slot 2.
const FOLDER = {
  patches: {
    Amber: '{ "rootNote": 60 }',
    Broken: '{ "rootNote": 200 }',
    Coral: "{}",
    Dusk: "{}",
  },
};

// The rows of a layer's menu as the player sees them when it opens.
async function rows(page, layer) {
  await page.click(`#pm-${layer} .jix-menu-box`);
  const list = await page.$$eval(".jix-menu:not([hidden]) .jix-menu-item", (items) =>
    items.map((row) => {
      const reason = row.querySelector(".jix-menu-reason");
      return [
        row.querySelector(".jix-menu-label").textContent,
        reason ? reason.textContent : "",
        row.classList.contains("jix-disabled") ? "disabled" : row.classList.contains("jix-on") ? "current" : "",
        reason && reason.classList.contains("jix-failed") ? "failed" : "",
      ];
    })
  );
  await page.keyboard.press("Escape");
  return list;
}

const shownName = (page, layer) => text(page, `#pm-${layer} .jix-menu-shown`);
const word = (page, layer) => page.locator(`#pm-${layer} .jix-menu-word`).evaluate((w) => (w.hidden ? null : [w.textContent, w.title]));

describe("rows and state words", () => {
  it("lists every patch, greys what the other layer plays and what failed, with the reason", async () => {
    await withPage({ fixture: FOLDER }, async (page) => {
      const failed = ["broken", "failed: rootnote must be 0 to 127", "disabled", "failed"];
      assert.deepEqual(await rows(page, "a"), [
        ["amber", "", "current", ""],
        failed,
        ["coral", "on layer b", "disabled", ""],
        ["dusk", "", "", ""],
      ]);
      assert.deepEqual(await rows(page, "b"), [
        ["amber", "on layer a", "disabled", ""],
        failed,
        ["coral", "", "current", ""],
        ["dusk", "", "", ""],
      ]);
      assert.equal(await shownName(page, "a"), "amber");
      assert.equal(await shownName(page, "b"), "coral");
      assert.equal(await word(page, "a"), null);
      assert.deepEqual(await word(page, "b"), ["failed", '"broken" couldn\'t be read. playing "coral".']);
      assert.equal(await page.getAttribute("#pm-a", "data-jix-param"), "patch_a");
      assert.equal(await page.getAttribute("#pm-b", "data-jix-action"), "tovra_pick_patch tovra_step_patch");
      assert.deepEqual(await page.$$eval("#pm-b .jix-menu-step", (b) => b.map((x) => x.title)), ["previous patch", "next patch"]);
    });
  });

  it("says moved when layer b asks for layer a's patch, and missing for one that isn't there", async () => {
    await withPage({ fixture: FOLDER }, async (page, session) => {
      automate(session, "patch_b", 0);
      await until(page, () => document.querySelector("#pm-b .jix-menu-word").textContent === "moved");
      assert.deepEqual(await word(page, "b"), ["moved", 'stored: "amber" (on layer a). playing "coral".']);

      // Slot 10 holds nothing, so layer a plays the first patch after it, wrapping to amber. The
      // editor's own list of it must be in before the next one is made up.
      await page.evaluate(() => {
        window.__lists = [];
        window.__JUCE__.backend.addEventListener("tovra_patches", (p) => window.__lists.push(p));
      });
      automate(session, "patch_a", 10);
      await until(page, () => window.__lists.some((p) => p.layers[0].control === 10));
      assert.deepEqual(await word(page, "a"), ["missing", '"" isn\'t installed. kept "amber".']);

      // A name that a saved state wanted is the one the tooltip gives.
      await page.evaluate(async () => {
        const p = await Juce.getNativeFunction("tovra_get_patches")();
        p.layers[0].wanted = "Gone";
        window.__JUCE__.backend.emitByBackend("tovra_patches", JSON.stringify(p));
      });
      assert.deepEqual(await word(page, "a"), ["missing", '"gone" isn\'t installed. kept "amber".']);
    });
  });

  for (const { what, patches, a, b } of [
    {
      what: "no patches",
      patches: {},
      a: ["no patch", ["silent", "warning: tovra42's sounds are missing. reinstall tovra42."]],
      b: ["no patch", ["silent", "warning: tovra42's sounds are missing. reinstall tovra42."]],
    },
    {
      what: "exactly one patch",
      patches: { Solo: "{}" },
      a: ["solo", null],
      b: ["no patch", ["silent", "fewer than two patches installed."]],
    },
  ]) {
    it(`says silent with ${what}`, async () => {
      await withPage({ fixture: { patches } }, async (page) => {
        assert.deepEqual([await shownName(page, "a"), await word(page, "a")], a);
        assert.deepEqual([await shownName(page, "b"), await word(page, "b")], b);
      });
    });
  }

  it("lists the patches over the 256-patch limit as rows that can't be picked", async () => {
    const patches = {};
    for (let i = 0; i < 258; i++) patches["p" + String(i).padStart(3, "0")] = "{}";
    await withPage({ fixture: { patches } }, async (page) => {
      const list = await rows(page, "a");
      assert.equal(list.length, 258);
      assert.deepEqual(list[255], ["p255", "", "", ""]);
      assert.deepEqual(list.slice(256), [
        ["p256", "over the 256-patch limit", "disabled", ""],
        ["p257", "over the 256-patch limit", "disabled", ""],
      ]);
    });
  });

  it("keeps a failed patch's name in full and cuts its reason with an ellipsis when both can't fit", async () => {
    const folder = { patches: { Amber: "{}", "Broken Strings In The Attic": '{ "rootNote": 200 }', Coral: "{}" } };
    await withPage({ fixture: folder }, async (page) => {
      await page.click("#pm-a .jix-menu-box");
      const row = await page.evaluate(() => {
        const row = Array.from(document.querySelectorAll(".jix-menu:not([hidden]) .jix-menu-item")).find((r) =>
          r.querySelector(".jix-failed")
        );
        const label = row.querySelector(".jix-menu-label");
        const reason = row.querySelector(".jix-menu-reason");
        const box = (e) => e.getBoundingClientRect();
        return {
          name: label.textContent,
          nameCut: label.scrollWidth > label.clientWidth,
          nameWidth: box(label).width,
          reason: reason.textContent,
          reasonCut: reason.scrollWidth > reason.clientWidth,
          reasonWidth: box(reason).width,
          ellipsis: getComputedStyle(reason).textOverflow,
          apart: box(reason).left - box(label).right,
          inside: box(reason).right <= box(row).right + 0.5,
        };
      });
      assert.equal(row.name, "broken strings in the attic");
      assert.equal(row.reason, "failed: rootnote must be 0 to 127");
      assert.ok(!row.nameCut && row.nameWidth > 100, `the name is cut: ${JSON.stringify(row)}`);
      assert.ok(row.reasonCut && row.reasonWidth > 0 && row.ellipsis === "ellipsis", `the reason: ${JSON.stringify(row)}`);
      assert.ok(row.apart >= 0 && row.inside, JSON.stringify(row));
    });
  });

  it("says couldn't be read for a failed patch without a reason", async () => {
    await withPage({}, async (page) => {
      // The native side always gives a reason; an empty one still reads as a sentence.
      await page.evaluate(() =>
        window.__JUCE__.backend.emitByBackend(
          "tovra_patches",
          JSON.stringify({
            layers: [
              { control: 0, playing: 0, state: "ok", wanted: "" },
              { control: 1, playing: 2, state: "failed", wanted: "" },
            ],
            items: [
              { slot: 0, name: "One", failed: false, reason: "" },
              { slot: 1, name: "Two", failed: true, reason: "" },
              { slot: 2, name: "Three", failed: false, reason: "" },
            ],
            overLimit: [],
          })
        )
      );
      assert.deepEqual((await rows(page, "a"))[1], ["two", "failed: couldn't be read", "disabled", "failed"]);
    });
  });
});

describe("picks and steps", () => {
  it("makes a pick from the menu one undo step", async () => {
    await withPage({ fixture: FOLDER }, async (page) => {
      await page.click("#pm-a .jix-menu-box");
      await page.click('.jix-menu:not([hidden]) .jix-menu-label:text-is("dusk")');
      await until(page, () => document.querySelector("#pm-a .jix-menu-shown").textContent === "dusk");
      await until(page, () => Juce.getSliderState("patch_a").getScaledValue() === 3);
      assert.equal((await kitState(page)).canUndo, true);
      assert.equal((await undo(page)).canUndo, false, "the pick left more than one step");
      await until(page, () => document.querySelector("#pm-a .jix-menu-shown").textContent === "amber");
    });
  });

  it("shows the undone patch when a pick is undone at once", async () => {
    await withPage({ fixture: FOLDER }, async (page) => {
      // Both within one of the editor's looks at the patch list, which then sees nothing new.
      await page.evaluate(async () => {
        const shown = () => document.querySelector("#pm-a .jix-menu-shown").textContent;
        document.querySelector("#pm-a .jix-menu-box").click();
        const row = Array.from(document.querySelectorAll(".jix-menu:not([hidden]) .jix-menu-item")).find((r) => r.textContent === "dusk");
        row.click();
        // The pick's answer is drawn; then at once the undo.
        await JIX.action("jix_kitState");
        if (shown() !== "dusk") throw new Error("the pick was not shown: " + shown());
        await JIX.action("jix_undo");
      });
      await until(page, () => document.querySelector("#pm-a .jix-menu-shown").textContent === "amber");
      assert.equal(await page.evaluate(() => Juce.getSliderState("patch_a").getScaledValue()), 0);
    });
  });

  it("makes a step one undo step, skipping what can't be picked", async () => {
    await withPage({ fixture: FOLDER }, async (page) => {
      // From amber, broken failed and coral plays on layer b: the next one is dusk.
      await page.click("#pm-a .jix-menu-step >> nth=1");
      await until(page, () => document.querySelector("#pm-a .jix-menu-shown").textContent === "dusk");
      assert.equal((await kitState(page)).canUndo, true);
      assert.equal((await undo(page)).canUndo, false, "the step left more than one step");
      await until(page, () => document.querySelector("#pm-a .jix-menu-shown").textContent === "amber");

      // The wheel over the box steps too; up is the one before, wrapping to dusk.
      const box = await page.locator("#pm-a .jix-menu-box").boundingBox();
      await page.mouse.move(box.x + 20, box.y + 10);
      await page.mouse.wheel(0, -40);
      await until(page, () => document.querySelector("#pm-a .jix-menu-shown").textContent === "dusk");
    });
  });

  it("changes nothing when a pick is answered with an error", async () => {
    await withPage({ fixture: FOLDER }, async (page) => {
      // A list that is out of date: coral shown free for layer a while layer b plays it.
      await page.evaluate(async () => {
        const stale = await Juce.getNativeFunction("tovra_get_patches")();
        stale.layers[1].playing = 3;
        window.__JUCE__.backend.emitByBackend("tovra_patches", JSON.stringify(stale));
      });
      const before = await rows(page, "a");
      assert.deepEqual(before[2], ["coral", "", "", ""]);

      await page.click("#pm-a .jix-menu-box");
      // The native side's answers, as JUCE's script receives them.
      await page.evaluate(() => {
        window.__answers = [];
        window.__JUCE__.backend.addEventListener("__juce__complete", (c) => window.__answers.push(c.result));
      });
      await page.click('.jix-menu:not([hidden]) .jix-menu-label:text-is("coral")');
      await until(page, () => window.__answers.some((r) => r && r.error));
      assert.deepEqual(await page.evaluate(() => window.__answers.find((r) => r && r.error)), {
        error: "that patch is on the other layer",
      });
      await kitState(page);
      assert.equal(await shownName(page, "a"), "amber");
      assert.deepEqual(await rows(page, "a"), before);
      assert.equal(await page.evaluate(() => Juce.getSliderState("patch_a").getScaledValue()), 0);
      assert.equal((await kitState(page)).canUndo, false);
    });
  });
});
