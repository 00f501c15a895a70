// The drawing's words: labels on the plot (vlab), ticks under it (vax). A drawing gathers them;
// the display puts them in place once it is done.
import { DW, X0, TICK_EVERY, clamp } from "./geometry.js";

// The axis type is monospaced: a label is as wide as its characters (with a little to spare).
const AXIS_CHAR = 4.4;
const TICK_GAP = 3;
const MAX_TICKS = 24;
const textWidth = (text) => text.length * AXIS_CHAR;

let labels = [];
let ticks = [];

// A fresh drawing's words start empty.
export function startWords() {
  labels = [];
  ticks = [];
}
export const takeWords = () => ({ labels, ticks });

export function label(x, y, text, options = {}) {
  const span = document.createElement("span");
  span.textContent = text;
  span.style.top = y + "px";
  if (options.right) span.style.right = DW - x + "px";
  else span.style.left = x + "px";
  if (options.keepCase) span.className = "lr";
  if (options.backed) span.classList.add("bk");
  labels.push(span);
}
export const yLabel = (y, text) => label(20, clamp(y - 4, 0, 112), text, { right: true });

// align: "left" starts at x, "centre" is centred on x, "right" ends at x.
export function tick(x, text, align = "centre", wide = false) {
  const span = document.createElement("span");
  span.textContent = text;
  if (wide) span.className = "wide";
  if (align === "right") span.style.right = DW - x + "px";
  else span.style.left = x + "px";
  if (align === "centre") span.style.transform = "translateX(-50%)";
  ticks.push(span);
}

const seconds = (s) => String(Number(s.toFixed(1)));

export function timeTicks(span, xOf) {
  tick(X0, "0", "left");
  const every = TICK_EVERY[span] || span / 5;
  for (let k = 1; k * every < span - 1e-9; k++) {
    const x = xOf(k * every);
    if (x < DW - 30) tick(x, seconds(k * every) + " s");
  }
  tick(DW, span + " s", "right");
}

// The sample's time axis: 1, 2 or 5 s for short samples, else 10 s or the next of 20, 50, 100,
// 200, ... whose labels clear each other and the duration at the right edge, however long the
// outline says the sample is.
export function sampleTicks(dur) {
  const end = dur.toFixed(2) + " s";
  if (!(dur > 0) || !Number.isFinite(dur)) return tick(DW, end, "right");
  const endLeft = DW - textWidth(end) - TICK_GAP;
  const placed = (step) => {
    const out = [];
    for (let k = 0; k * step < dur && k <= MAX_TICKS; k++) {
      const x = ((k * step) / dur) * DW;
      if (x >= DW - 40) break;
      const text = k * step + " s";
      const w = textWidth(text);
      out.push({ x, text, left: k === 0 ? x : x - w / 2, right: k === 0 ? x + w : x + w / 2 });
    }
    return out;
  };
  // A tick that would run into the duration's label is left out; ticks that run into each
  // other take the next step.
  const placedClear = (step) => placed(step).filter((t) => t.right <= endLeft);
  const clear = (list) => list.length <= MAX_TICKS && list.every((t, i) => i === 0 || t.left >= list[i - 1].right + TICK_GAP);
  let step = dur <= 12 ? 1 : dur <= 24 ? 2 : dur <= 60 ? 5 : 10;
  let list = placedClear(step);
  for (let tries = 0; !clear(list) && tries < 64; tries++) {
    const decade = Math.pow(10, Math.floor(Math.log10(step) + 1e-9));
    const mantissa = Math.round(step / decade);
    step = mantissa === 1 ? 2 * decade : mantissa === 2 ? 5 * decade : 10 * decade;
    list = placedClear(step);
  }
  if (!clear(list)) list = list.slice(0, 1);
  list.forEach((t, k) => tick(t.x, t.text, k === 0 ? "left" : "centre"));
  tick(DW, end, "right");
}
