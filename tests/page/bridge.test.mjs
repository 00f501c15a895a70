// The page protocol end to end: JUCE's unmodified frontend script in headless Chromium against
// the real processor and editor over the pipe transport.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, until } from "./harness.mjs";

const hostPath = process.argv[2];
let session;
let page;

const call = (name, ...args) => page.evaluate(([n, a]) => window.Juce.getNativeFunction(n)(...a), [name, args]);

before(async () => {
  session = await openPage(hostPath);
  page = session.page;
});

after(async () => {
  await session?.close();
});

test("the page starts with the editor's functions and relays and shows the first kit state", async () => {
  const data = await page.evaluate(() => window.__JUCE__.initialisationData);
  assert.deepEqual(data.__juce__platform, ["linux"]);
  assert.equal(data.__juce__sliders.length, 34);
  assert.deepEqual(data.__juce__toggles, ["lfo_sync", "delay_sync"]);
  assert.deepEqual(data.__juce__comboBoxes, ["slope", "lfo_div", "lfo_shape", "delay_div"]);
  // prettier-ignore
  assert.deepEqual(data.__juce__functions, [
    "tovra_get_patches", "tovra_get_messages", "tovra_get_outline", "tovra_pick_patch", "tovra_step_patch",
    "tovra_randomize", "tovra_open_website", "jix_kitState", "jix_loadPreset", "jix_stepPreset", "jix_savePreset",
    "jix_deletePreset", "jix_revealPresets", "jix_undo", "jix_redo", "jix_toggleAb", "jix_copyAb", "jix_resetParam",
    "jix_setEditorSize", "jix_setZoom",
  ]);
  // The page's own jix_kitState call at start, answered and drawn.
  await until(page, () => document.getElementById("cap-ver").textContent === "1.0.0");
});

test("native functions resolve with their payloads, wrong arguments with the error", async () => {
  const state = await call("jix_kitState");
  assert.equal(state.name, "tovra42");
  assert.equal(state.windowMode, "zoom");
  assert.equal(state.zoom, 100);
  assert.equal(state.presets.length, 16);
  assert.deepEqual(state.presets[0], { name: "Init", factory: true });

  const outline = await call("tovra_get_outline", 1.0);
  assert.equal(outline.layer, 1);
  assert.equal(outline.name, "Test Tone B");
  assert.deepEqual(await call("tovra_get_outline", true), { error: "the layer must be 0 (a) or 1 (b)" });
  assert.deepEqual(await call("tovra_get_patches", 0), { error: "this action takes nothing" });
  const patches = await call("tovra_get_patches");
  assert.deepEqual(
    patches.items.map((i) => i.name),
    ["Test Tone A", "Test Tone B"]
  );
});

test("a call whose text can't be read settles with its function's error and changes nothing", async () => {
  const unreadable = "this action's text can't be read: it holds a broken character";
  const unreadableForKit = "That text can't be read: it holds a broken character.";
  const before = await call("jix_kitState");
  // A lone surrogate, high or low, as a player's paste may leave one in the name field: the page's
  // JSON.stringify writes it as its escape. Each promise settles, whatever it settles with.
  const calls = [
    ["jix_loadPreset", "\ud800x"],
    ["jix_savePreset", "x\udc00"],
    ["jix_resetParam", "\udfff"],
    ["tovra_get_outline", "\ud800"],
    ["tovra_pick_patch", 0, "\udbff"],
  ];
  await page.evaluate((calls) => {
    window.__settled = calls.map(() => null);
    calls.forEach(([name, ...args], i) =>
      window.Juce.getNativeFunction(name)(...args).then(
        (result) => (window.__settled[i] = { result }),
        (error) => (window.__settled[i] = { error: String(error) })
      )
    );
  }, calls);
  await until(page, () => window.__settled.every((s) => s !== null)).catch(() => {});
  const settled = await page.evaluate(() => window.__settled);
  assert.deepEqual(
    settled.map((s) => s && (s.result.error ?? s.result)),
    calls.map(([name]) => (name.startsWith("jix_") ? unreadableForKit : unreadable)),
    JSON.stringify(settled)
  );
  assert.equal(settled[0].result.current, before.current);
  const after = await call("jix_kitState");
  assert.deepEqual(after.presets, before.presets, "nothing saved");
  assert.equal(after.canUndo, before.canUndo);
});

test("a slider drag is one undo step", async () => {
  // The relay's properties and its value come as two messages: the value may still be on its way
  // once the properties are in.
  await until(page, () => {
    const s = window.Juce.getSliderState("cutoff");
    return s.properties.parameterIndex >= 0 && s.getScaledValue() === 22000;
  }).catch(() => {});
  const before = await page.evaluate(() => window.Juce.getSliderState("cutoff").getScaledValue());
  assert.equal(before, 22000);
  assert.equal((await call("jix_kitState")).canUndo, false);

  await page.evaluate(() => {
    const s = window.Juce.getSliderState("cutoff");
    s.sliderDragStarted();
    for (const n of [0.6, 0.5, 0.4, 0.3]) s.setNormalisedValue(n);
    s.sliderDragEnded();
  });
  assert.equal((await call("jix_kitState")).canUndo, true);
  const undone = await call("jix_undo");
  assert.equal(undone.canUndo, false, "the whole drag went in one undo step");
  assert.equal(undone.canRedo, true);
  await until(page, () => window.Juce.getSliderState("cutoff").getScaledValue() === 22000);
});

test("a toggle change and a combo-box change are one undo step each", async () => {
  await until(page, () => window.Juce.getComboBoxState("slope").properties.choices.length > 0);
  const choices = await page.evaluate(() => window.Juce.getComboBoxState("slope").properties.choices);
  assert.equal(choices.length, 2);

  await page.evaluate(() => window.Juce.getToggleState("lfo_sync").setValue(true));
  assert.equal((await call("jix_kitState")).canUndo, true);
  assert.equal((await call("jix_undo")).canUndo, false);
  await until(page, () => window.Juce.getToggleState("lfo_sync").getValue() === false);

  await page.evaluate(() => window.Juce.getComboBoxState("slope").setChoiceIndex(0));
  assert.equal((await call("jix_kitState")).canUndo, true);
  assert.equal((await call("jix_undo")).canUndo, false);
  await until(page, () => window.Juce.getComboBoxState("slope").getChoiceIndex() === 1);
});

test("an event from the editor's timer reaches a page listener", async () => {
  await page.evaluate(() => {
    window.__seen = [];
    window.__JUCE__.backend.addEventListener("jix_kitState", (state) => window.__seen.push(state.ab));
  });
  assert.equal((await call("jix_toggleAb")).ab, "B");
  // The timer pushes the changed state on its next slow tick.
  await until(page, () => window.__seen.includes("B"));
});
