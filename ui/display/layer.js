// A layer's view, the same for a and b: the sample's outline with the loop, its crossfades and the
// start marker, the playheads on the live layer, and the start and loop handles to drag.
import { fmt } from "../page/formats.js";
import { scaled } from "../page/state.js";
import { lower, themeColour } from "../page/util.js";
import { DW, DH, MID, HIT, clamp, clamp01, num, now } from "./geometry.js";
import { label, sampleTicks } from "./labels.js";
import { square } from "./marks.js";
import { dragging } from "./drag-state.js";
import { outlines } from "./outlines.js";
import { feeds } from "./feeds.js";

const WAVE_COLUMNS = 194;
// The shortest loop a drag leaves, in seconds.
const MIN_LOOP_S = 0.02;

// Where the last drawn layer put its handles: both layer views draw into the one place, as only
// one of them is shown.
const geom = { start: null, loop: null };

// The loop as the controls set it; the outline's crossfade only while the outline agrees with
// the controls (a loop control moving, or the loader not done yet, would make it lie).
function loopOf(letter, o, total) {
  const s = clamp01(scaled("loop_start_" + letter) / 100) * total;
  const e = clamp01(scaled("loop_end_" + letter) / 100) * total;
  const est = Math.min(s, (clamp01(scaled("xfade_" + letter) / 100) * Math.max(0, e - s)) / 2);
  const agrees = Math.abs(num(o.loopStart) - s) <= 2 && Math.abs(num(o.loopEnd) - e) <= 2 && Math.abs(num(o.crossfade) - est) <= 2;
  return { s, e, xf: agrees ? clamp(num(o.crossfade), 0, s) : est };
}
const startOf = (letter) => clamp01(scaled("start_" + letter) / 100);

function drawLayer(d, c, letter) {
  geom.start = null;
  geom.loop = null;
  const o = outlines[letter === "a" ? 0 : 1];
  const peaks = o && Array.isArray(o.peaks) ? o.peaks : [];
  const total = !o ? 0 : num(o.frames) > 0 ? num(o.frames) : num(o.loopEnd) > 0 ? num(o.loopEnd) : 0;
  const rate = o && num(o.fileRate) > 0 ? num(o.fileRate) : 48000;
  if (!o || !(num(o.slot) >= 0) || typeof o.slot !== "number" || peaks.length < 2 || total === 0) {
    label(24, 56, "no patch");
    return "layer " + letter + " · no patch";
  }
  const x = (frame) => (frame / total) * DW;
  const lp = loopOf(letter, o, total);

  const lx0 = clamp(Math.round(x(lp.s)), 0, DW - 4);
  const lx1 = clamp(Math.round(x(lp.e)), lx0 + 4, DW);
  const sx = Math.max(0, Math.min(Math.round(lx0 * startOf(letter)), lx0 - 2));
  const fy = DH - 5;
  const flags = [
    [sx + 5, 4],
    [lx0 + 6, fy],
    [lx1 - 6, fy],
  ];

  // The loop block; the end ramp's part is drawn with the ramp.
  const rxE = clamp(Math.round(x(lp.e - lp.xf)), lx0 + 2, lx1);
  const endRamp = lp.xf > 0 && lx1 - rxE >= 2;
  d.colour(c.selected);
  d.checker(lx0, 0, (endRamp ? rxE : lx1) - lx0, DH);
  d.R(lx0, 0, 2, DH);
  d.R(lx1 - 2, 0, 2, DH);

  // The borrowed audio before the loop start, drawn faintly under a rising line.
  const rx0 = clamp(Math.round(x(lp.s - lp.xf)), 0, lx0);
  if (lx0 - rx0 >= 2) {
    for (let col = rx0; col < lx0; col += 2) {
      const top = DH - ((col - rx0) / (lx0 - rx0)) * DH;
      for (let row = Math.ceil(top); row < DH; row++) if ((row & 1) === 0) d.R(col, row, 1, 1);
    }
    d.line(
      [
        [rx0, DH],
        [lx0, 0],
      ],
      { colour: c.selected, dash: [2, 2] }
    );
  }

  // The fade at the loop end, kept off the three press squares so they stay readable.
  if (endRamp) {
    d.flush();
    const g = d.ctx;
    g.save();
    g.beginPath();
    g.rect(0, 0, d.P(DW), d.P(DH));
    for (const [fx, fyy] of flags) g.rect(d.P(fx - HIT), d.P(fyy - HIT), d.P(fx + HIT) - d.P(fx - HIT), d.P(fyy + HIT) - d.P(fyy - HIT));
    g.clip("evenodd");
    d.colour(c.selected);
    const columns = [];
    for (let col = rxE; col < lx1; col++) {
      const top = Math.ceil(((col - rxE) / (lx1 - rxE)) * DH);
      columns.push([col, top, 1, DH - top]);
    }
    d.checkerRects(columns, lx0 & 1);
    d.line(
      [
        [rxE, 0],
        [lx1 - 1, DH],
      ],
      { colour: c.selected }
    );
    g.restore();
  }

  // The waveform: 194 bars 2 wide, 3 apart, centred on the middle line.
  d.colour(c.signal);
  const pairs = Math.floor(peaks.length / 2);
  for (let col = 0; col < WAVE_COLUMNS; col++) {
    const first = Math.floor((col * pairs) / WAVE_COLUMNS);
    const last = Math.max(first + 1, Math.floor(((col + 1) * pairs) / WAVE_COLUMNS)) - 1;
    let m = 0;
    for (let k = first; k <= last; k++) m = Math.max(m, Math.abs(num(peaks[2 * k])), Math.abs(num(peaks[2 * k + 1])));
    const h = Math.max(1, Math.round(clamp01(m) * 56));
    d.R(3 * col, MID - h, 2, 2 * h);
  }

  // The start marker.
  d.colour(c.screen);
  d.R(Math.max(0, sx - 1), 0, 4, DH);
  d.colour(c.signal);
  for (let y = 10; y < DH; y += 4) d.R(sx, y, 2, 2);
  square(d, c, sx + 5, 4, dragging("start"));
  geom.start = { x: sx + 5, y: 4, line: sx, loopX: lx0 };
  if (sx + 46 < lx0) label(sx + 12, 0, "start");
  label(Math.min(lx0 + 4, DW - 30), 0, "loop");

  // The loop flags; the ramps have no handles, the xfade knob alone sets the amount.
  square(d, c, lx0 + 6, fy, dragging("loopStart"));
  square(d, c, lx1 - 6, fy, dragging("loopEnd"));
  geom.loop = { xs: lx0 + 1, xe: lx1 - 1, fs: { x: lx0 + 6, y: fy }, fe: { x: lx1 - 6, y: fy }, total, rate };

  sampleTicks(total / rate);

  return (
    "layer " +
    letter +
    " · " +
    (lower(o.name) || "-") +
    " · loop " +
    (lp.s / rate).toFixed(2) +
    " - " +
    (lp.e / rate).toFixed(2) +
    " s" +
    " · xfade " +
    fmt.time((lp.xf / rate) * 1000) +
    " · start " +
    fmt.pct1(startOf(letter) * 100)
  );
}

