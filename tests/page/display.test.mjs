// The display against the real processor and editor: each view's reading, the stepped ranges,
// the layer views on a written patch folder, the live layer moved on by the page's own clock, the
// handle drags with their undo steps, and the static drawing read back pixel by pixel.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { until, frames } from "./harness.mjs";
// prettier-ignore
import {
  withDisplay, automate, showView, readingIs, emit, kitState, undo, scaled, pixels, litColumns, themeColours,
  sameColour, litColumnsOf, drawn, STATIC, LIVE,
} from "./display-helpers.mjs";

const DW = 584;
const peaks = Array.from({ length: 64 }, (_, i) => (i % 2 ? -0.5 : 0.5));

// Shared by the reading tables: Alpha is 2 s and Beta 1 s at 48 kHz; layer a plays Alpha, b Beta.
const PATCHES = { Alpha: 96000, Beta: 48000 };
// prettier-ignore
const COMMON = {
  start_a: 50, xfade_b: 20, cutoff: 1000, resonance: 0.25, filter_attack: 100, filter_decay: 500, lfo_rate: 2,
  lfo_shape: 1, attack: 100, release: 1000, delay_time: 250, delay_feedback: 50, delay_tone: 6000, delay_mix: 30,
  rev_size: 50, rev_predelay: 20, rev_decay: 2.5, rev_damping: 0.5, rev_lowcut: 200, rev_mix: 50,
};

// Readings worked out by hand from each view's rule. Loops: Alpha 20 % to 95 % of 2 s is 0.40 to
// 1.90 s with a crossfade of 10 % of half the loop (3600 frames, 75 ms); Beta's 20 % crossfade of
// its 0.75 s loop is also 75 ms.
const READINGS = [
  {
    what: "free, no sweep, lfo bracket",
    values: { ...COMMON, slope: 0, filter_env: 0, lfo_depth: 1, lfo_sync: 0, delay_sync: 0 },
    views: {
      a: "layer a · alpha · loop 0.40 - 1.90 s · xfade 75 ms · start 50.0 %",
      b: "layer b · beta · loop 0.20 - 0.95 s · xfade 75 ms · start 0.0 %",
      filter: "1.00 khz, no sweep · lfo 1.00 oct at 2.00 hz · 12 db/oct",
      fenv: "amount 0: no sweep · attack 100 ms · decay 500 ms",
      flfo: "depth 1.00 oct · rate 2.00 hz (500 ms) · triangle",
      amp: "attack 100 ms · held while the key is down · release 1.00 s to -90 db",
      delay: "250 ms · feedback 50 % · tone 6.00 khz · mix 30 %",
      reverb: "size 50.0 · predelay 20 ms · decay 2.50 s · damping 0.50 · lowcut 200 hz",
    },
  },
  {
    // 2 octaves up from 1 kHz; the LFO's 1/4 at the editor's 2 Hz; the delay's 1/8 at 120 bpm.
    what: "sweep, synced",
    values: { ...COMMON, slope: 1, filter_env: 2, lfo_depth: 0, lfo_sync: 1, lfo_div: 5, delay_sync: 1, delay_div: 5 },
    lfo: { t: 0, phase: 0, value: 0, hz: 2 },
    views: {
      filter: "4.00 khz to 1.00 khz in 500 ms · 24 db/oct · res 0.25",
      fenv: "amount +2.00 oct (4.00 khz) · attack 100 ms · decay 500 ms",
      flfo: "depth 0: no movement · 1/4 (500 ms) · triangle",
      delay: "1/8 at 120 bpm · feedback 50 % · tone 6.00 khz · mix 30 %",
    },
  },
];

