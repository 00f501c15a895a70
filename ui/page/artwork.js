// The product name and the layer letters as pixel artwork in the theme's pixel font, crisp at
// every zoom step; the slow dithered flow over the letter of the followed layer; and the about
// panel with the maker's animated mark, the version and the link to the maker's web site.
import { FUNCTION } from "page-protocol";
import { $, call, themeColour } from "./util.js";
import { currentView } from "./state.js";

// "tovra42" in Tiny5's own pixels at its 8-pixel size, its ink centred in 27 columns
// (derived by tools/page/name-bits.mjs).
const NAME_BITS = [
  "010000000000000000000101100",
  "011001001010110011001100010",
  "010010101010100101010100100",
  "010010100100100101011101000",
  "001001000100100011000101110",
];
const GLYPH = {
  A: ["0110", "1001", "1111", "1001", "1001"],
  B: ["1110", "1001", "1110", "1001", "1110"],
};
// [canvas, capital, font-pixel size in design pixels, layer]
const LETTERS = [
  ["letter-a", "A", 16, "a"],
  ["letter-b", "B", 16, "b"],
  ["bal-ea", "A", 4, "a"],
  ["bal-eb", "B", 4, "b"],
];
const NAME_PIXEL = 4;
const BAYER = [
  0, 32, 8, 40, 2, 34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26, 12, 44, 4, 36, 14, 46, 6, 38, 60, 28, 52, 20, 62, 30, 54, 22, 3, 35, 11, 43,
  1, 33, 9, 41, 51, 19, 59, 27, 49, 17, 57, 25, 15, 47, 7, 39, 13, 45, 5, 37, 63, 31, 55, 23, 61, 29, 53, 21,
];
const FLOW_FPS = 8;
const FLOW_DT = 0.12;
const LOOP_FRAMES = 12;
const LOOP_FPS = 8;
const LOOP_SIZE = 160;

const motion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
const reducedMotion = () => !!(motion && motion.matches);

let scale = 1;
let flowTime = 0;
let flowRunning = false;
let frame = 0;
let loopRunning = false;
let scrim = null;
const aboutOpen = () => !scrim.classList.contains("closed");

// -------------------------------------------------------------------------------------------
// The name

function paintBits(canvas, bits, p, colour) {
  canvas.width = bits[0].length * p;
  canvas.height = bits.length * p;
  const g = canvas.getContext("2d");
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = colour;
  bits.forEach((row, j) => {
    for (let i = 0; i < row.length; i++) if (row[i] === "1") g.fillRect(i * p, j * p, p, p);
  });
}

function paintNames() {
  const p = Math.round(NAME_PIXEL * scale);
  paintBits($("name-art"), NAME_BITS, p, themeColour("--plugin-name"));
  paintBits($("about-name"), NAME_BITS, p, themeColour("--plugin-signal"));
}

// -------------------------------------------------------------------------------------------
// The layer letters

// The flow's tone at (x, y) design pixels and flow time t, kept within 0.22 to 0.88. Each warp
// depends on one coordinate, so a step works it out once a row or a column (the same sums in the
// same order: the same tone to the last bit).
const warpX = (y, t) => 6 * Math.sin(0.05 * y + 0.6 * t);
const warpY = (x, t) => 6 * Math.cos(0.05 * x - 0.5 * t);
function warpedTone(wx, wy, t) {
  const tone = 0.5 + 0.25 * Math.sin(0.09 * wx + t) + 0.25 * Math.cos(0.08 * wy - 0.8 * t);
  return 0.22 + tone * 0.66;
}

const litLayer = () => {
  const v = currentView();
  return v === "a" || v === "b" ? v : null;
};

// The letters' colours as RGBA bytes, read when all four are drawn, not on every flow step: a
// computed-style read there would make the browser bring the page's styles up to date 8 times a
// second. The theme's colours are opaque, so writing them into the pixels is the same as filling.
let colours = null;
let probe = null;

function bytesOf(colour) {
  if (!probe) {
    probe = document.createElement("canvas");
    probe.width = probe.height = 1;
  }
  const g = probe.getContext("2d", { willReadFrequently: true });
  g.clearRect(0, 0, 1, 1);
  g.fillStyle = colour;
  g.fillRect(0, 0, 1, 1);
  return Array.from(g.getImageData(0, 0, 1, 1).data);
}

function readColours() {
  colours = {
    lit: bytesOf(themeColour("--lilac")),
    plain: bytesOf(themeColour("--plugin-ink")),
    flow: bytesOf(themeColour("--plugin-selected")),
  };
}

