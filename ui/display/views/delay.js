// The delay: the dry signal and its echoes over four seconds (two bars when synced), each echo's
// highs that the tone takes away dithered.
import { fmt } from "../../page/formats.js";
import { scaled, choices } from "../../page/state.js";
import { DW, DH, X0, PW, MID, clamp } from "../geometry.js";
import { label, tick } from "../labels.js";
import { choiceIndex, choiceText, isOn } from "../reads.js";

// Quarter notes of the delay's 14 divisions, in choice order.
const DIVBEATS = [0.125, 1 / 6, 0.25, 0.375, 1 / 3, 0.5, 0.75, 2 / 3, 1, 1.5, 4 / 3, 2, 3, 4];
// 120 bpm until the plug-in says otherwise.
const BEAT_MS = 500;
const DELAY_SPAN_MS = 4000;

function draw(d, c) {
  const mix = scaled("delay_mix") / 100;
  const fb = scaled("delay_feedback") / 100;
  const tone = scaled("delay_tone") || 20000;
  const synced = isOn(choices.sync);
  const division = clamp(choiceIndex(choices.division), 0, DIVBEATS.length - 1);
  const echo = Math.max(10, synced ? DIVBEATS[division] * BEAT_MS : scaled("delay_time"));
  const x = (ms) => X0 + (ms / DELAY_SPAN_MS) * PW;

  d.colour(c.signal, 0.35);
  const grid = synced ? 500 : 250;
  const solid = synced ? 2000 : 1000;
  for (let t = 0; t <= DELAY_SPAN_MS; t += grid) {
    const gx = Math.min(Math.round(x(t)), DW - 1);
    if (t % solid === 0) d.R(gx, 0, 1, DH);
    else d.vdots(gx, 0, DH);
  }
  d.colour(c.signal);
  d.R(X0, MID, PW, 1);

  // Solid for what passes, a 50 % checker for the highs that the tone takes away.
  const bar = (bx, h, lost) => {
    const whole = Math.round(h);
    const kept = Math.round(h * (1 - lost));
    d.R(bx, MID - kept, 10, kept);
    d.R(bx, MID + 1, 10, kept);
    d.checker(bx, MID - whole, 10, whole - kept);
    d.checker(bx, MID + 1 + kept, 10, whole - kept);
  };
  bar(X0, (1 - mix) * 56, 0);
  for (let n = 1; n <= 63; n++) {
    const level = mix * Math.pow(fb, n - 1);
    const bx = x(n * echo) - 5;
    if (bx + 10 > DW || level < 0.01) break;
    bar(Math.round(bx), level * 56, Math.min(0.85, 1 - Math.pow(tone / 20000, 0.25 * n)));
  }

  label(4, 16, "L", { keepCase: true });
  label(4, 96, "R", { keepCase: true });
  if (synced) {
    tick(X0, "bar 1", "left");
    tick(x(2000), "bar 2");
    tick(DW, "bar 3", "right");
  } else {
    tick(X0, "0", "left");
    for (const s of [1, 2, 3]) tick(x(s * 1000), s + " s");
    tick(DW, "4 s", "right");
  }

  return (
    (synced ? choiceText(choices.division) + " at 120 bpm" : fmt.time(echo)) +
    " · feedback " +
    fmt.pct0(fb * 100) +
    " · tone " +
    fmt.hz(tone) +
    " · mix " +
    fmt.pct0(mix * 100)
  );
}

export default { id: "delay", panel: "fx", draw };