describe("views", () => {
  for (const { what, values, lfo, views } of READINGS) {
    it(`every view reads as its rule says: ${what}`, async () => {
      await withDisplay({ patches: PATCHES }, async (page, session) => {
        await automate(session, values);
        if (lfo) await emit(page, "tovra_lfo", lfo);
        for (const [view, reading] of Object.entries(views)) {
          await showView(page, view);
          await readingIs(page, reading, view);
        }
      });
    });
  }

  it("the env view's time span steps: grows at once, shrinks only below a third", async () => {
    // [filter_decay ms, span]: with no attack the view needs 1.1 x the decay.
    // [filter_decay ms, its text, span]
    const STEPS = [
      [400, "400 ms", "1 s"], // 0.44 s
      [500, "500 ms", "1 s"], // 0.55 s
      [2000, "2.00 s", "5 s"], // 2.2 s: grows at once
      [1600, "1.60 s", "5 s"], // 1.76 s is not below 5 / 3
      [1400, "1.40 s", "2 s"], // 1.54 s is
    ];
    await withDisplay({}, async (page, session) => {
      await automate(session, { cutoff: 1000, filter_attack: 0, filter_env: 1 });
      await showView(page, "fenv");
      for (const [decay, text, span] of STEPS) {
        await automate(session, { filter_decay: decay });
        await readingIs(page, `amount +1.00 oct (2.00 khz) · attack 0 ms · decay ${text}`, `decay ${decay}`);
        assert.equal(await page.locator("#vax > span").last().textContent(), span, `span at decay ${decay}`);
      }
    });
  });
});

describe("layer views", () => {
  it('layer b without a patch shows "no patch", and a press where its flags would be starts no drag', async () => {
    await withDisplay({ patches: { Alpha: 96000 } }, async (page) => {
      await showView(page, "b");
      await readingIs(page, "layer b · no patch");
      assert.equal(await page.locator("#vlab").textContent(), "no patch");
      const plot = await page.locator("#plot").boundingBox();
      // The loop start flag's place at 20 %, and the start marker's.
      for (const [x, y] of [
        [123, 115],
        [5, 4],
      ]) {
        await page.mouse.move(plot.x + x, plot.y + y);
        await page.mouse.down();
        await page.mouse.move(plot.x + x + 40, plot.y + y);
        await page.mouse.up();
      }
      assert.equal((await kitState(page)).canUndo, false);
      assert.equal(await scaled(page, "loop_start_b"), 20);
    });
  });

  it("an outline without frames is scaled by its loop end", async () => {
    await withDisplay({}, async (page) => {
      const outline = { layer: 0, slot: 0, name: "tone", loopStart: 9600, loopEnd: 48000, crossfade: 0, fileRate: 48000, peaks };
      const head = { t: 0, heads: [{ layer: 0, slot: 0, frame: 24000, level: 1, speed: 0 }] };
      // [frames, the time axis' end, the head's column]
      for (const [frames, end, x] of [
        [96000, "2.00 s", 146],
        [undefined, "1.00 s", 292],
      ]) {
        await emit(page, "tovra_outline", frames === undefined ? outline : { ...outline, frames });
        await emit(page, "tovra_playheads", head);
        await page.waitForFunction((end) => document.querySelector("#vax > span:last-child")?.textContent === end, end);
        await drawn(page);
        assert.deepEqual(litColumns(await pixels(page, LIVE), 0), [x, x + 1], `frames ${frames}`);
      }
    });
  });
});

// Steps the page's clock 1 ms at a time and reports each new drawing of the live layer's top
// row, with the page time at which it was made (fake timers fire at their due time).
async function drawings(page, ms, read = (xs) => xs) {
  const seen = [];
  let last = JSON.stringify(read(await litColumnsOf(page, LIVE, 0)));
  for (let i = 0; i < ms; i++) {
    await page.clock.runFor(1);
    const [now, xs] = await Promise.all([page.evaluate(() => performance.now()), litColumnsOf(page, LIVE, 0)]);
    const value = JSON.stringify(read(xs));
    if (value !== last) seen.push({ now, value: JSON.parse(value) });
    last = value;
  }
  return seen;
}

// The extent of each tick label on the axis, left to right, in page pixels.
const tickBoxes = (page) =>
  page.$$eval("#vax > span", (spans) =>
    spans
      .map((span) => {
        const r = span.getBoundingClientRect();
        return { text: span.textContent, left: r.left, right: r.right };
      })
      .sort((a, b) => a.left - b.left)
  );