function fillBox(image, x, y, w, h, rgba) {
  const data = image.data;
  for (let row = y; row < y + h; row++)
    for (let k = (row * image.width + x) * 4, end = k + w * 4; k < end; k += 4) {
      data[k] = rgba[0];
      data[k + 1] = rgba[1];
      data[k + 2] = rgba[2];
      data[k + 3] = rgba[3];
    }
}

// Each letter's pixels, kept between steps.
const images = new Map();

// A step writes the letter's pixels in one put: thousands of little rectangles in one path cost
// the browser far more than the pixels themselves, and the canvas keeps its size (a resize resets
// its backing store and its element's style) unless the zoom changed it.
function drawGlyph([id, capital, size, layer]) {
  const canvas = $(id);
  const bits = GLYPH[capital];
  const p = Math.max(1, Math.round(size * scale));
  if (canvas.width !== 4 * p) canvas.width = 4 * p;
  if (canvas.height !== 5 * p) canvas.height = 5 * p;
  let image = images.get(id);
  if (!image || image.width !== 4 * p || image.height !== 5 * p) {
    image = new ImageData(4 * p, 5 * p);
    images.set(id, image);
  }
  if (!colours) readColours();
  image.data.fill(0);
  const lit = litLayer() === layer;
  bits.forEach((row, j) => {
    for (let i = 0; i < 4; i++) if (row[i] === "1") fillBox(image, i * p, j * p, p, p, lit ? colours.lit : colours.plain);
  });
  if (lit) {
    // Sub-cells of whole screen pixels, n to a font pixel each way, lit where the flow's tone
    // beats the ordered-dither threshold at the sub-cell's centre.
    const c = Math.max(1, Math.round(scale));
    const n = Math.max(1, Math.round(p / c));
    // Sub-cell centres in design pixels, and the warps of their rows and columns.
    const xs = Array.from({ length: 4 * n }, (_, i) => ((i + 0.5) * c) / scale);
    const ys = Array.from({ length: 5 * n }, (_, j) => ((j + 0.5) * c) / scale);
    const shiftX = ys.map((y) => warpX(y, flowTime));
    const shiftY = xs.map((x) => warpY(x, flowTime));
    bits.forEach((row, fj) => {
      for (let fi = 0; fi < 4; fi++) {
        if (row[fi] !== "1") continue;
        for (let b = 0; b < n; b++)
          for (let a = 0; a < n; a++) {
            const i = fi * n + a;
            const j = fj * n + b;
            const tone = warpedTone(xs[i] + shiftX[j], ys[j] + shiftY[i], flowTime);
            if (tone <= (BAYER[(j % 8) * 8 + (i % 8)] + 0.5) / 64) continue;
            const x = fi * p + a * c;
            const y = fj * p + b * c;
            const w = Math.min(c, (fi + 1) * p - x);
            const h = Math.min(c, (fj + 1) * p - y);
            if (w > 0 && h > 0) fillBox(image, x, y, w, h, colours.flow);
          }
      }
    });
  }
  canvas.getContext("2d").putImageData(image, 0, 0);
}

// All four, with the theme's colours read afresh.
function drawLetters() {
  readColours();
  LETTERS.forEach(drawGlyph);
}
const drawLitLetters = () => LETTERS.filter((l) => l[3] === litLayer()).forEach(drawGlyph);

// Only one mark moves at a time: the flow holds while the about panel is open.
const flowMay = () => litLayer() !== null && !document.hidden && !reducedMotion() && !aboutOpen();

function flowRun() {
  if (flowRunning || !flowMay()) return;
  flowRunning = true;
  let last = performance.now();
  requestAnimationFrame(function step(t) {
    if (!flowMay()) {
      flowRunning = false;
      return;
    }
    const at = performance.now();
    if (at - last >= 1000 / FLOW_FPS) {
      last = at;
      flowTime += FLOW_DT;
      drawLitLetters();
    }
    // Asleep until the next step is due: a frame asked for on every screen refresh keeps the
    // browser drawing at the screen's rate for one step in eight.
    setTimeout(() => requestAnimationFrame(step), Math.max(0, last + 1000 / FLOW_FPS - performance.now()));
  });
}

// -------------------------------------------------------------------------------------------
// The about panel and its mark

let sheet = null;

