// Screenshots of the display in every view on a small patch folder, for a person to look at
// (run by hand, not a test): node tests/page/display-shots.mjs <tovra42_pagehost> <folder>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { withDisplay, automate, showView, VIEWS, emit } from "./display-helpers.mjs";

const out = process.argv[3] || "display-shots";
mkdirSync(out, { recursive: true });
await withDisplay({ patches: { Alpha: 96000, Beta: 48000 } }, async (page, session) => {
  // prettier-ignore
  await automate(session, {
    cutoff: 1000, resonance: 0.3, filter_env: 2, filter_attack: 100, filter_decay: 500, lfo_depth: 1, lfo_rate: 2,
    attack: 100, release: 1000, delay_time: 250, delay_feedback: 50, rev_predelay: 20, rev_decay: 2.5, rev_lowcut: 200,
    start_a: 50, xfade_b: 20,
  });
  await emit(page, "tovra_playheads", { t: 0, heads: [{ layer: 0, slot: 0, frame: 50000, level: 0.8, speed: 0 }] });
  for (const view of VIEWS) {
    await showView(page, view);
    await page.waitForTimeout(150);
    await page.locator("#disp").screenshot({ path: join(out, `display-${view}.png`) });
  }
  await page.screenshot({ path: join(out, "window.png") });
});
