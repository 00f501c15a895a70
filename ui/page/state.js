// What the page's modules share, made once when the bundle runs: the controls' states, the view
// the display follows, and the display's redraw request. Nothing here
// touches the document until the page has started.

// Every control's state by parameter id; the choice controls the display reads by name.
export const states = {};
export const choices = { slope: null, division: null, sync: null, lshape: null, ldivision: null, lsync: null };

// The view the display shows and the effects tab last chosen.
export const shown = { view: "a", tab: "delay" };
export const currentView = () => shown.view;

let viewLayer = null; // the display's static layer, once it exists
let viewAsked = false;

export function setViewLayer(layer) {
  viewLayer = layer;
}

// One static redraw in the next frame, however many ask before it.
export function requestView() {
  if (!viewLayer || viewAsked) return;
  viewAsked = true;
  requestAnimationFrame(() => {
    viewAsked = false;
    viewLayer.redraw();
  });
}

export function scaled(id) {
  const state = states[id];
  const v = state ? state.getScaledValue() : 0;
  return Number.isFinite(v) ? v : 0;
}
