// The filter's response: the curve at the knob's cutoff, the envelope's sweep from where a note
// starts, and the LFO's bracket.
import { fmt } from "../../page/formats.js";
import { scaled, choices } from "../../page/state.js";
import { DW, DH, X0, PW, clamp } from "../geometry.js";
import { label, yLabel, tick } from "../labels.js";
import { choiceIndex, choiceText, isOn, cutoffs } from "../reads.js";

function draw(d, c) {
  const fx = (f) => X0 + (Math.log(f / 20) / Math.log(1000)) * PW;
  const fy = (db) => (12 - db) * 2.5;
  d.colour(c.signal);
  d.hdots(X0, DW, fy(0));
  d.hdots(X0, DW, fy(-24));
  for (const f of [100, 1000, 10000]) d.vdots(Math.round(fx(f)), 0, DH);

  const res = scaled("resonance");
  const poles = choiceIndex(choices.slope) === 0 ? 2 : 4;
  const { fc0, fcS } = cutoffs();
  const h2 = (w, q) => 1 / Math.sqrt((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
  const response = (f, fc) => {
    const w = f / fc;
    const mag = poles === 2 ? h2(w, 0.707 + 6 * res) : h2(w, 0.541) * h2(w, 1.307 + 5 * res);
    return clamp(20 * Math.log10(mag), -40, 14);
  };
  const moving = Math.abs(scaled("filter_env")) > 0.01 && Math.abs(fcS - fc0) > 1;
  const curve = (fc) => {
    const ys = [];
    for (let x = X0; x <= DW; x++) ys.push(clamp(fy(response(20 * Math.pow(1000, (x - X0) / PW), fc)), 1, 119));
    return ys;
  };
  const at0 = curve(fc0);
  const atS = moving ? curve(fcS) : null;
  if (moving) {
    for (let i = 0; i < at0.length; i += 2) {
      const lo = Math.min(at0[i], atS[i]);
      const hi = Math.max(at0[i], atS[i]);
      for (let row = Math.ceil(lo); row < hi; row++) if ((row & 1) === 0) d.R(X0 + i, row, 1, 1);
    }
  }
  const points = (ys) => ys.map((y, i) => [X0 + i, y]);
  if (moving) d.line(points(atS), { colour: c.signal });
  d.line(points(at0), { colour: c.signal });

  if (moving) {
    const xs = Math.round(fx(fcS));
    const x0 = Math.round(fx(fc0));
    const dir = x0 >= xs ? 1 : -1;
    d.R(Math.min(xs, x0), 13, Math.abs(x0 - xs), 2);
    [2, 6, 10].forEach((h, k) => d.R(dir > 0 ? x0 - 2 - 2 * k : x0 + 2 * k, 14 - h / 2, 2, h));
  }

  const depth = Math.max(0, scaled("lfo_depth"));
  const bracket = depth > 0.005;
  if (bracket) {
    const xl = clamp(fx(clamp(fc0 * Math.pow(2, -depth / 2), 20, 21600)), X0, DW - 2);
    const xh = clamp(fx(clamp(fc0 * Math.pow(2, depth / 2), 20, 21600)), xl + 2, DW);
    d.hdots(xl + 2, xh - 2, 4);
    d.R(xl, 1, 2, 7);
    d.R(xh - 2, 1, 2, 7);
    if (xh + 20 < DW) label(xh + 4, 1, "lfo");
    else label(xl - 4, 1, "lfo", { right: true });
  }

  yLabel(fy(12), "+12");
  yLabel(fy(0), "0");
  yLabel(fy(-24), "-24");
  tick(X0, "20", "left");
  tick(fx(100), "100");
  tick(fx(1000), "1k");
  tick(fx(10000), "10k");
  tick(DW, "20k", "right");

  const parts = [];
  parts.push(moving ? fmt.hz(fcS) + " to " + fmt.hz(fc0) + " in " + fmt.time(scaled("filter_decay")) : fmt.hz(fc0) + ", no sweep");
  if (bracket)
    parts.push(
      "lfo " +
        fmt.oct0(depth) +
        " " +
        (isOn(choices.lsync) ? "every " + choiceText(choices.ldivision) : "at " + fmt.lfo(scaled("lfo_rate")))
    );
  parts.push(poles === 2 ? "12 db/oct" : "24 db/oct");
  if (!bracket) parts.push("res " + res.toFixed(2));
  return parts.filter((p) => p !== "").join(" · ");
}

export default { id: "filter", panel: "p-filter", draw };