describe("the sample's time axis", () => {
  // [what, seconds, the ticks before the duration at the right edge, where the rule fixes them]
  const LENGTHS = [
    ["11.9 s", 11.9, ["0 s", "1 s", "2 s", "3 s", "4 s", "5 s", "6 s", "7 s", "8 s", "9 s", "10 s", "11 s"]],
    ["61 s", 61],
    ["5-minute", 300],
    ["2-hour", 7200],
    ["10^15-frame", 1e15 / 48000],
  ];
  for (const [name, seconds, expected] of LENGTHS) {
    it(`labels a ${name} sample without one label running into another`, async () => {
      await withDisplay({}, async (page) => {
        const axis = await page.locator("#vax").boundingBox();
        const frames = Math.round(seconds * 48000);
        const end = (frames / 48000).toFixed(2) + " s";
        await emit(page, "tovra_outline", {
          layer: 0,
          slot: 0,
          name: "long",
          loopStart: 0,
          loopEnd: frames,
          crossfade: 0,
          frames,
          fileRate: 48000,
          peaks,
        });
        // A page stuck drawing ticks never gets here.
        await page.waitForFunction((end) => document.querySelector("#vax > span:last-child")?.textContent === end, end);
        const boxes = await tickBoxes(page);
        const what = boxes.map((b) => b.text).join(", ");
        if (expected)
          assert.deepEqual(
            boxes.map((b) => b.text),
            [...expected, end],
            what
          );
        assert.ok(boxes.length >= 3 && boxes.length <= 25, what);
        assert.ok(boxes[0].left >= axis.x - 0.5 && boxes[boxes.length - 1].right <= axis.x + axis.width + 0.5, what);
        for (let i = 1; i < boxes.length; i++)
          assert.ok(boxes[i].left >= boxes[i - 1].right + 2, `${boxes[i - 1].text} runs into ${boxes[i].text}: ${what}`);
        // Round steps: every tick after the first is the same multiple of 1, 2 or 5 times a power of ten.
        const values = boxes.slice(0, -1).map((b) => Number(b.text.replace(" s", "")));
        const step = values[1] - values[0];
        assert.ok([1, 2, 5].includes(Math.round(step / 10 ** Math.floor(Math.log10(step) + 1e-9))), what);
        values.forEach((v, k) => assert.ok(Math.abs(v - k * step) <= 1e-6 * step * k, what));
      });
    });
  }
});

