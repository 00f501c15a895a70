// The kit's controls as a player uses them: drags, the wheel, keys, holding and typing.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { withKitPage, kitState, addControl, scaled, choiceIndex, undo, center } from "./kit-helpers.mjs";

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-3, `${what}: ${actual}, expected ${expected}`);

describe("knob", () => {
  // rev_mix runs linearly from 0 to 100 % and starts at 50.
  for (const { shift, expected } of [
    { shift: false, expected: 100 }, // 100 of 200 pixels: half the travel
    { shift: true, expected: 50 + 100 / 12 }, // 100 of 1200 pixels: a twelfth
  ]) {
    it(`a 100-pixel upward drag${shift ? " with Shift" : ""} moves it by ${shift ? "a twelfth" : "half"} of its travel, as one undo step`, async () => {
      await withKitPage({}, async (page) => {
        const knob = await addControl(page, "knob", "rev_mix");
        assert.equal((await kitState(page)).canUndo, false);
        const at = await center(page, knob + " .jix-knob-drawing");
        await page.mouse.move(at.x, at.y);
        if (shift) await page.keyboard.down("Shift");
        await page.mouse.down();
        for (let dy = 10; dy <= 100; dy += 10) await page.mouse.move(at.x, at.y - dy);
        await page.mouse.up();
        if (shift) await page.keyboard.up("Shift");
        await kitState(page);
        near(await scaled(page, "rev_mix"), expected, "after the drag");

        const state = await undo(page);
        await kitState(page);
        near(await scaled(page, "rev_mix"), 50, "after one undo");
        assert.equal(state.canUndo, false, "the drag left more than one step");
      });
    });
  }

  it("a wheel burst with pauses under 300 ms is one undo step; a pause of 300 ms starts another", async () => {
    await withKitPage({ clock: true }, async (page) => {
      const knob = await addControl(page, "knob", "rev_mix");
      const at = await center(page, knob + " .jix-knob-drawing");
      await page.mouse.move(at.x, at.y);
      // Each notch of -60 raises the value by a tenth of the travel (60 / 600).
      for (let i = 0; i < 3; i++) {
        await page.mouse.wheel(0, -60);
        await page.clock.runFor(299);
      }
      await page.clock.runFor(1); // 300 ms after the last notch: the burst is over
      await page.mouse.wheel(0, -60);
      await page.clock.runFor(300);
      await kitState(page);
      near(await scaled(page, "rev_mix"), 90, "after both bursts");

      await undo(page);
      await kitState(page);
      near(await scaled(page, "rev_mix"), 80, "one undo takes back the second burst only");
      const state = await undo(page);
      await kitState(page);
      near(await scaled(page, "rev_mix"), 50, "a second undo takes back the whole first burst");
      assert.equal(state.canUndo, false);
    });
  });

  it("an arrow key on an int parameter at its end records nothing", async () => {
    await withKitPage({}, async (page) => {
      const stepper = await addControl(page, "stepper", "b_pitch");
      const knob = await addControl(page, "knob", "b_pitch", null, { left: 200 });
      await page.locator(stepper + " .jix-step-value").fill("24");
      await page.locator(stepper + " .jix-step-value").press("Enter");
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 24);

      await page.locator(knob + " .jix-knob-drawing").focus();
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowRight");
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 24);
      // The one step on the list is the typed value; the keys added none.
      const state = await undo(page);
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 0);
      assert.equal(state.canUndo, false);
    });
  });

  it("an arrow key moves an int parameter by one whole step, each press one undo step", async () => {
    await withKitPage({}, async (page) => {
      const knob = await addControl(page, "knob", "b_pitch");
      await page.locator(knob + " .jix-knob-drawing").focus();
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowLeft");
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 1);
      await undo(page);
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 2);
    });
  });
});

