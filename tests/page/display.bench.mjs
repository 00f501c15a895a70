// Benchmark, run by hand (not a test): the display's static redraw of each view and the live
// layer's frame, in headless Chromium against the real native side, timed with the Performance
// API around each animation-frame callback.
//   node tests/page/display.bench.mjs <tovra42_pagehost>
// Goals: a static redraw within 4 ms; the live layer with 24 heads well inside a 60 Hz frame.
import { withDisplay, automate, showView, emit, VIEWS } from "./display-helpers.mjs";

const RUNS = 40;
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
};
const ms = (v) => v.toFixed(2) + " ms";

await withDisplay({}, async (page, session) => {
  // Only the display moves: the letters' flow would share the frames.
  await page.emulateMedia({ reducedMotion: "reduce" });
  await automate(session, { filter_env: 2, lfo_depth: 1, cutoff: 2000, resonance: 0.4, delay_feedback: 60 });
  // Every animation-frame callback timed from here on.
  await page.evaluate(() => {
    window.__frames = [];
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) =>
      raf((t) => {
        const start = performance.now();
        fn(t);
        window.__frames.push({ at: t, took: performance.now() - start });
      });
  });
  const outline = await page.evaluate(() => JIX.call("tovra_get_outline", 0));

  console.log("static redraw, the longest frame callback after each request (%d runs)", RUNS);
  for (const view of VIEWS) {
    await showView(page, view);
    await page.waitForTimeout(100);
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      await page.evaluate(() => (window.__frames = []));
      // A fresh outline asks for one redraw of whatever view is shown.
      await emit(page, "tovra_outline", outline);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      runs.push(Math.max(...(await page.evaluate(() => window.__frames.map((f) => f.took)))));
    }
    const s = stats(runs);
    console.log(`  ${view.padEnd(7)} median ${ms(s.median)}  p95 ${ms(s.p95)}  max ${ms(s.max)}`);
  }

  // The live layer: 24 heads on layer a, 24 voices on the filter envelope, for 2 s each.
  const heads = Array.from({ length: 24 }, (_, i) => ({ layer: 0, slot: outline.slot, frame: 20000 * i, level: 0.5, speed: 48000 }));
  const voices = Array.from({ length: 24 }, (_, i) => ({ voice: i, note: 48 + i, e: i / 24, rising: i % 2 === 0 }));
  console.log("live layer frame, 2 s each");
  for (const [view, name, payload] of [
    ["a", "tovra_playheads", { t: 0, heads }],
    ["fenv", "tovra_envelopes", { t: 0, attack: 0.5, decay: 5, amount: 2, voices }],
  ]) {
    await showView(page, view);
    await page.waitForTimeout(100);
    await page.evaluate(() => (window.__frames = []));
    const start = Date.now();
    // The editor's pace: a message every 33 ms.
    while (Date.now() - start < 2000) {
      await emit(page, name, payload);
      await page.waitForTimeout(33);
    }
    const frames = await page.evaluate(() => window.__frames);
    const took = stats(frames.map((f) => f.took));
    const gaps = frames.slice(1).map((f, i) => f.at - frames[i].at);
    const fps = 1000 / (gaps.reduce((a, b) => a + b, 0) / gaps.length);
    console.log(
      `  ${view.padEnd(7)} ${frames.length} frames, ${fps.toFixed(1)} a second; callback median ${ms(took.median)}  p95 ${ms(took.p95)}  max ${ms(took.max)}; longest gap ${ms(Math.max(...gaps))}`
    );
  }
});