describe("live layer", () => {
  it("a head wrapped into the loop is drawn where the loop puts it; heads of the other layer or slot are not", async () => {
    await withDisplay({ clock: true }, async (page) => {
      await emit(page, "tovra_outline", {
        layer: 0,
        slot: 0,
        name: "tone",
        loopStart: 1000,
        loopEnd: 2000,
        crossfade: 0,
        frames: 48000,
        fileRate: 48000,
        peaks,
      });
      await page.clock.runFor(50);
      const t0 = await page.evaluate(() => performance.now());
      await emit(page, "tovra_playheads", {
        t: 0,
        heads: [
          { layer: 0, slot: 0, frame: 1900, level: 1, speed: 48000 },
          { layer: 1, slot: 0, frame: 30000, level: 1, speed: 0 },
          { layer: 0, slot: 3, frame: 40000, level: 1, speed: 0 },
        ],
      });
      const seen = await drawings(page, 80);
      assert.ok(seen.length >= 3, `only ${seen.length} drawings in 80 ms`);
      for (const { now, value } of seen) {
        const dt = (now - t0) / 1000;
        const moved = 1900 + 48000 * dt;
        const position = moved >= 2000 ? 1000 + ((moved - 1000) % 1000) : moved;
        const x = Math.round((position / 48000) * DW);
        assert.deepEqual(value, [x, x + 1], `after ${(dt * 1000).toFixed(0)} ms`);
      }
    });
  });

  it("the LFO dot moves on for at most 100 ms after the last message; after a longer pause the sweep restarts at the left edge", async () => {
    await withDisplay({ clock: true }, async (page, session) => {
      await automate(session, { lfo_depth: 1 });
      // The editor sends the LFO's position once when its view comes up; on a loaded machine that
      // message may come at any time, so it is waited for before the test's own messages.
      await page.evaluate(() => {
        window.__editorLfo = 0;
        window.__JUCE__.backend.addEventListener("tovra_lfo", () => window.__editorLfo++);
      });
      await showView(page, "flfo");
      await until(page, () => window.__editorLfo > 0);
      await page.clock.runFor(300); // the editor's message is long stale
      const dotColumn = (xs) => xs[0] ?? null;

      // 1 Hz: two cycles fill a 2 s span, 280 design pixels a second.
      const t0 = await page.evaluate(() => performance.now());
      await emit(page, "tovra_lfo", { t: 0, phase: 0.25, value: 0, hz: 1 });
      const seen = await drawings(page, 160, dotColumn);
      const last = seen[seen.length - 1];
      assert.ok(seen.length >= 4, "the dot moved");
      assert.ok(last.now - t0 <= 100 + 17, `still moving ${last.now - t0} ms after the message`);
      assert.equal(last.value, Math.round(24 + (0.1 / 2) * 560), "it stops where 100 ms put it");
      for (const { now, value } of seen) {
        const elapsed = Math.min(now - t0, 100) / 1000;
        assert.equal(value, Math.round(24 + (elapsed / 2) * 560), `at ${now - t0} ms`);
      }

      // A message after the pause starts a new sweep from the left edge, timed from its arrival.
      const t1 = await page.evaluate(() => performance.now());
      await emit(page, "tovra_lfo", { t: 400, phase: 0.5, value: 0, hz: 1 });
      const again = await drawings(page, 40, dotColumn);
      assert.ok(again.length >= 2, "the dot moved again");
      for (const { now, value } of again) assert.equal(value, Math.round(24 + ((now - t1) / 1000 / 2) * 560), `at ${now - t1} ms`);
    });
  });
});

// Before the page's scripts: counts of the live layer's frames (each draws on a fresh look at its
// canvas) and of its canvas writes, and a frame counter of the screen's own; once the page runs,
// of the editor's feeds as they reach it (countFeeds).
const liveCounters = () => {
  const counts = { feeds: {}, frames: 0, writes: 0, screen: 0 };
  window.__live = counts;
  window.__resetLive = () => {
    counts.feeds = {};
    counts.frames = counts.writes = counts.screen = 0;
  };
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (...args) {
    if (this.id === "phc") counts.frames++;
    return getContext.apply(this, args);
  };
  for (const name of ["clearRect", "fill", "fillRect", "stroke", "putImageData", "drawImage"]) {
    const write = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      if (this.canvas.id === "phc") counts.writes++;
      return write.apply(this, args);
    };
  }
  requestAnimationFrame(function screen() {
    counts.screen++;
    requestAnimationFrame(screen);
  });
};

const countFeeds = (page) =>
  page.evaluate(() => {
    window.__lastFeed = {};
    for (const id of ["tovra_playheads", "tovra_lfo", "tovra_envelopes"])
      window.__JUCE__.backend.addEventListener(id, (payload) => {
        window.__live.feeds[id] = (window.__live.feeds[id] || 0) + 1;
        window.__lastFeed[id] = payload;
      });
  });

