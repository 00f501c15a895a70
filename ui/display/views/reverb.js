// The reverb's decay map: level over time and frequency, dithered, after the pre-delay, with the
// damping's faster highs and the low cut.
import { fmt } from "../../page/formats.js";
import { scaled } from "../../page/state.js";
import { DW, DH, X0, PW, clamp, clamp01 } from "../geometry.js";
import { label, yLabel, tick } from "../labels.js";

const REVERB_SPAN_S = 16;
const BAYER4 = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5];

function draw(d, c) {
  const pre = scaled("rev_predelay") / 1000;
  const decay = Math.max(0.1, scaled("rev_decay"));
  const damp = scaled("rev_damping");
  const cut = Math.max(20, scaled("rev_lowcut"));
  const mix = scaled("rev_mix") / 100;
  const x = (t) => X0 + PW * Math.sqrt(clamp(t, 0, REVERB_SPAN_S) / REVERB_SPAN_S);
  const y = (f) => (1 - Math.log(f / 20) / Math.log(1000)) * DH;
  const fAt = (row) => 20 * Math.pow(1000, 1 - row / DH);
  const dampShare = clamp01((damp - 0.1) / 0.9);
  const hf = (f) => 1 - clamp01(Math.log2(f / 2000) / 2) * 0.85 * dampShare;
  const lowCut = (f) => (f < cut ? -12 * Math.log2(cut / f) : 0);
  const strength = 0.3 + 0.55 * mix;

  d.colour(c.signal);
  // Time at each column's centre, after the pre-delay.
  const tAt = [];
  for (let i = X0; i < DW; i++) {
    const u = (i + 0.5 - X0) / PW;
    tAt.push(REVERB_SPAN_S * u * u - pre);
  }
  for (let j = 0; j < DH; j++) {
    const f = fAt(j + 0.5);
    const cf = lowCut(f);
    if (cf <= -60) continue;
    const T = decay * hf(f);
    // Lit cells side by side go out as one rectangle.
    let run = -1;
    let i = X0;
    for (; i < DW; i++) {
      const t = tAt[i - X0];
      let lit = false;
      if (t >= 0) {
        const L = cf - (60 * t) / T;
        if (L <= -60) break;
        lit = Math.pow((L + 60) / 60, 1.4) * strength > (BAYER4[(j % 4) * 4 + (i % 4)] + 0.5) / 16;
      }
      if (lit && run < 0) run = i;
      if (!lit && run >= 0) {
        d.R(run, j, i - run, 1);
        run = -1;
      }
    }
    if (run >= 0) d.R(run, j, i - run, 1);
  }

  const edge = [];
  for (let row = 0; row <= DH; row++) {
    const f = fAt(row);
    const cf = lowCut(f);
    if (cf <= -60) break;
    edge.push([Math.min(x(pre + decay * hf(f) * (1 + cf / 60)), DW - 1), clamp(row, 1, 119)]);
  }
  d.line(edge, { colour: c.signal });

  const xp = Math.round(x(pre));
  d.vdots(xp, 0, DH);
  // Low on the plot, where the low cut leaves the map sparse enough to read it.
  label(xp + 3, 112, "predelay", { backed: true });
  const yc = Math.round(y(cut));
  d.hdots(xp, DW, yc);
  label(DW, clamp(yc - 10, 0, 112), "lowcut", { right: true });
  yLabel(y(10000), "10k");
  yLabel(y(1000), "1k");
  yLabel(y(100), "100");
  tick(X0, "0", "left");
  for (const [t, text] of [
    [0.1, "0.1"],
    [0.5, "0.5"],
    [1, "1 s"],
    [2, "2 s"],
    [5, "5 s"],
    [10, "10 s"],
    [15, "15 s"],
  ])
    tick(x(t), text);

  return (
    "size " +
    scaled("rev_size").toFixed(1) +
    " · predelay " +
    fmt.ms0(pre * 1000) +
    " · decay " +
    fmt.s2(decay) +
    " · damping " +
    damp.toFixed(2) +
    " · lowcut " +
    fmt.hz(cut)
  );
}

export default { id: "reverb", panel: "fx", draw };
