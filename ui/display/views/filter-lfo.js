// The LFO: its wave over time in octaves of cutoff, started afresh from the live dot, which follows
// the LFO's phase on the live layer.
import { fmt } from "../../page/formats.js";
import { scaled, choices, requestView } from "../../page/state.js";
import { lower } from "../../page/util.js";
import { DW, X0, PW, MID, now } from "../geometry.js";
import { yLabel, timeTicks } from "../labels.js";
import { choiceIndex, choiceText, isOn } from "../reads.js";
import { T_STEPS, stepRange, scopeAxes, graticule, band, octaveLabels } from "../scope.js";
import { liveDot } from "../marks.js";
import { feeds, livePhase, LFO_STALE_MS } from "../feeds.js";

const LFO_OCTAVES = [0.5, 1, 2];

const scope = { t: null, y: null };
// The drawn wave's span and height, for the live dot.
let geom = null;

// Quarter notes of a division's name: "1/4", "1/8t", "1/8 D"; anything else is a bar.
function beatsOf(name) {
  const m = /^\s*(\d+)\s*\/\s*(\d+)\s*([tTdD]?)\s*$/.exec(String(name));
  if (!m || Number(m[2]) === 0) return 4;
  const base = (4 * Number(m[1])) / Number(m[2]);
  const kind = m[3].toLowerCase();
  return kind === "t" ? (base * 2) / 3 : kind === "d" ? base * 1.5 : base;
}

function wave(p, triangle) {
  const f = p - Math.floor(p);
  if (!triangle) return Math.sin(2 * Math.PI * f);
  return f < 0.25 ? 4 * f : f < 0.75 ? 2 - 4 * f : 4 * f - 4;
}

function lfoPace() {
  const depth = Math.max(0, scaled("lfo_depth"));
  const still = depth < 0.005;
  const synced = isOn(choices.lsync);
  const divName = choiceText(choices.ldivision);
  const rate = Math.max(0.001, scaled("lfo_rate"));
  const period = synced ? beatsOf(divName) * 0.5 : 1 / rate;
  const lfoLive = feeds.lfo;
  const hz = lfoLive && lfoLive.hz > 0 ? lfoLive.hz : 1 / period;
  return { depth, still, shown: still ? 0 : depth, synced, divName, rate, period, hz };
}

function draw(d, c) {
  const lfo = lfoPace();
  scope.t = stepRange(T_STEPS, Math.min(30, 2 / lfo.hz), scope.t);
  scope.y = stepRange(LFO_OCTAVES, lfo.shown / 2, scope.y);
  const span = scope.t;
  const octaves = scope.y;
  const { x, y } = scopeAxes(span, octaves);
  const amplitude = (lfo.shown / 2 / octaves) * 52;
  const triangle = choiceIndex(choices.lshape) === 1;
  const phase0 = feeds.sweep ? feeds.sweep.phase : 0;
  const yAt = (px) => MID - amplitude * wave(phase0 + ((px - X0) / PW) * span * lfo.hz, triangle);

  graticule(d, c, span, octaves, octaves === 2 ? 1 : 0.5, x, y);
  d.colour(c.selected);
  d.hdots(X0, DW, MID);
  if (!lfo.still) band(d, yAt);
  const pts = [];
  for (let px = X0; px <= DW; px++) pts.push([px, yAt(px)]);
  d.line(pts, { colour: c.selected });
  geom = { spanS: span, yAt };

  if (!lfo.still) octaveLabels(octaves);
  yLabel(MID, "0");
  timeTicks(span, x);

  const pace = lfo.synced
    ? lfo.divName + (feeds.lfo ? "" : " at 120 bpm") + " (" + fmt.time(1000 / lfo.hz) + ")"
    : "rate " + fmt.lfo(lfo.rate) + " (" + fmt.time(lfo.period * 1000) + ")";
  return (lfo.still ? "depth 0: no movement" : "depth " + fmt.oct0(lfo.depth)) + " · " + pace + " · " + lower(choiceText(choices.lshape));
}

// The dot on the wave where the LFO is now; true while its messages are fresh.
function live(d) {
  const lfoLive = feeds.lfo;
  if (!geom || lfoLive === null || feeds.sweep === null) return false;
  const t = Math.min(now(), lfoLive.at + LFO_STALE_MS);
  let elapsed = (t - feeds.sweep.start) / 1000;
  if (elapsed >= geom.spanS) {
    // The wave starts afresh from the dot.
    feeds.sweep = { start: t, phase: livePhase(t) };
    elapsed = 0;
    requestView();
  }
  const x = X0 + (elapsed / geom.spanS) * PW;
  liveDot(d, x, geom.yAt(x));
  return now() - lfoLive.at < LFO_STALE_MS;
}

// redrawOnLfo: the wave is drawn from the LFO's phase, so it starts afresh with the LFO.
export default { id: "flfo", panel: "p-filter", draw, live, feed: "lfo", redrawOnLfo: true };