function drawPlayheads(d, letter) {
  const layer = letter === "a" ? 0 : 1;
  const o = outlines[layer];
  const heads = feeds.heads;
  if (!o || !(num(o.loopEnd) > 0) || heads.length === 0) return false;
  const length = num(o.frames) > 0 ? num(o.frames) : num(o.loopEnd);
  const end = num(o.loopEnd);
  const start = clamp(num(o.loopStart), 0, end - 1);
  const loop = Math.max(1, end - start);
  const dt = (now() - feeds.headsAt) / 1000;
  const colour = themeColour("--plugin-on-selected");
  let drawn = false;
  for (const h of heads) {
    if (h.layer !== layer || h.slot !== o.slot) continue;
    let position = h.frame + num(h.speed) * dt;
    if (position >= end) position = start + ((((position - start) % loop) + loop) % loop);
    const x = Math.round((clamp(position, 0, length) / length) * DW);
    d.colour(colour, Math.max(0.2, clamp01(num(h.level))));
    d.R(x, 0, 2, DH);
    drawn = true;
  }
  return drawn;
}

const near = (x, y, p) => Math.abs(x - p.x) <= HIT && Math.abs(y - p.y) <= HIT;

function hitLayer(x, y) {
  const s = geom.start;
  const l = geom.loop;
  if (s && near(x, y, s)) return "start";
  if (l && near(x, y, l.fs)) return "loopStart";
  if (l && near(x, y, l.fe)) return "loopEnd";
  if (l && y >= MID && Math.abs(x - l.xs) <= 3) return "loopStart";
  if (l && y >= MID && Math.abs(x - l.xe) <= 3) return "loopEnd";
  if (s && Math.abs(x - (s.line + 1)) <= 3) return "start";
  return null;
}

// The loop flags move by the distance dragged, a sixth of it while Shift is down, and keep the
// shortest loop between them.
function loopDrags(letter) {
  const shortest = () => {
    const l = geom.loop;
    return l && l.total > 0 ? ((MIN_LOOP_S * l.rate) / l.total) * 100 : 0;
  };
  const moved = (drag, x) => drag.av + ((x - drag.ax) / DW) * 100 * (drag.fine ? 1 / 6 : 1);
  return {
    loopStart: {
      param: "loop_start_" + letter,
      fine: true,
      move(drag, x, handleOf) {
        const min = shortest();
        drag.handle.set(clamp(moved(drag, x), 0, Math.max(0, handleOf("loop_end_" + letter).get() - min)));
      },
    },
    loopEnd: {
      param: "loop_end_" + letter,
      fine: true,
      move(drag, x, handleOf) {
        const min = shortest();
        drag.handle.set(clamp(moved(drag, x), Math.min(100, handleOf("loop_start_" + letter).get() + min), 100));
      },
    },
  };
}

// The view of layer `letter` ("a" or "b"), shown while `panel` is followed.
export function layerView(letter, panel) {
  return {
    id: letter,
    panel,
    draw: (d, c) => drawLayer(d, c, letter),
    live: (d) => drawPlayheads(d, letter),
    feed: "heads",
    hit: hitLayer,
    drags: {
      // The start offset is the share of the way to the loop start.
      start: {
        param: "start_" + letter,
        move(drag, x) {
          const loopX = geom.start ? geom.start.loopX : 0;
          drag.handle.set(clamp01(x / Math.max(1, loopX)) * 100);
        },
      },
      ...loopDrags(letter),
    },
  };
}