describe("live layer while the host's audio runs", () => {
  // What the live layer does over a window of the page's real time, counted from its start.
  const windowOf = async (page, ms) => {
    await page.evaluate(() => window.__resetLive());
    await page.waitForTimeout(ms);
    return page.evaluate(() => ({ ...window.__live, feeds: { ...window.__live.feeds } }));
  };
  // Nothing sounds and the editor has said so (its last heads and voices are none), every feed it
  // sent before now has come, and the live layer has drawn what they asked for: a loaded machine
  // may take any time over each.
  const quiet = async (page) => {
    await until(page, () => {
      const { tovra_playheads: heads, tovra_envelopes: envelopes } = window.__lastFeed;
      return !heads?.heads.length && !envelopes?.voices.length;
    });
    await kitState(page);
    await frames(page, 2);
  };

  it("with no voice nothing reaches a view that doesn't draw it and nothing is drawn; with a note held the heads move every frame", async () => {
    await withDisplay({ init: liveCounters }, async (page, session) => {
      await countFeeds(page);
      await automate(session, { attack: 0, release: 10, lfo_depth: 1 });
      session.host.stdin.write(JSON.stringify({ audio: true }) + "\n");

      // The LFO runs free: its view has its messages and moves its dot.
      await showView(page, "flfo");
      await until(page, () => window.__live.feeds.tovra_lfo > 0 && window.__live.writes > 0);

      // [view, note held before the window]: no voice sounds in the window.
      for (const [view, noteBefore] of [
        ["a", false],
        ["fenv", false],
        ["filter", true],
        ["a", true],
      ]) {
        await showView(page, view);
        if (noteBefore) {
          session.host.stdin.write(JSON.stringify({ note: 60, on: true }) + "\n");
          await until(page, () => (window.__live.feeds.tovra_playheads || 0) > 2);
          session.host.stdin.write(JSON.stringify({ note: 60, on: false }) + "\n");
        }
        await quiet(page);
        const seen = await windowOf(page, 2000);
        assert.deepEqual(seen.feeds, {}, `${view}: the feeds that reached the page over 2 s`);
        assert.equal(seen.frames, 0, `${view}: the live layer's frames over 2 s`);
        assert.equal(seen.writes, 0, `${view}: the live canvas's writes over 2 s`);
      }

      // A note held: its head moves on every frame of the screen.
      session.host.stdin.write(JSON.stringify({ note: 60, on: true }) + "\n");
      await until(page, () => window.__live.writes > 0);
      const held = await windowOf(page, 1000);
      assert.ok(held.screen >= 10, `${held.screen} screen frames in 1 s`);
      assert.ok(held.frames >= held.screen - 1, `the heads drawn in ${held.frames} of ${held.screen} frames`);
      assert.ok(held.writes >= held.frames, `${held.writes} writes in ${held.frames} frames`);
      assert.ok((await litColumnsOf(page, LIVE, 60)).length > 0, "the head is on the live layer");
      session.host.stdin.write(JSON.stringify({ note: 60, on: false }) + "\n");
    });
  });
});

