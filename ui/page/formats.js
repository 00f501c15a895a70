// The page's value texts. The host shows the same parameters in its own words, made by
// tovra::params::valueText (the decimals and unit of tovra::params::table) and
// tovra::params::percentText in engine/processor/Parameters.cpp; ui/page/knobs.js names, knob by
// knob, the host text beside the page's. Nearest: the nearest integer, halves going up.

const nearest = (v) => Math.floor(v + 0.5) + 0;
const signed = (r) => (r > 0 ? "+" : "") + r;
const quiet = (v, below) => (Math.abs(v) < below ? 0 : v);
const scaledUnit = (v, small, big) =>
  v < 999.5 ? nearest(v) + " " + small : v < 9995 ? (v / 1000).toFixed(2) + " " + big : (v / 1000).toFixed(1) + " " + big;

export const fmt = {
  pct0: (v) => nearest(v) + " %",
  pct1: (v) => v.toFixed(1) + " %",
  spct: (v) => signed(nearest(v)) + " %",
  st: (v) => signed(nearest(v)) + " st",
  db1: (v) => v.toFixed(1) + " db",
  sdb1: (v) => {
    const m = quiet(v, 0.05);
    return (m > 0 ? "+" : "") + m.toFixed(1) + " db";
  },
  hz: (v) => scaledUnit(v, "hz", "khz"),
  time: (v) => scaledUnit(v, "ms", "s"),
  ms0: (v) => nearest(v) + " ms",
  oct: (v) => {
    const m = quiet(v, 0.005);
    return (m > 0 ? "+" : "") + m.toFixed(2) + " oct";
  },
  two: (v) => v.toFixed(2),
  one: (v) => v.toFixed(1),
  s2: (v) => v.toFixed(2) + " s",
  lfo: (v) => (v < 9.995 ? v.toFixed(2) : v.toFixed(1)) + " hz",
  oct0: (v) => quiet(v, 0.005).toFixed(2) + " oct",
};
