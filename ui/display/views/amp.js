// The amp envelope: attack, hold while the key is down and release, in dB, with the attack and
// release handles to drag.
import { fmt } from "../../page/formats.js";
import { scaled } from "../../page/state.js";
import { DW, DH, X0, PW, HIT } from "../geometry.js";
import { yLabel, tick } from "../labels.js";
import { square } from "../marks.js";
import { dragging } from "../drag-state.js";

// Design pixels the held part takes.
const AMP_HOLD = 96;

// Pixels a second; held while a handle is dragged, so the handle stays under the pointer.
const env = { s: 1, frozen: false };
let geom = null;

function draw(d, c) {
  const A = Math.max(0.001, scaled("attack") / 1000);
  const Rl = Math.max(0.01, scaled("release") / 1000);
  if (!env.frozen) env.s = (PW - AMP_HOLD) / (A + Rl);
  const xa = X0 + A * env.s;
  const xh = xa + AMP_HOLD;
  const xr = xh + Rl * env.s;
  const y = (db) => 4 + (-db / 90) * 112;

  d.colour(c.signal);
  d.hdots(X0, DW, y(0));
  d.hdots(X0, DW, y(-45));
  d.vdots(Math.round(xa), 0, DH);
  d.vdots(Math.round(xh), 0, DH);

  // The attack is straight in level, so it bends in dB; the release is straight in dB.
  const pts = [[X0, y(-90)]];
  for (let k = 1; k <= 48; k++) pts.push([X0 + ((A * k) / 48) * env.s, y(Math.max(-90, 20 * Math.log10(k / 48)))]);
  pts.push([xh, y(0)]);
  pts.push([Math.min(xr, DW), y(-90 * Math.min(1, (DW - xh) / Math.max(1, xr - xh)))]);
  d.line(pts, { colour: c.signal });

  const xrShown = Math.min(xr, DW - 4);
  square(d, c, X0 + 4, y(-90), false);
  square(d, c, xa, y(0), dragging("attack"));
  square(d, c, xh, y(0), false);
  square(d, c, xrShown, y(-90), dragging("release"));
  geom = { xa, ya: y(0), xh, xr: xrShown, yr: y(-90) };

  yLabel(y(0), "0");
  yLabel(y(-45), "-45");
  yLabel(y(-90), "-90");
  tick(X0, "a " + fmt.time(A * 1000), "left", true);
  tick(Math.max((xa + xh) / 2, X0 + 100), "held", "centre", true);
  tick(DW, "r " + fmt.time(Rl * 1000), "right", true);

  return "attack " + fmt.time(A * 1000) + " · held while the key is down · release " + fmt.time(Rl * 1000) + " to -90 db";
}

const near = (x, y, px, py) => Math.abs(x - px) <= HIT && Math.abs(y - py) <= HIT;

function hit(x, y) {
  if (!geom) return null;
  if (near(x, y, geom.xa, geom.ya)) return "attack";
  if (near(x, y, geom.xr, geom.yr)) return "release";
  return null;
}

const freeze = () => (env.frozen = true);
const thaw = () => (env.frozen = false);

const drags = {
  attack: {
    param: "attack",
    begin: freeze,
    end: thaw,
    move(drag, x) {
      drag.handle.set(Math.max(0, ((x - X0) / env.s) * 1000));
    },
  },
  release: {
    param: "release",
    begin: freeze,
    end: thaw,
    move(drag, x) {
      if (geom) drag.handle.set(Math.max(0, ((x - geom.xh) / env.s) * 1000));
    },
  },
};

export default { id: "amp", panel: "p-amp", draw, hit, drags };