describe("handle drags", () => {
  // Alpha: 2 s at 48 kHz, so 20 ms is 1 % of it. The loop start flag sits 6 right of the loop's
  // left edge (20 % of 584, 117) and 5 above the bottom.
  const FLAG = { x: 123, y: 115 };

  async function dragFrom(page, from, moves) {
    const plot = await page.locator("#plot").boundingBox();
    await page.mouse.move(plot.x + from.x, plot.y + from.y);
    await page.mouse.down();
    for (const move of moves) {
      if (move.shift === true) await page.keyboard.down("Shift");
      if (move.shift === false) await page.keyboard.up("Shift");
      if (move.dx !== undefined)
        for (let k = 1; k <= 5; k++) await page.mouse.move(plot.x + move.from + (move.dx * k) / 5, plot.y + from.y);
    }
    await page.mouse.up();
    await page.keyboard.up("Shift");
    await kitState(page);
  }

  const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 2e-3, `${what}: ${actual}, expected ${expected}`);

  // [what, moves, loop start afterwards]: 60 design pixels are 60 / 584 of the whole range.
  // prettier-ignore
  const DRAGS = [
    ["60 pixels", [{ from: 123, dx: 60 }], 20 + (60 / 584) * 100],
    ["60 pixels with Shift", [{ shift: true }, { from: 123, dx: 60 }], 20 + (60 / 584) * 100 / 6],
    ["30 plain, then Shift and 30 more", [{ from: 123, dx: 30 }, { shift: true }, { from: 153, dx: 30 }], 20 + (30 / 584) * 100 + (30 / 584) * 100 / 6],
    ["30 with Shift, then let go and 30 more", [{ shift: true }, { from: 123, dx: 30 }, { shift: false }, { from: 153, dx: 30 }], 20 + (30 / 584) * 100 / 6 + (30 / 584) * 100],
    ["past the loop end", [{ from: 123, dx: 500 }], 95 - 1],
  ];
  for (const [what, moves, expected] of DRAGS) {
    it(`dragging the loop start flag ${what} moves it as far as its rule says, as one undo step`, async () => {
      await withDisplay({ patches: { Alpha: 96000 } }, async (page) => {
        await readingIs(page, "layer a · alpha · loop 0.40 - 1.90 s · xfade 75 ms · start 0.0 %");
        await dragFrom(page, FLAG, moves);
        near(await scaled(page, "loop_start_a"), expected, what);
        assert.equal(await scaled(page, "loop_end_a"), 95);
        const state = await undo(page);
        await kitState(page);
        assert.equal(await scaled(page, "loop_start_a"), 20, "one undo takes it back");
        assert.equal(state.canUndo, false, "the drag left more than one undo step");
      });
    });
  }

  it("a drag whose pointer capture is lost ends there, as one closed undo step", async () => {
    await withDisplay({ patches: { Alpha: 96000 } }, async (page) => {
      await readingIs(page, "layer a · alpha · loop 0.40 - 1.90 s · xfade 75 ms · start 0.0 %");
      await page.evaluate(() => document.getElementById("plot").addEventListener("pointerdown", (e) => (window.__pointer = e.pointerId)));
      const plot = await page.locator("#plot").boundingBox();
      await page.mouse.move(plot.x + FLAG.x, plot.y + FLAG.y);
      await page.mouse.down();
      for (let k = 1; k <= 5; k++) await page.mouse.move(plot.x + FLAG.x + 12 * k, plot.y + FLAG.y);
      await kitState(page);
      const moved = await scaled(page, "loop_start_a");
      near(moved, 20 + (60 / 584) * 100, "the drag before the capture is lost");
      // The browser takes the capture away (a window switch, say) while the button is still down.
      await page.evaluate(() => document.getElementById("plot").releasePointerCapture(window.__pointer));
      for (let k = 1; k <= 5; k++) await page.mouse.move(plot.x + FLAG.x + 60 + 12 * k, plot.y + FLAG.y);
      const state = await kitState(page);
      assert.equal(await scaled(page, "loop_start_a"), moved, "the flag no longer follows the pointer");
      assert.equal(state.canUndo, true, "the gesture was closed");
      await page.mouse.up();
      await undo(page);
      const after = await kitState(page);
      assert.equal(await scaled(page, "loop_start_a"), 20, "one undo takes the drag back");
      assert.equal(after.canUndo, false);
    });
  });

  it("a press on no handle starts no gesture", async () => {
    await withDisplay({ patches: { Alpha: 96000 } }, async (page) => {
      await readingIs(page, "layer a · alpha · loop 0.40 - 1.90 s · xfade 75 ms · start 0.0 %");
      await dragFrom(page, { x: 300, y: 30 }, [{ from: 300, dx: 80 }]);
      assert.equal((await kitState(page)).canUndo, false);
      for (const id of ["loop_start_a", "loop_end_a", "start_a"])
        assert.equal(await scaled(page, id), { loop_start_a: 20, loop_end_a: 95, start_a: 0 }[id]);
    });
  });

  it("the amp view's time scale holds while the release point is dragged and refits on release", async () => {
    await withDisplay({}, async (page, session) => {
      await automate(session, { attack: 100, release: 1000 });
      await showView(page, "amp");
      await readingIs(page, "attack 100 ms · held while the key is down · release 1.00 s to -90 db");
      const colours = await themeColours(page);
      const plot = await page.locator("#plot").boundingBox();
      // 464 pixels for 1.1 s: the attack point at 24 + 42.18, the release point at the edge less 4.
      const attackSquareAt = async (x) => sameColour((await pixels(page, STATIC)).at(x, 1), colours.signal);
      assert.ok(await attackSquareAt(63), "the attack point before the drag");
      await page.mouse.move(plot.x + 580, plot.y + 116);
      await page.mouse.down();
      for (let k = 1; k <= 5; k++) await page.mouse.move(plot.x + 580 - 40 * k, plot.y + 116);
      await drawn(page);
      // At the held scale the release runs from the held point (162.18) to the pointer at 380.
      near((await scaled(page, "release")) / 1000, (380 - 162.18) / (464 / 1.1), "release");
      assert.ok(await attackSquareAt(63), "the attack point stays while the scale is held");
      const during = (await pixels(page, STATIC)).at(380 + 0, 116);
      assert.ok(sameColour(during, colours.selected), "the dragged point's centre is filled");
      await page.mouse.up();
      await kitState(page);
      await drawn(page);
      // Refitted to 0.1 + 0.526 s: the attack point moves right to 24 + 74.1.
      assert.ok(!(await attackSquareAt(63)), "the scale refits on release");
      assert.ok(await attackSquareAt(96), "the attack point at its refitted place");
    });
  });
});

