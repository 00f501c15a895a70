// The display: one static drawing per view on the kit's pattern canvas (the layer's sample, the
// filter's response, the filter envelope, the LFO, the amp envelope, the echoes and the reverb's
// decay map) with its labels, ticks and reading; over it the live layer (playheads, envelope dots,
// the LFO's sweep) and the handle drags. Everything here is in design pixels and converted to
// screen pixels once, at the point of drawing.
function startDisplay(page) {
  "use strict";

  const { $, scaled, fmt, outlines, requestView, choices } = page;

  const DW = 584;
  const DH = 120;
  const X0 = 24; // the y labels live left of this
  const PW = DW - X0;
  const MID = 60;
  const T_STEPS = [1, 2, 5, 10, 20, 30];
  const TICK_EVERY = { 1: 0.2, 2: 0.5, 5: 1, 10: 2, 20: 5, 30: 5 };
  const ENV_OCTAVES = [1, 2, 4, 8];
  const LFO_OCTAVES = [0.5, 1, 2];
  // Quarter notes of the delay's 14 divisions, in choice order.
  const DIVBEATS = [0.125, 1 / 6, 0.25, 0.375, 1 / 3, 0.5, 0.75, 2 / 3, 1, 1.5, 4 / 3, 2, 3, 4];
  const MIN_LOOP_S = 0.02;
  const HIT = 7;
  const LFO_STALE_MS = 100;
  // 120 bpm until the plug-in says otherwise.
  const BEAT_MS = 500;
  const DELAY_SPAN_MS = 4000;
  const REVERB_SPAN_S = 16;
  const BAYER4 = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5];
  const WAVE_COLUMNS = 194;
  const AMP_HOLD = 96;
  // The axis type is monospaced: a label is as wide as its characters (with a little to spare).
  const AXIS_CHAR = 4.4;
  const TICK_GAP = 3;
  const MAX_TICKS = 24;
  const textWidth = (text) => text.length * AXIS_CHAR;

  const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
  const clamp01 = (v) => clamp(v, 0, 1);
  const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const lower = (s) => (s === undefined || s === null ? "" : String(s).toLowerCase());
  const now = () => performance.now();
  const themeColour = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

  // Texts of a choice control, its index and a toggle's state.
  const choiceIndex = (state) => (state ? state.getChoiceIndex() : 0);
  const choiceText = (state) => {
    const list = state && state.properties && Array.isArray(state.properties.choices) ? state.properties.choices : [];
    const i = choiceIndex(state);
    return list[i] === undefined ? "" : String(list[i]);
  };
  const isOn = (state) => !!(state && state.getValue());

  // -------------------------------------------------------------------------------------------
  // State shared with the live layer and the drags

  const geom = { start: null, loop: null, amp: null, fenv: null, flfo: null };
  const env = { s: 1, frozen: false };
  const scope = { envT: null, envY: null, lfoT: null, lfoY: null };
  let drag = null;
  let sweep = null;
  let lfoLive = null;
  let heads = [];
  let headsAt = 0;
  let envLive = { voices: [], attack: 0, decay: 1, at: 0 };
  let phScale = 1;
  let phRunning = false;

  // A range grows at once and shrinks only when what it shows falls under a third of it, so it
  // does not flicker while a knob turns.
  function stepRange(steps, need, cur) {
    let fit = steps[steps.length - 1];
    for (const s of steps)
      if (s >= need - 1e-9) {
        fit = s;
        break;
      }
    if (cur === null || fit > cur) return fit;
    if (need < cur / 3) return fit;
    return cur;
  }

  // -------------------------------------------------------------------------------------------
  // Drawing on a canvas in design pixels. Fills of one colour are gathered into one path: the
  // dithers are thousands of one-pixel cells.

  const patterns = new Map();
  function checkerPattern(g, scale, colour, parity) {
    const key = scale + " " + colour + " " + parity;
    if (!patterns.has(key)) {
      const tile = document.createElement("canvas");
      tile.width = tile.height = 2 * scale;
      const t = tile.getContext("2d");
      t.fillStyle = colour;
      t.fillRect(parity * scale, 0, scale, scale);
      t.fillRect((1 - parity) * scale, scale, scale, scale);
      patterns.set(key, g.createPattern(tile, "repeat"));
    }
    return patterns.get(key);
  }

  function painter(g, scale) {
    const P = (v) => Math.round(v * scale);
    let style = "";
    let alpha = 1;
    let open = false;

    function flush() {
      if (!open) return;
      g.fill();
      open = false;
    }
    const painted = {
      ctx: g,
      P,
      scale,
      colour(c, a = 1) {
        if (c === style && a === alpha) return;
        flush();
        style = c;
        alpha = a;
      },
      R(x, y, w, h) {
        const x0 = P(x);
        const y0 = P(y);
        const x1 = P(x + w);
        const y1 = P(y + h);
        if (x1 <= x0 || y1 <= y0) return;
        if (!open) {
          g.beginPath();
          g.fillStyle = style;
          g.globalAlpha = alpha;
          open = true;
        }
        g.rect(x0, y0, x1 - x0, y1 - y0);
      },
      // Horizontal dots 2 x 1 every 5; upright dots 1 x 2 every 5.
      hdots(x0, x1, y) {
        for (let x = x0; x < x1; x += 5) painted.R(x, y, 2, 1);
      },
      vdots(x, y0, y1) {
        for (let y = y0; y < y1; y += 5) painted.R(x, y, 1, 2);
      },
      // One-pixel cells counted from the box's corner, where i + j is even: 50 %.
      checker(x, y, w, h) {
        painted.checkerRects([[x, y, w, h]], (x + y) & 1);
      },
      // 50 % over whole-pixel rectangles: the cells whose x + y has the given parity. At a
      // whole-number scale a 2 x 2 cell pattern lands on exactly those pixels, in one fill.
      checkerRects(rects, parity) {
        if (Number.isInteger(scale)) {
          flush();
          g.save();
          g.beginPath();
          for (const [x, y, w, h] of rects) if (w > 0 && h > 0) g.rect(x * scale, y * scale, w * scale, h * scale);
          g.clip();
          g.globalAlpha = alpha;
          g.fillStyle = checkerPattern(g, scale, style, parity);
          g.fillRect(0, 0, g.canvas.width, g.canvas.height);
          g.restore();
          return;
        }
        for (const [x, y, w, h] of rects)
          for (let j = 0; j < h; j++) for (let i = (parity + x + y + j) & 1; i < w; i += 2) painted.R(x + i, y + j, 1, 1);
      },
      line(points, options = {}) {
        flush();
        if (points.length < 2) return;
        g.save();
        g.globalAlpha = options.alpha === undefined ? 1 : options.alpha;
        g.strokeStyle = options.colour || style;
        g.lineWidth = (options.width || 2) * scale;
        g.lineJoin = "round";
        g.setLineDash(options.dash ? options.dash.map((d) => d * scale) : []);
        g.beginPath();
        g.moveTo(points[0][0] * scale, points[0][1] * scale);
        for (let k = 1; k < points.length; k++) g.lineTo(points[k][0] * scale, points[k][1] * scale);
        g.stroke();
        g.restore();
      },
      flush,
    };
    return painted;
  }

  // -------------------------------------------------------------------------------------------
  // Labels in vlab, ticks in vax, the reading in capr

  let labels = [];
  let ticks = [];

  function label(x, y, text, options = {}) {
    const span = document.createElement("span");
    span.textContent = text;
    span.style.top = y + "px";
    if (options.right) span.style.right = DW - x + "px";
    else span.style.left = x + "px";
    if (options.keepCase) span.className = "lr";
    if (options.backed) span.classList.add("bk");
    labels.push(span);
  }
  const yLabel = (y, text) => label(20, clamp(y - 4, 0, 112), text, { right: true });

  // align: "left" starts at x, "centre" is centred on x, "right" ends at x.
  function tick(x, text, align = "centre", wide = false) {
    const span = document.createElement("span");
    span.textContent = text;
    if (wide) span.className = "wide";
    if (align === "right") span.style.right = DW - x + "px";
    else span.style.left = x + "px";
    if (align === "centre") span.style.transform = "translateX(-50%)";
    ticks.push(span);
  }

  const seconds = (s) => String(Number(s.toFixed(1)));

  function timeTicks(span, xOf) {
    tick(X0, "0", "left");
    const every = TICK_EVERY[span] || span / 5;
    for (let k = 1; k * every < span - 1e-9; k++) {
      const x = xOf(k * every);
      if (x < DW - 30) tick(x, seconds(k * every) + " s");
    }
    tick(DW, span + " s", "right");
  }

  // The sample's time axis: 1, 2 or 5 s for short samples, else 10 s or the next of 20, 50, 100,
  // 200, ... whose labels clear each other and the duration at the right edge, however long the
  // outline says the sample is.
  function sampleTicks(dur) {
    const end = dur.toFixed(2) + " s";
    if (!(dur > 0) || !Number.isFinite(dur)) return tick(DW, end, "right");
    const endLeft = DW - textWidth(end) - TICK_GAP;
    const placed = (step) => {
      const out = [];
      for (let k = 0; k * step < dur && k <= MAX_TICKS; k++) {
        const x = (k * step / dur) * DW;
        if (x >= DW - 40) break;
        const text = k * step + " s";
        const w = textWidth(text);
        out.push({ x, text, left: k === 0 ? x : x - w / 2, right: k === 0 ? x + w : x + w / 2 });
      }
      return out;
    };
    // A tick that would run into the duration's label is left out; ticks that run into each
    // other take the next step.
    const placedClear = (step) => placed(step).filter((t) => t.right <= endLeft);
    const clear = (list) => list.length <= MAX_TICKS && list.every((t, i) => i === 0 || t.left >= list[i - 1].right + TICK_GAP);
    let step = dur <= 12 ? 1 : dur <= 24 ? 2 : dur <= 60 ? 5 : 10;
    let list = placedClear(step);
    for (let tries = 0; !clear(list) && tries < 64; tries++) {
      const decade = Math.pow(10, Math.floor(Math.log10(step) + 1e-9));
      const mantissa = Math.round(step / decade);
      step = mantissa === 1 ? 2 * decade : mantissa === 2 ? 5 * decade : 10 * decade;
      list = placedClear(step);
    }
    if (!clear(list)) list = list.slice(0, 1);
    list.forEach((t, k) => tick(t.x, t.text, k === 0 ? "left" : "centre"));
    tick(DW, end, "right");
  }

  // -------------------------------------------------------------------------------------------
  // The drawing

  function drawView(g, { width, height, scale }) {
    const colours = {
      signal: themeColour("--plugin-signal"),
      selected: themeColour("--plugin-selected"),
      screen: themeColour("--plugin-screen"),
    };
    g.clearRect(0, 0, width, height);
    const d = painter(g, scale);
    d.colour(colours.signal);
    labels = [];
    ticks = [];
    const v = page.view();
    const reading = (VIEWS[v] || (() => ""))(d, colours, v);
    d.flush();
    g.globalAlpha = 1;
    $("vlab").replaceChildren(...labels);
    $("vax").replaceChildren(...ticks);
    $("capr").textContent = reading;
    // The live dots sit on this drawing's scales.
    runHeads();
  }

  // Point square, its centre filled while its handle is dragged.
  function square(d, colours, cx, cy, dragged) {
    d.colour(colours.signal);
    d.R(cx - 4, cy - 4, 8, 8);
    d.colour(dragged ? colours.selected : colours.screen);
    d.R(cx - 2, cy - 2, 4, 4);
    d.colour(colours.signal);
  }
  const dragging = (kind) => drag !== null && drag.kind === kind;

  // The loop as the controls set it; the outline's crossfade only while the outline agrees with
  // the controls (a loop control moving, or the loader not done yet, would make it lie).
  function loopOf(letter, o, total) {
    const s = clamp01(scaled("loop_start_" + letter) / 100) * total;
    const e = clamp01(scaled("loop_end_" + letter) / 100) * total;
    const est = Math.min(s, (clamp01(scaled("xfade_" + letter) / 100) * Math.max(0, e - s)) / 2);
    const agrees =
      Math.abs(num(o.loopStart) - s) <= 2 && Math.abs(num(o.loopEnd) - e) <= 2 && Math.abs(num(o.crossfade) - est) <= 2;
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
      "layer " + letter + " · " + (lower(o.name) || "-") +
      " · loop " + (lp.s / rate).toFixed(2) + " - " + (lp.e / rate).toFixed(2) + " s" +
      " · xfade " + fmt.time((lp.xf / rate) * 1000) +
      " · start " + fmt.pct1(startOf(letter) * 100)
    );
  }

  // The filter's cutoff as the knob sets it (0 reads as wide open) and where a note's cutoff starts.
  function cutoffs() {
    const fc0 = clamp(scaled("cutoff") || 22000, 20, 21600);
    const fcS = clamp(fc0 * Math.pow(2, scaled("filter_env")), 20, 21600);
    return { fc0, fcS };
  }

  function drawFilter(d, c) {
    const fx = (f) => X0 + (Math.log(f / 20) / Math.log(1000)) * PW;
    const fy = (db) => (12 - db) * 2.5;
    d.colour(c.signal);
    d.hdots(X0, DW, fy(0));
    d.hdots(X0, DW, fy(-24));
    for (const f of [100, 1000, 10000]) d.vdots(Math.round(fx(f)), 0, DH);

    const res = scaled("resonance");
    const poles = choiceIndex(choices.slope) === 0 ? 2 : 4;
    const { fc0, fcS } = cutoffs();
    const h2 = (w, q) => 1 / Math.sqrt((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
    const response = (f, fc) => {
      const w = f / fc;
      const mag = poles === 2 ? h2(w, 0.707 + 6 * res) : h2(w, 0.541) * h2(w, 1.307 + 5 * res);
      return clamp(20 * Math.log10(mag), -40, 14);
    };
    const moving = Math.abs(scaled("filter_env")) > 0.01 && Math.abs(fcS - fc0) > 1;
    const curve = (fc) => {
      const ys = [];
      for (let x = X0; x <= DW; x++) ys.push(clamp(fy(response(20 * Math.pow(1000, (x - X0) / PW), fc)), 1, 119));
      return ys;
    };
    const at0 = curve(fc0);
    const atS = moving ? curve(fcS) : null;
    if (moving) {
      for (let i = 0; i < at0.length; i += 2) {
        const lo = Math.min(at0[i], atS[i]);
        const hi = Math.max(at0[i], atS[i]);
        for (let row = Math.ceil(lo); row < hi; row++) if ((row & 1) === 0) d.R(X0 + i, row, 1, 1);
      }
    }
    const points = (ys) => ys.map((y, i) => [X0 + i, y]);
    if (moving) d.line(points(atS), { colour: c.signal });
    d.line(points(at0), { colour: c.signal });

    if (moving) {
      const xs = Math.round(fx(fcS));
      const x0 = Math.round(fx(fc0));
      const dir = x0 >= xs ? 1 : -1;
      d.R(Math.min(xs, x0), 13, Math.abs(x0 - xs), 2);
      [2, 6, 10].forEach((h, k) => d.R(dir > 0 ? x0 - 2 - 2 * k : x0 + 2 * k, 14 - h / 2, 2, h));
    }

    const depth = Math.max(0, scaled("lfo_depth"));
    const bracket = depth > 0.005;
    if (bracket) {
      const xl = clamp(fx(clamp(fc0 * Math.pow(2, -depth / 2), 20, 21600)), X0, DW - 2);
      const xh = clamp(fx(clamp(fc0 * Math.pow(2, depth / 2), 20, 21600)), xl + 2, DW);
      d.hdots(xl + 2, xh - 2, 4);
      d.R(xl, 1, 2, 7);
      d.R(xh - 2, 1, 2, 7);
      if (xh + 20 < DW) label(xh + 4, 1, "lfo");
      else label(xl - 4, 1, "lfo", { right: true });
    }

    yLabel(fy(12), "+12");
    yLabel(fy(0), "0");
    yLabel(fy(-24), "-24");
    tick(X0, "20", "left");
    tick(fx(100), "100");
    tick(fx(1000), "1k");
    tick(fx(10000), "10k");
    tick(DW, "20k", "right");

    const parts = [];
    parts.push(
      moving
        ? fmt.hz(fcS) + " to " + fmt.hz(fc0) + " in " + fmt.time(scaled("filter_decay"))
        : fmt.hz(fc0) + ", no sweep"
    );
    if (bracket)
      parts.push(
        "lfo " + fmt.oct0(depth) + " " +
          (isOn(choices.lsync) ? "every " + choiceText(choices.ldivision) : "at " + fmt.lfo(scaled("lfo_rate")))
      );
    parts.push(poles === 2 ? "12 db/oct" : "24 db/oct");
    if (!bracket) parts.push("res " + res.toFixed(2));
    return parts.filter((p) => p !== "").join(" · ");
  }

  // The env and lfo views share their scales: seconds across, octaves up and down.
  function scopeAxes(span, octaves) {
    return {
      x: (s) => X0 + (s / span) * PW,
      y: (v) => MID - (v / octaves) * 52,
    };
  }

  function graticule(d, c, span, octaves, step, xOf, yOf) {
    d.colour(c.signal, 0.2);
    for (let k = 1; k * step <= octaves + 1e-9; k++) {
      d.hdots(X0, DW, Math.round(yOf(k * step)));
      d.hdots(X0, DW, Math.round(yOf(-k * step)));
    }
    const every = TICK_EVERY[span] || span / 5;
    for (let k = 1; k * every < span - 1e-9; k++) d.vdots(Math.round(xOf(k * every)), 0, DH);
    d.colour(c.signal);
  }

  // The 50 % band between a trace and the middle line, column by column.
  function band(d, yAt) {
    const columns = [];
    for (let x = X0; x < DW; x++) {
      const y = yAt(x);
      const top = Math.ceil(Math.min(y, MID));
      columns.push([x, top, 1, Math.ceil(Math.max(y, MID)) - top]);
    }
    d.checkerRects(columns, X0 & 1);
  }

  function octaveLabels(octaves) {
    const y = (v) => MID - (v / octaves) * 52;
    yLabel(y(octaves), "+" + octaves);
    yLabel(y(-octaves), "-" + octaves);
  }

  function drawFenv(d, c) {
    const amt = scaled("filter_env");
    const decay = Math.max(1, scaled("filter_decay"));
    const rise = Math.max(0, scaled("filter_attack"));
    const end = rise + decay;
    const flat = Math.abs(amt) < 0.005;
    const shown = flat ? 0 : amt;
    const { fcS } = cutoffs();
    scope.envT = stepRange(T_STEPS, (end / 1000) * 1.1, scope.envT);
    scope.envY = stepRange(ENV_OCTAVES, Math.abs(shown), scope.envY);
    const span = scope.envT;
    const octaves = scope.envY;
    const { x, y } = scopeAxes(span, octaves);

    graticule(d, c, span, octaves, octaves === 8 ? 2 : 1, x, y);
    d.colour(c.selected);
    d.hdots(X0, DW, MID);
    d.colour(c.selected, 0.35);
    if (rise > 0 && x(rise / 1000) < DW) d.vdots(Math.round(x(rise / 1000)), 0, DH);
    if (x(end / 1000) < DW) d.vdots(Math.round(x(end / 1000)), 0, DH);
    d.colour(c.selected);

    const pts = rise > 0 ? [[X0, y(0)], [x(rise / 1000), y(shown)]] : [[X0, y(shown)]];
    pts.push([x(end / 1000), y(0)]);
    if (x(end / 1000) < DW) pts.push([DW, y(0)]);
    if (!flat) band(d, (px) => traceAt(pts, px));
    d.line(pts, { colour: c.selected });

    geom.fenv = { xT: (ms) => x(ms / 1000), yO: (v) => y(v), riseMs: rise, decayMs: decay, shown };

    label(DW - 2, 50, "cutoff", { right: true });
    if (!flat) octaveLabels(octaves);
    yLabel(MID, "0");
    timeTicks(span, x);

    const times = " · attack " + fmt.time(rise) + " · decay " + fmt.time(decay);
    return flat ? "amount 0: no sweep" + times : "amount " + fmt.oct(amt) + " (" + fmt.hz(fcS) + ")" + times;
  }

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
    const hz = lfoLive && lfoLive.hz > 0 ? lfoLive.hz : 1 / period;
    return { depth, still, shown: still ? 0 : depth, synced, divName, rate, period, hz };
  }

  function drawFlfo(d, c) {
    const lfo = lfoPace();
    scope.lfoT = stepRange(T_STEPS, Math.min(30, 2 / lfo.hz), scope.lfoT);
    scope.lfoY = stepRange(LFO_OCTAVES, lfo.shown / 2, scope.lfoY);
    const span = scope.lfoT;
    const octaves = scope.lfoY;
    const { x, y } = scopeAxes(span, octaves);
    const amplitude = (lfo.shown / 2 / octaves) * 52;
    const triangle = choiceIndex(choices.lshape) === 1;
    const phase0 = sweep ? sweep.phase : 0;
    const yAt = (px) => MID - amplitude * wave(phase0 + ((px - X0) / PW) * span * lfo.hz, triangle);

    graticule(d, c, span, octaves, octaves === 2 ? 1 : 0.5, x, y);
    d.colour(c.selected);
    d.hdots(X0, DW, MID);
    if (!lfo.still) band(d, yAt);
    const pts = [];
    for (let px = X0; px <= DW; px++) pts.push([px, yAt(px)]);
    d.line(pts, { colour: c.selected });
    geom.flfo = { spanS: span, yAt };

    if (!lfo.still) octaveLabels(octaves);
    yLabel(MID, "0");
    timeTicks(span, x);

    const pace = lfo.synced
      ? lfo.divName + (lfoLive ? "" : " at 120 bpm") + " (" + fmt.time(1000 / lfo.hz) + ")"
      : "rate " + fmt.lfo(lfo.rate) + " (" + fmt.time(lfo.period * 1000) + ")";
    return (lfo.still ? "depth 0: no movement" : "depth " + fmt.oct0(lfo.depth)) + " · " + pace + " · " + lower(choiceText(choices.lshape));
  }

  function drawAmp(d, c) {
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
    geom.amp = { xa, ya: y(0), xh, xr: xrShown, yr: y(-90) };

    yLabel(y(0), "0");
    yLabel(y(-45), "-45");
    yLabel(y(-90), "-90");
    tick(X0, "a " + fmt.time(A * 1000), "left", true);
    tick(Math.max((xa + xh) / 2, X0 + 100), "held", "centre", true);
    tick(DW, "r " + fmt.time(Rl * 1000), "right", true);

    return "attack " + fmt.time(A * 1000) + " · held while the key is down · release " + fmt.time(Rl * 1000) + " to -90 db";
  }

  function drawDelay(d, c) {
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
      " · feedback " + fmt.pct0(fb * 100) + " · tone " + fmt.hz(tone) + " · mix " + fmt.pct0(mix * 100)
    );
  }

  function drawReverb(d, c) {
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
      "size " + scaled("rev_size").toFixed(1) + " · predelay " + fmt.ms0(pre * 1000) + " · decay " + fmt.s2(decay) +
      " · damping " + damp.toFixed(2) + " · lowcut " + fmt.hz(cut)
    );
  }

  const VIEWS = {
    a: (d, c) => drawLayer(d, c, "a"),
    b: (d, c) => drawLayer(d, c, "b"),
    filter: drawFilter,
    fenv: drawFenv,
    flfo: drawFlfo,
    amp: drawAmp,
    delay: drawDelay,
    reverb: drawReverb,
  };

  // -------------------------------------------------------------------------------------------
  // The live layer: positions that the editor sends about 30 times a second, moved on by the page
  // at the screen's frame rate in between.

  const phc = $("phc");

  JIX.onZoom((info) => {
    phScale = info.scale;
    phc.width = Math.max(1, Math.round(DW * phScale));
    phc.height = Math.max(1, Math.round(DH * phScale));
    drawLive();
  });

  function runHeads() {
    if (phRunning) return;
    phRunning = true;
    requestAnimationFrame(function frame() {
      if (drawLive() && !document.hidden) requestAnimationFrame(frame);
      else phRunning = false;
    });
  }

  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) runHeads();
  });

  JIX.onEvent("tovra_playheads", (m) => {
    const list = m && Array.isArray(m.heads) ? m.heads : [];
    heads = list.filter((h) => h && typeof h.frame === "number" && Number.isFinite(h.frame));
    headsAt = now();
    runHeads();
  });

  JIX.onEvent("tovra_lfo", (m) => {
    if (!m || typeof m.phase !== "number" || !Number.isFinite(m.phase)) return;
    const t = now();
    const fresh = lfoLive === null || t - lfoLive.at > LFO_STALE_MS;
    const hz = typeof m.hz === "number" && Number.isFinite(m.hz) ? Math.max(0, m.hz) : 0;
    const rateMoved = lfoLive === null || Math.abs(hz - lfoLive.hz) > 1e-6;
    lfoLive = { phase: m.phase, hz, at: t };
    if (fresh || sweep === null) sweep = { start: t, phase: m.phase };
    if (page.view() === "flfo" && (fresh || rateMoved)) requestView();
    runHeads();
  });

  JIX.onEvent("tovra_envelopes", (m) => {
    if (!m || !Array.isArray(m.voices)) return;
    envLive = {
      voices: m.voices.filter((v) => v && typeof v.e === "number" && Number.isFinite(v.e)),
      attack: Math.max(0, num(m.attack)),
      decay: Math.max(0.001, typeof m.decay === "number" && Number.isFinite(m.decay) ? m.decay : 0.001),
      at: now(),
    };
    runHeads();
  });

  // A voice's filter envelope dt seconds after its message. Released notes keep moving: the
  // filter envelope does not follow the key.
  function envNow(voice, dt) {
    let e = clamp01(voice.e);
    let rising = voice.rising === true;
    if (rising && envLive.attack > 0) {
      const toTop = (1 - e) * envLive.attack;
      if (dt < toTop) return { e: e + dt / envLive.attack, rising: true };
      dt -= toTop;
      e = 1;
      rising = false;
    }
    return { e: Math.max(0, e - dt / envLive.decay), rising: false };
  }

  const livePhase = (t) => lfoLive.phase + (lfoLive.hz * clamp(t - lfoLive.at, 0, LFO_STALE_MS)) / 1000;

  // Draws the live layer; true while something on it moves.
  function drawLive() {
    const g = phc.getContext("2d");
    g.clearRect(0, 0, phc.width, phc.height);
    const d = painter(g, phScale);
    const v = page.view();
    let moving = false;
    if (v === "fenv") moving = drawEnvDots(d);
    else if (v === "flfo") moving = drawLfoDot(d);
    else if (v === "a" || v === "b") moving = drawPlayheads(d, v);
    d.flush();
    return moving;
  }

  function liveDot(d, x, y) {
    const px = Math.round(x);
    const py = clamp(Math.round(y), 4, 116);
    d.colour(themeColour("--plugin-signal"));
    const x0 = d.P(px);
    const w = Math.max(1, d.P(px + 1) - x0);
    d.R(x0 / d.scale, 0, w / d.scale, DH);
    d.R(px - 4, py - 4, 8, 8);
    d.colour(themeColour("--plugin-screen"));
    d.R(px - 2, py - 2, 4, 4);
  }

  function drawEnvDots(d) {
    if (!geom.fenv || envLive.voices.length === 0) return false;
    const dt = (now() - envLive.at) / 1000;
    const { riseMs, decayMs, shown } = geom.fenv;
    let moving = false;
    for (const voice of envLive.voices) {
      const { e, rising } = envNow(voice, dt);
      const ms = rising ? riseMs * e : riseMs + decayMs * (1 - e);
      liveDot(d, Math.min(geom.fenv.xT(ms), DW - 1), geom.fenv.yO(e * shown));
      if (e > 0) moving = true;
    }
    return moving;
  }

  function drawLfoDot(d) {
    if (!geom.flfo || lfoLive === null || sweep === null) return false;
    const t = Math.min(now(), lfoLive.at + LFO_STALE_MS);
    let elapsed = (t - sweep.start) / 1000;
    if (elapsed >= geom.flfo.spanS) {
      // The wave starts afresh from the dot.
      sweep = { start: t, phase: livePhase(t) };
      elapsed = 0;
      requestView();
    }
    const x = X0 + (elapsed / geom.flfo.spanS) * PW;
    liveDot(d, x, geom.flfo.yAt(x));
    return now() - lfoLive.at < LFO_STALE_MS;
  }

  function drawPlayheads(d, letter) {
    const layer = letter === "a" ? 0 : 1;
    const o = outlines[layer];
    if (!o || !(num(o.loopEnd) > 0) || heads.length === 0) return false;
    const length = num(o.frames) > 0 ? num(o.frames) : num(o.loopEnd);
    const end = num(o.loopEnd);
    const start = clamp(num(o.loopStart), 0, end - 1);
    const loop = Math.max(1, end - start);
    const dt = (now() - headsAt) / 1000;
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

  // -------------------------------------------------------------------------------------------
  // Handle drags on the plot

  const plot = $("plot");
  const PARAMS = {
    start: (l) => "start_" + l,
    loopStart: (l) => "loop_start_" + l,
    loopEnd: (l) => "loop_end_" + l,
    attack: () => "attack",
    release: () => "release",
  };
  const handles = {};
  for (const id of ["start_a", "start_b", "attack", "release", "loop_start_a", "loop_end_a", "loop_start_b", "loop_end_b"]) {
    handles[id] = JIX.param(id);
    handles[id].onChange(requestView);
  }

  // Design pixels at every zoom: the plot's drawn width over its design width.
  function designPoint(e) {
    const r = plot.getBoundingClientRect();
    const k = r.width / DW || 1;
    return { x: (e.clientX - r.left) / k, y: (e.clientY - r.top) / k };
  }

  const near = (x, y, p) => Math.abs(x - p.x) <= HIT && Math.abs(y - p.y) <= HIT;

  function hitAt(x, y) {
    const v = page.view();
    if (v === "a" || v === "b") {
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
    if (v === "amp" && geom.amp) {
      const a = geom.amp;
      if (near(x, y, { x: a.xa, y: a.ya })) return "attack";
      if (near(x, y, { x: a.xr, y: a.yr })) return "release";
    }
    return null;
  }

  plot.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || drag !== null) return;
    const { x, y } = designPoint(e);
    const kind = hitAt(x, y);
    if (!kind) return;
    const layer = page.view();
    const handle = handles[PARAMS[kind](layer)];
    drag = { kind, handle, layer, ax: x, av: handle.get(), fine: e.shiftKey, x };
    if (kind === "attack" || kind === "release") env.frozen = true;
    try {
      plot.setPointerCapture(e.pointerId);
    } catch (error) {
      // The drag works without capture while the pointer stays on the plot.
    }
    handle.begin();
    e.preventDefault();
    requestView();
  });

  plot.addEventListener("pointermove", (e) => {
    const { x, y } = designPoint(e);
    if (drag === null) {
      plot.style.cursor = hitAt(x, y) ? "ew-resize" : "";
      return;
    }
    const { kind, handle, layer } = drag;
    drag.x = x;
    if (kind === "start") {
      const loopX = geom.start ? geom.start.loopX : 0;
      handle.set(clamp01(x / Math.max(1, loopX)) * 100);
    } else if (kind === "loopStart" || kind === "loopEnd") {
      refine(e.shiftKey);
      const l = geom.loop;
      const min = l && l.total > 0 ? ((MIN_LOOP_S * l.rate) / l.total) * 100 : 0;
      const value = drag.av + ((x - drag.ax) / DW) * 100 * (drag.fine ? 1 / 6 : 1);
      if (kind === "loopStart") handle.set(clamp(value, 0, Math.max(0, handles["loop_end_" + layer].get() - min)));
      else handle.set(clamp(value, Math.min(100, handles["loop_start_" + layer].get() + min), 100));
    } else if (kind === "attack") {
      handle.set(Math.max(0, ((x - X0) / env.s) * 1000));
    } else if (kind === "release" && geom.amp) {
      handle.set(Math.max(0, ((x - geom.amp.xh) / env.s) * 1000));
    }
  });

  // Shift pressed or let go: the flag stays where it is and moves on at the new rate from there.
  function refine(fine) {
    if (drag === null || fine === drag.fine) return;
    drag.av = drag.handle.get();
    drag.ax = drag.x;
    drag.fine = fine;
  }
  const onShift = (e) => {
    if (e.key === "Shift" && drag !== null && (drag.kind === "loopStart" || drag.kind === "loopEnd")) refine(e.shiftKey);
  };
  document.addEventListener("keydown", onShift);
  document.addEventListener("keyup", onShift);

  function endDrag() {
    if (drag === null) return;
    drag.handle.end();
    drag = null;
    env.frozen = false;
    requestView();
  }
  plot.addEventListener("pointerup", endDrag);
  plot.addEventListener("pointercancel", endDrag);
  // The browser may take the capture away (a window switch, a touch turned scroll): the drag ends.
  plot.addEventListener("lostpointercapture", endDrag);

  return {
    drawView,
    // The followed panel changed: the live layer belongs to the new view.
    viewChanged: runHeads,
  };
}
