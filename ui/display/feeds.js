// The live positions the editor sends about 30 times a second: the playheads, the voices' filter
// envelopes and the LFO. The live layer moves them on at the screen's frame rate in between.
import { EVENT } from "page-protocol";
import { clamp, clamp01, num, now } from "./geometry.js";

// Past this the LFO's last message is stale and its dot holds still.
export const LFO_STALE_MS = 100;

export const feeds = {
  heads: [],
  headsAt: 0,
  env: { voices: [], attack: 0, decay: 1, at: 0 },
  lfo: null,
  // Where the LFO view's wave starts: when and at which phase.
  sweep: null,
};

// moved(feed): "heads", "envelopes" or "lfo" has news; lfoRestarted: the LFO started afresh or
// changed its rate.
export function listenFeeds(moved, lfoRestarted) {
  JIX.onEvent(EVENT.playheads, (m) => {
    const list = m && Array.isArray(m.heads) ? m.heads : [];
    feeds.heads = list.filter((h) => h && typeof h.frame === "number" && Number.isFinite(h.frame));
    feeds.headsAt = now();
    moved("heads");
  });

  JIX.onEvent(EVENT.lfo, (m) => {
    if (!m || typeof m.phase !== "number" || !Number.isFinite(m.phase)) return;
    const t = now();
    const fresh = feeds.lfo === null || t - feeds.lfo.at > LFO_STALE_MS;
    const hz = typeof m.hz === "number" && Number.isFinite(m.hz) ? Math.max(0, m.hz) : 0;
    const rateMoved = feeds.lfo === null || Math.abs(hz - feeds.lfo.hz) > 1e-6;
    feeds.lfo = { phase: m.phase, hz, at: t };
    if (fresh || feeds.sweep === null) feeds.sweep = { start: t, phase: m.phase };
    if (fresh || rateMoved) lfoRestarted();
    moved("lfo");
  });

  JIX.onEvent(EVENT.envelopes, (m) => {
    if (!m || !Array.isArray(m.voices)) return;
    feeds.env = {
      voices: m.voices.filter((v) => v && typeof v.e === "number" && Number.isFinite(v.e)),
      attack: Math.max(0, num(m.attack)),
      decay: Math.max(0.001, typeof m.decay === "number" && Number.isFinite(m.decay) ? m.decay : 0.001),
      at: now(),
    };
    moved("envelopes");
  });
}

// A voice's filter envelope dt seconds after its message. Released notes keep moving: the
// filter envelope does not follow the key.
export function envNow(voice, dt) {
  const env = feeds.env;
  let e = clamp01(voice.e);
  let rising = voice.rising === true;
  if (rising && env.attack > 0) {
    const toTop = (1 - e) * env.attack;
    if (dt < toTop) return { e: e + dt / env.attack, rising: true };
    dt -= toTop;
    e = 1;
    rising = false;
  }
  return { e: Math.max(0, e - dt / env.decay), rising: false };
}

// The LFO's phase at time t, moved on from its last message for at most the stale time.
export const livePhase = (t) => feeds.lfo.phase + (feeds.lfo.hz * clamp(t - feeds.lfo.at, 0, LFO_STALE_MS)) / 1000;