describe("static drawing, pixel by pixel", () => {
  it("filter: the response through its cutoff at -3 db, the flat pass band at 0 db, the lfo bracket's ends", async () => {
    await withDisplay({}, async (page, session) => {
      await automate(session, { cutoff: 1000, resonance: 0, slope: 0, filter_env: 0, lfo_depth: 1 });
      await showView(page, "filter");
      await readingIs(page, "1.00 khz, no sweep · lfo 1.00 oct at 0.25 hz · 12 db/oct");
      const { signal } = await themeColours(page);
      const image = await pixels(page, STATIC);
      // x of f: 24 + ln(f / 20) / ln(1000) x 560; y of dB: (12 - dB) x 2.5. At 998 Hz a
      // 2-pole at 1 kHz is 3 db down: y 37.5. At 21.5 Hz it passes at 0 db: y 30.
      assert.ok(sameColour(image.at(341, 37), signal), "the response at its cutoff");
      assert.ok(sameColour(image.at(30, 29), signal) && sameColour(image.at(30, 30), signal), "the pass band");
      assert.equal(image.at(30, 33)[3], 0, "nothing under the pass band");
      // Depth 1 octave: 707 Hz to 1414 Hz, x 313.05 and 369.24; ends 2 wide, 7 high from y 1.
      for (const [x, y] of [
        [313, 1],
        [314, 7],
        [367, 1],
        [368, 7],
      ])
        assert.ok(sameColour(image.at(x, y), signal), `bracket end at ${x}, ${y}`);
      for (const [x, y] of [
        [313, 0],
        [313, 8],
        [312, 4],
        [369, 4],
      ])
        assert.ok(!sameColour(image.at(x, y), signal), `beside the bracket at ${x}, ${y}`);
    });
  });

  it("amp: the point squares where the envelope's geometry puts them, hollow while not dragged", async () => {
    await withDisplay({}, async (page, session) => {
      await automate(session, { attack: 100, release: 1000 });
      await showView(page, "amp");
      await readingIs(page, "attack 100 ms · held while the key is down · release 1.00 s to -90 db");
      const { signal, screen } = await themeColours(page);
      const image = await pixels(page, STATIC);
      // 464 / 1.1 pixels a second: attack at 66.18, held from 162.18, release at the edge less 4.
      const SQUARES = [
        [66.18, 4],
        [162.18, 4],
        [580, 116],
        [28, 116],
      ];
      for (const [cx, cy] of SQUARES) {
        const x0 = Math.round(cx - 4);
        const y0 = Math.round(cy - 4);
        for (const [dx, dy] of [
          [0, 0],
          [7, 0],
          [0, 7],
          [7, 7],
        ])
          assert.ok(sameColour(image.at(x0 + dx, y0 + dy), signal), `corner of the square at ${cx}`);
        assert.ok(sameColour(image.at(Math.round(cx - 2) + 1, y0 + 3), screen), `hollow centre of the square at ${cx}`);
      }
    });
  });

  it('reverb: the "predelay" label sits on the screen colour, never on the map\'s dither', async () => {
    await withDisplay({}, async (page, session) => {
      // A low cut at 20 Hz fills the map down to its bottom row, where the label is.
      await automate(session, { rev_size: 50, rev_predelay: 20, rev_decay: 2.5, rev_damping: 0.5, rev_lowcut: 20, rev_mix: 50 });
      await showView(page, "reverb");
      await readingIs(page, "size 50.0 · predelay 20 ms · decay 2.50 s · damping 0.50 · lowcut 20 hz");
      const { signal, screen } = await themeColours(page);
      const label = page.locator("#vlab > span", { hasText: "predelay" });
      const box = await label.boundingBox();
      const image = await pixels(page, STATIC);
      const plot = await page.locator("#vstat").boundingBox();
      let dither = 0;
      for (let y = Math.ceil(box.y - plot.y); y < Math.floor(box.y - plot.y + box.height); y++)
        for (let x = Math.ceil(box.x - plot.x); x < Math.floor(box.x - plot.x + box.width); x++)
          if (sameColour(image.at(x, y), signal)) dither++;
      assert.ok(dither > 20, `the map is dithered under the label (${dither} cells)`);

      // Without its letters, the label's box shows nothing but the screen colour.
      await label.evaluate((span) => (span.style.color = "transparent"));
      const shot = await page.screenshot({
        clip: { x: Math.ceil(box.x), y: Math.ceil(box.y), width: Math.floor(box.width) - 1, height: Math.floor(box.height) - 1 },
      });
      const seen = await page.evaluate(async (png) => {
        // Decoded from its bytes: the page's policy lets no data address load.
        const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
        const picture = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
        const canvas = document.createElement("canvas");
        canvas.width = picture.width;
        canvas.height = picture.height;
        const g = canvas.getContext("2d");
        g.drawImage(picture, 0, 0);
        const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
        const colours = new Set();
        for (let i = 0; i < data.length; i += 4) colours.add([data[i], data[i + 1], data[i + 2]].join(","));
        return Array.from(colours);
      }, shot.toString("base64"));
      assert.deepEqual(seen, [screen.join(",")]);
    });
  });

  it("the 50 % checkers: the loop block of layer a and the filter envelope's band", async () => {
    await withDisplay({ patches: { Alpha: 96000 } }, async (page, session) => {
      await readingIs(page, "layer a · alpha · loop 0.40 - 1.90 s · xfade 75 ms · start 0.0 %");
      const { selected } = await themeColours(page);
      const on = (p) => sameColour(p, selected);
      // The loop block from x 117 (20 % of 584): cells lit where (x - 117) + y is even.
      let image = await pixels(page, STATIC);
      for (let y = 0; y < 12; y++)
        for (let x = 130; x < 150; x++) assert.equal(on(image.at(x, y)), (x - 117 + y) % 2 === 0, `loop block at ${x}, ${y}`);

      // 2 octaves at once, back in 500 ms: a 1 s span and 2 octaves of height; at x 100 the
      // curve is at 8 + 76 / 280 x 52 = 22.1, and the band runs down to the middle line, lit where
      // (x - 24) + y is even.
      await automate(session, { cutoff: 1000, filter_env: 2, filter_attack: 0, filter_decay: 500 });
      await showView(page, "fenv");
      await readingIs(page, "amount +2.00 oct (4.00 khz) · attack 0 ms · decay 500 ms");
      image = await pixels(page, STATIC);
      for (let y = 30; y < 50; y++) assert.equal(on(image.at(100, y)), (100 - 24 + y) % 2 === 0, `band at 100, ${y}`);
      assert.equal(on(image.at(100, 64)), false, "no band below the middle line");
    });
  });
});