describe("double-click", () => {
  // rev_mix starts at 50 %. [kind, the part the player double-clicks, how far along it (a press
  // on a slider's track first moves the value there, so not at its middle), the control's box]
  const CONTROLS = [
    ["knob", ".jix-knob-drawing", 0.5, {}],
    ["slider", ".jix-slider-track", 0.8, { width: 200 }],
  ];
  for (const [kind, part, along, box] of CONTROLS) {
    it(`on a ${kind} returns it to its default, as one undo step`, async () => {
      await withKitPage({}, async (page) => {
        const control = await addControl(page, kind, "rev_mix", null, box);
        const r = await page.locator(control + " " + part).boundingBox();
        const at = { x: r.x + r.width * along, y: r.y + r.height / 2 };
        // Up to the top first, one key press at a time, each answered before the next: a burst
        // of presses faster than a loaded machine answers them would outrun the page's wait for
        // the answers, which this test is not about.
        await page.locator(control + " " + part).focus();
        for (let i = 0; i < 60; i++) {
          await page.keyboard.press("ArrowUp");
          await kitState(page);
        }
        const before = await scaled(page, "rev_mix");
        assert.equal(before, 100);
        // The reset goes out before the round trip's call, so its answer is in once that one's is.
        await page.mouse.dblclick(at.x, at.y);
        await kitState(page);
        assert.equal(await scaled(page, "rev_mix"), 50, "back at the default");
        await undo(page);
        await kitState(page);
        assert.notEqual(await scaled(page, "rev_mix"), 50, "one undo takes the reset back");
      });
    });
  }
});

describe("stepper", () => {
  // Steps at 0, 400, 480, ... 960 ms: 1 + 8 in one second. From 20 the hold runs into the limit
  // of 24, where "+" is disabled under the pointer; the release still ends the one gesture.
  for (const { from, expected } of [
    { from: 0, expected: 9 },
    { from: 20, expected: 24 },
  ]) {
    it(`holding + for one second from ${from} reaches ${expected} as one undo step`, async () => {
      await withKitPage({ clock: true }, async (page) => {
        const stepper = await addControl(page, "stepper", "b_pitch");
        const box = page.locator(stepper + " .jix-step-value");
        if (from !== 0) {
          await box.fill(String(from));
          await box.press("Enter");
        }
        const at = await center(page, stepper + " .jix-step-up");
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.clock.runFor(1000);
        await page.mouse.up();
        await page.clock.runFor(1000);
        await kitState(page);
        assert.equal(await scaled(page, "b_pitch"), expected);
        assert.equal(await box.inputValue(), expected + " st");
        assert.equal(await page.locator(stepper + " .jix-step-up").isDisabled(), expected === 24);

        await undo(page);
        await kitState(page);
        assert.equal(await scaled(page, "b_pitch"), from, "one undo takes back the whole hold");
      });
    });
  }

  it("leaving the + button while holding it ends the hold there, as one undo step", async () => {
    await withKitPage({ clock: true }, async (page) => {
      const stepper = await addControl(page, "stepper", "b_pitch");
      const at = await center(page, stepper + " .jix-step-up");
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.clock.runFor(500); // steps at 0, 400 and 480 ms
      await page.mouse.move(at.x + 80, at.y + 80);
      await page.clock.runFor(1000);
      await page.mouse.up();
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 3);
      await undo(page);
      const state = await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 0, "one undo takes back the whole hold");
      assert.equal(state.canUndo, false);
    });
  });

  it("at its lower limit the - button is disabled", async () => {
    await withKitPage({}, async (page) => {
      const stepper = await addControl(page, "stepper", "b_pitch");
      await page.locator(stepper + " .jix-step-value").fill("-30");
      await page.locator(stepper + " .jix-step-value").press("Enter");
      await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), -24);
      assert.equal(await page.locator(stepper + " .jix-step-down").isDisabled(), true);
      assert.equal(await page.locator(stepper + " .jix-step-up").isDisabled(), false);
    });
  });

  // What a player types, in order on one page. Text that changes nothing must leave the value
  // and add no step: one undo then takes back the row before it.
  const typed = [
    { id: "b_pitch", text: "12 st", value: 12 },
    { id: "b_pitch", text: "-3.4", value: -3 },
    { id: "b_pitch", text: "no number", value: -3, undoTo: 12 },
    { id: "lfo_shape", text: "TRIANGLE", value: 1 },
    { id: "lfo_shape", text: "Sine", value: 0 },
    { id: "lfo_shape", text: "square", value: 0, undoTo: 1 },
  ];
  it("typing takes numbers and choice names in any letter case; text without either changes nothing", async () => {
    await withKitPage({}, async (page) => {
      const read = (id) => (id === "b_pitch" ? scaled(page, id) : choiceIndex(page, id));
      const steppers = {
        b_pitch: await addControl(page, "stepper", "b_pitch"),
        lfo_shape: await addControl(page, "stepper", "lfo_shape", null, { left: 200 }),
      };
      for (const row of typed) {
        const box = page.locator(steppers[row.id] + " .jix-step-value");
        await box.fill(row.text);
        await box.press("Enter");
        await kitState(page);
        assert.equal(await read(row.id), row.value, `typing ${JSON.stringify(row.text)} into ${row.id}`);
        assert.equal(await box.evaluate((e) => document.activeElement === e), false, "the box keeps the focus");
        if (row.undoTo !== undefined) {
          await undo(page);
          await kitState(page);
          assert.equal(await read(row.id), row.undoTo, `typing ${JSON.stringify(row.text)} recorded a step`);
        }
      }
    });
  });
});

