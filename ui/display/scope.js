// What the envelope and LFO views share: scales that step, seconds across and octaves up and
// down, the graticule and the 50 % band under a trace.
import { DW, DH, X0, PW, MID, TICK_EVERY } from "./geometry.js";
import { yLabel } from "./labels.js";

export const T_STEPS = [1, 2, 5, 10, 20, 30];

// A range grows at once and shrinks only when what it shows falls under a third of it, so it
// does not flicker while a knob turns.
export function stepRange(steps, need, cur) {
  let fit = steps[steps.length - 1];
  for (const s of steps)
    if (s >= need - 1e-9) {
      fit = s;
      break;
    }
  if (cur === null || fit > cur) return fit;
  if (need < cur / 3) return fit;
  return cur;
}

export function scopeAxes(span, octaves) {
  return {
    x: (s) => X0 + (s / span) * PW,
    y: (v) => MID - (v / octaves) * 52,
  };
}

export function graticule(d, c, span, octaves, step, xOf, yOf) {
  d.colour(c.signal, 0.2);
  for (let k = 1; k * step <= octaves + 1e-9; k++) {
    d.hdots(X0, DW, Math.round(yOf(k * step)));
    d.hdots(X0, DW, Math.round(yOf(-k * step)));
  }
  const every = TICK_EVERY[span] || span / 5;
  for (let k = 1; k * every < span - 1e-9; k++) d.vdots(Math.round(xOf(k * every)), 0, DH);
  d.colour(c.signal);
}

// The 50 % band between a trace and the middle line, column by column.
export function band(d, yAt) {
  const columns = [];
  for (let x = X0; x < DW; x++) {
    const y = yAt(x);
    const top = Math.ceil(Math.min(y, MID));
    columns.push([x, top, 1, Math.ceil(Math.max(y, MID)) - top]);
  }
  d.checkerRects(columns, X0 & 1);
}

export function octaveLabels(octaves) {
  const y = (v) => MID - (v / octaves) * 52;
  yLabel(y(octaves), "+" + octaves);
  yLabel(y(-octaves), "-" + octaves);
}