// The maker's mark, our own drawing: a ring of 32 x 32 cells of 5 pixels with a bright arc that
// goes once round in 12 frames, and in it three level bars that rise and fall. Frame 0 is the
// mark at rest: the arc at the top, the bars at their resting heights.
function drawMarkSheet() {
  const CELL = 5;
  const N = LOOP_SIZE / CELL;
  const canvas = document.createElement("canvas");
  canvas.width = LOOP_SIZE * LOOP_FRAMES;
  canvas.height = LOOP_SIZE;
  const g = canvas.getContext("2d");
  const mint = themeColour("--plugin-signal");
  const lilac = themeColour("--lilac");
  const violet = themeColour("--plugin-selected");
  const cell = (f, i, j, colour) => {
    g.fillStyle = colour;
    g.fillRect(f * LOOP_SIZE + i * CELL, j * CELL, CELL, CELL);
  };
  const BARS = [
    { left: 10, rest: 7, swing: 2 },
    { left: 14.5, rest: 10, swing: -3 },
    { left: 19, rest: 7, swing: 2 },
  ];
  for (let f = 0; f < LOOP_FRAMES; f++) {
    for (let j = 0; j < N; j++)
      for (let i = 0; i < N; i++) {
        const dx = i + 0.5 - N / 2;
        const dy = j + 0.5 - N / 2;
        const r = Math.hypot(dx, dy);
        if (r < 10 || r >= 13) continue;
        // Turns clockwise from the top; how far this cell lies behind the arc's head.
        const turn = (Math.atan2(dx, -dy) / (2 * Math.PI) + 1) % 1;
        const behind = (((f + 0.5 - turn * LOOP_FRAMES) % LOOP_FRAMES) + LOOP_FRAMES) % LOOP_FRAMES;
        if (behind < 1) cell(f, i, j, lilac);
        else if (behind < 3) {
          if ((i + j) % 2 === 0) cell(f, i, j, lilac);
          else cell(f, i, j, violet);
        } else if ((i + j) % 2 === 0) cell(f, i, j, mint);
      }
    const lift = Math.sin((2 * Math.PI * f) / LOOP_FRAMES);
    for (const bar of BARS) {
      const h = bar.rest + Math.round(bar.swing * lift);
      const left = Math.round(bar.left);
      for (let j = 21 - h; j < 21; j++) for (let i = left; i < left + 3; i++) cell(f, i, j, mint);
    }
    // The ground line under the bars.
    for (let i = 9; i < 23; i++) cell(f, i, 22, violet);
  }
  // A blob address: the page's own policy lets no data address load.
  canvas.toBlob((png) => {
    if (png) sheet.src = URL.createObjectURL(png);
  });
  sheet.width = LOOP_SIZE * LOOP_FRAMES;
  sheet.height = LOOP_SIZE;
}

function showFrame(f) {
  frame = f;
  sheet.style.transform = "translateX(" + -LOOP_SIZE * f + "px)";
}

const loopMay = () => aboutOpen() && !document.hidden && !reducedMotion();

function loopRun() {
  if (loopRunning || !loopMay()) return;
  loopRunning = true;
  let last = performance.now();
  requestAnimationFrame(function step() {
    if (!loopMay()) {
      loopRunning = false;
      return;
    }
    const at = performance.now();
    if (at - last >= 1000 / LOOP_FPS) {
      last = at;
      showFrame((frame + 1) % LOOP_FRAMES);
    }
    requestAnimationFrame(step);
  });
}

function openAbout() {
  showFrame(0);
  scrim.classList.remove("closed");
  loopRun();
}

function closeAbout() {
  if (!aboutOpen()) return;
  const focused = document.activeElement;
  if (focused && $("aboutp").contains(focused)) focused.blur();
  scrim.classList.add("closed");
  showFrame(0);
  flowRun();
}

export function startArtwork() {
  scrim = $("about");
  sheet = $("about-loop");
  JIX.onNameClick(openAbout);
  $("about-x").addEventListener("click", closeAbout);
  scrim.addEventListener("pointerdown", (e) => {
    if (e.target === scrim) closeAbout();
  });
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && aboutOpen()) closeAbout();
  });
  // The site opens in the system browser, never inside the editor.
  $("about-lnk").addEventListener("click", () => call(FUNCTION.openWebsite));
  JIX.onKitState((state) => {
    $("about-ver").textContent = state && state.version !== undefined && state.version !== null ? String(state.version) : "";
  });

  document.addEventListener("visibilitychange", () => {
    if (document.hidden) return;
    flowRun();
    loopRun();
  });

  JIX.onZoom((info) => {
    scale = info.scale;
    paintNames();
    drawLetters();
  });
  drawMarkSheet();
  showFrame(0);

  return {
    // The followed panel changed: another letter may be lit.
    viewChanged() {
      drawLetters();
      flowRun();
    },
  };
}
