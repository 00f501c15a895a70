// The display's design size and the small sums every drawing shares. Everything on the display is
// in design pixels, converted to screen pixels once, at the point of drawing.

export const DW = 584;
export const DH = 120;
export const X0 = 24; // the y labels live left of this
export const PW = DW - X0;
export const MID = 60;
// How near a press must come to a handle, each way.
export const HIT = 7;
// A time span's tick step, by span in seconds.
export const TICK_EVERY = { 1: 0.2, 2: 0.5, 5: 1, 10: 2, 20: 5, 30: 5 };

export const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
export const clamp01 = (v) => clamp(v, 0, 1);
export const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
export const now = () => performance.now();
