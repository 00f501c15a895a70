// The display's views, one module each. Everything that asks which views there are is built from
// this list: the view table, the panel each view follows, the live layer's and the drags' chains.
// Adding a view: its module here, and a panel (or a tab of the effects panel) that shows it.
//
// A view: { id, panel, draw(painter, colours) -> the reading, live?(painter) -> still moving,
// feed? (what live draws: "heads", "envelopes" or "lfo"), hit?(x, y) -> a handle's name,
// drags?: { name: { param, fine?, begin?, end?, move } }, redrawOnLfo? }.
import layerA from "./layer-a.js";
import layerB from "./layer-b.js";
import filter from "./filter.js";
import filterEnv from "./filter-env.js";
import filterLfo from "./filter-lfo.js";
import amp from "./amp.js";
import delay from "./delay.js";
import reverb from "./reverb.js";

const LIST = [layerA, layerB, filter, filterEnv, filterLfo, amp, delay, reverb];

export const VIEWS = Object.fromEntries(LIST.map((v) => [v.id, v]));
export const VIEW_IDS = LIST.map((v) => v.id);
export const PANEL_OF_VIEW = Object.fromEntries(LIST.map((v) => [v.id, v.panel]));
// Every parameter a handle on some view drags.
export const DRAGGED = LIST.flatMap((v) => Object.values(v.drags || {}).map((drag) => drag.param));

// The view's live layer; true while something on it moves.
export function drawLive(d, id) {
  const view = VIEWS[id];
  return view && view.live ? view.live(d) : false;
}

// The handle of the view at (x, y) in design pixels, or null.
export function hitAt(id, x, y) {
  const view = VIEWS[id];
  return view && view.hit ? view.hit(x, y) : null;
}
