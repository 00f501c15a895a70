// The marks the views share: the handle's point square and the live layer's dot.
import { DH, clamp } from "./geometry.js";
import { themeColour } from "../page/util.js";

// Point square, its centre filled while its handle is dragged.
export function square(d, colours, cx, cy, dragged) {
  d.colour(colours.signal);
  d.R(cx - 4, cy - 4, 8, 8);
  d.colour(dragged ? colours.selected : colours.screen);
  d.R(cx - 2, cy - 2, 4, 4);
  d.colour(colours.signal);
}

// A dot on the live layer with its line from top to bottom, one screen pixel wide.
export function liveDot(d, x, y) {
  const px = Math.round(x);
  const py = clamp(Math.round(y), 4, 116);
  d.colour(themeColour("--plugin-signal"));
  const x0 = d.P(px);
  const w = Math.max(1, d.P(px + 1) - x0);
  d.R(x0 / d.scale, 0, w / d.scale, DH);
  d.R(px - 4, py - 4, 8, 8);
  d.colour(themeColour("--plugin-screen"));
  d.R(px - 2, py - 2, 4, 4);
}
