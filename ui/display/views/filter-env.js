// The filter envelope: the cutoff's sweep in octaves over time, and each sounding voice's place on
// it on the live layer.
import { fmt } from "../../page/formats.js";
import { scaled } from "../../page/state.js";
import { DW, DH, X0, MID, now } from "../geometry.js";
import { label, yLabel, timeTicks } from "../labels.js";
import { cutoffs } from "../reads.js";
import { T_STEPS, stepRange, scopeAxes, graticule, band, octaveLabels } from "../scope.js";
import { liveDot } from "../marks.js";
import { feeds, envNow } from "../feeds.js";

const ENV_OCTAVES = [1, 2, 4, 8];

const scope = { t: null, y: null };
// The drawn envelope's scales, for the live dots.
let geom = null;

// A polyline's height at x (its first or last point beyond its ends).
function traceAt(pts, x) {
  if (x <= pts[0][0]) return pts[0][1];
  for (let k = 1; k < pts.length; k++) {
    const [xa, ya] = pts[k - 1];
    const [xb, yb] = pts[k];
    if (x <= xb) return xb === xa ? yb : ya + ((x - xa) / (xb - xa)) * (yb - ya);
  }
  return pts[pts.length - 1][1];
}

function draw(d, c) {
  const amt = scaled("filter_env");
  const decay = Math.max(1, scaled("filter_decay"));
  const rise = Math.max(0, scaled("filter_attack"));
  const end = rise + decay;
  const flat = Math.abs(amt) < 0.005;
  const shown = flat ? 0 : amt;
  const { fcS } = cutoffs();
  scope.t = stepRange(T_STEPS, (end / 1000) * 1.1, scope.t);
  scope.y = stepRange(ENV_OCTAVES, Math.abs(shown), scope.y);
  const span = scope.t;
  const octaves = scope.y;
  const { x, y } = scopeAxes(span, octaves);

  graticule(d, c, span, octaves, octaves === 8 ? 2 : 1, x, y);
  d.colour(c.selected);
  d.hdots(X0, DW, MID);
  d.colour(c.selected, 0.35);
  if (rise > 0 && x(rise / 1000) < DW) d.vdots(Math.round(x(rise / 1000)), 0, DH);
  if (x(end / 1000) < DW) d.vdots(Math.round(x(end / 1000)), 0, DH);
  d.colour(c.selected);

  const pts =
    rise > 0
      ? [
          [X0, y(0)],
          [x(rise / 1000), y(shown)],
        ]
      : [[X0, y(shown)]];
  pts.push([x(end / 1000), y(0)]);
  if (x(end / 1000) < DW) pts.push([DW, y(0)]);
  if (!flat) band(d, (px) => traceAt(pts, px));
  d.line(pts, { colour: c.selected });

  geom = { xT: (ms) => x(ms / 1000), yO: (v) => y(v), riseMs: rise, decayMs: decay, shown };

  label(DW - 2, 50, "cutoff", { right: true });
  if (!flat) octaveLabels(octaves);
  yLabel(MID, "0");
  timeTicks(span, x);

  const times = " · attack " + fmt.time(rise) + " · decay " + fmt.time(decay);
  return flat ? "amount 0: no sweep" + times : "amount " + fmt.oct(amt) + " (" + fmt.hz(fcS) + ")" + times;
}

// Each voice's dot where its envelope is now; true while one still moves.
function live(d) {
  const env = feeds.env;
  if (!geom || env.voices.length === 0) return false;
  const dt = (now() - env.at) / 1000;
  const { riseMs, decayMs, shown } = geom;
  let moving = false;
  for (const voice of env.voices) {
    const { e, rising } = envNow(voice, dt);
    const ms = rising ? riseMs * e : riseMs + decayMs * (1 - e);
    liveDot(d, Math.min(geom.xT(ms), DW - 1), geom.yO(e * shown));
    if (e > 0) moving = true;
  }
  return moving;
}

export default { id: "fenv", panel: "p-filter", draw, live, feed: "envelopes" };