describe("slider", () => {
  it("puts the thumb's edge on an even pixel, within a pixel of the value, and fills up to the value", async () => {
    await withKitPage({}, async (page) => {
      const slider = await addControl(page, "slider", "balance", null, { width: 228 });
      await page.evaluate(() => (window.__balance = JIX.param("balance")));
      for (const n of [0, 0.1234, 0.5, 0.77, 1]) {
        await page.evaluate(([n]) => window.__balance.setNormalised(n), [n]);
        await kitState(page);
        const g = await page.evaluate((slider) => {
          const track = document.querySelector(slider + " .jix-slider-track");
          const thumb = track.querySelector(".jix-slider-thumb");
          const fill = track.querySelector(".jix-slider-fill");
          return { length: track.clientWidth, left: thumb.offsetLeft, width: thumb.offsetWidth, fill: fill.offsetWidth };
        }, slider);
        const at = n * g.length;
        assert.equal(Math.abs(g.left % 2), 0, `thumb edge at ${g.left} for ${n}`);
        assert.ok(Math.abs(g.left + g.width / 2 - at) <= 1, `thumb middle ${g.left + g.width / 2}, value at ${at}`);
        assert.ok(Math.abs(g.fill - at) <= 0.5, `fill ${g.fill}, value at ${at}`);
      }
    });
  });
});

describe("bridge", () => {
  it('JIX.call("jix_undo") is rejected and changes nothing', async () => {
    await withKitPage({}, async (page) => {
      const knob = await addControl(page, "knob", "b_pitch");
      await page.locator(knob + " .jix-knob-drawing").focus();
      await page.keyboard.press("ArrowUp");
      await kitState(page);
      const message = await page.evaluate(() =>
        JIX.call("jix_undo").then(
          () => "resolved",
          (e) => e.message
        )
      );
      assert.equal(message, "jix_undo is one of the kit's actions: use JIX.action");
      const state = await kitState(page);
      assert.equal(await scaled(page, "b_pitch"), 1);
      assert.equal(state.canUndo, true);
      const thrown = await page.evaluate(() => {
        try {
          JIX.onEvent("jix_kitState", () => {});
          return "accepted";
        } catch (e) {
          return e.message;
        }
      });
      assert.equal(thrown, "jix_kitState is one of the kit's events: use JIX.onKitState");
    });
  });
});
