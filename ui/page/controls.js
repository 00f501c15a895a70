// The maker's look on the window and the toolbar, and every control bound to its parameter through
// the kit (JIX): the knobs, the balance slider, the pitch stepper, the choices and the two sync
// swaps. Each control's change asks the display for a redraw.
import { FUNCTION } from "page-protocol";
import { $, onChange } from "./util.js";
import { states, choices, requestView } from "./state.js";
import { fmt } from "./formats.js";
import { KNOBS } from "./knobs.js";

export function dressWindow() {
  JIX.look("moskelt");
  JIX.ground(document.body);
  for (const panel of document.querySelectorAll("#win .pan")) JIX.checkerShadow(panel, { shape: "square" });
  for (const b of document.querySelectorAll("#win .btn")) JIX.checkerShadow(b, { shape: "rounded" });
  JIX.checkerShadow($("aboutp"), { shape: "square" });
  for (const rule of document.querySelectorAll("#win .rule")) JIX.groupRule(rule);

  JIX.versionLabel($("cap-ver"));
  // The randomize action is one undo step on the native side and never a touch.
  JIX.kitBar($("toolbar"), { name: $("name-wrap"), action: { name: FUNCTION.randomize, label: "randomize" } });
}

// Time and division share one cell, so a swap moves nothing else.
function syncSwap(toggle, word, knob, box) {
  const swap = () => {
    const on = !!toggle.getValue();
    $(word).textContent = on ? "on" : "off";
    $(knob).hidden = on;
    $(box).hidden = !on;
    requestView();
  };
  onChange(toggle, swap);
  return swap;
}

export function bindControls() {
  for (const [element, id, label, format, options] of KNOBS) {
    const state = JIX.knob($(element), id, Object.assign({ label, format: fmt[format], under: "name+value" }, options));
    states[id] = state;
    onChange(state, requestView);
  }

  states.balance = JIX.slider($("sl-balance"), "balance", { format: fmt.spct }); // host: valueText, 0 decimals, "%"
  states.b_pitch = JIX.stepper($("st-pitch"), "b_pitch", { vertical: true, format: fmt.st }); // host: JUCE's integer text, "st"
  onChange(states.balance, requestView);
  onChange(states.b_pitch, requestView);

  const slope = (choices.slope = JIX.choice($("slope"), "slope", { label: "slope", vertical: true, size: "small" }));
  const showSlope = () => {
    $("slope-val").textContent = slope.getChoiceIndex() === 0 ? "12 db/oct" : "24 db/oct";
    requestView();
  };
  onChange(slope, showSlope);
  showSlope();

  choices.division = JIX.dropdown($("division"), "delay_div");
  choices.sync = JIX.toggle($("sync"), "delay_sync", "sync");
  const delaySwap = syncSwap(choices.sync, "sync-word", "k-delay_time", "divbox");
  onChange(choices.division, requestView);

  choices.lshape = JIX.choice($("lshape"), "lfo_shape", { label: "shape", vertical: true, size: "small" });
  choices.ldivision = JIX.dropdown($("ldivision"), "lfo_div");
  choices.lsync = JIX.toggle($("lsync"), "lfo_sync", "sync");
  const lfoSwap = syncSwap(choices.lsync, "lsync-word", "k-lfo_rate", "ldivbox");
  onChange(choices.lshape, requestView);
  onChange(choices.ldivision, requestView);

  // After the click's own handling has flipped the value.
  $("sync").addEventListener("click", () => setTimeout(delaySwap, 0));
  $("lsync").addEventListener("click", () => setTimeout(lfoSwap, 0));
  delaySwap();
  lfoSwap();
}
