// Derives the page's pixel artwork from the pixel font Tiny5 itself: the text is set at the
// font's 8-pixel size with its own letter spacing on a canvas in headless Chromium, and the lit
// pixels are read back. At that size every outline edge falls on the pixel grid, so each pixel is
// fully on or off; anything in between means the derivation no longer holds and it fails.
// The ink is centred in a bitmap of the given width.
//
// Usage: node tools/page/name-bits.mjs [text] [columns]   (tovra42 and 27 by default)
// prints NAME_BITS for ui/page/artwork.js. The page test compares the page's bitmap with the same
// derivation made by the page's own embedded font (`inkOf` below).
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const FONT_SIZE = 8;
export const ROWS = 5;

// Runs in a page that has the family Tiny5 loaded: the text's lit pixels as rows of "0"/"1",
// cropped to its ink; `partial` counts pixels that were neither on nor off.
export function inkOf(text) {
  const canvas = document.createElement("canvas");
  canvas.width = 200;
  canvas.height = 24;
  const g = canvas.getContext("2d");
  g.font = "8px Tiny5";
  g.textBaseline = "alphabetic";
  g.fillStyle = "#000";
  g.fillText(text, 4, 16);
  const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
  let partial = 0;
  const rows = [];
  for (let y = 0; y < canvas.height; y++) {
    let row = "";
    for (let x = 0; x < canvas.width; x++) {
      const a = data[(y * canvas.width + x) * 4 + 3];
      if (a !== 0 && a !== 255) partial++;
      row += a >= 128 ? "1" : "0";
    }
    rows.push(row);
  }
  const lit = rows.filter((r) => r.includes("1"));
  const first = Math.min(...lit.map((r) => r.indexOf("1")));
  const last = Math.max(...lit.map((r) => r.lastIndexOf("1")));
  return { rows: lit.map((r) => r.slice(first, last + 1)), partial };
}

// The ink centred in `columns` (the odd column, if any, on the right).
export function centred(rows, columns) {
  const width = rows[0].length;
  if (width > columns) throw new Error(`the ink is ${width} columns wide, more than ${columns}`);
  const left = Math.floor((columns - width) / 2);
  return rows.map((r) => "0".repeat(left) + r + "0".repeat(columns - width - left));
}

async function main() {
  const { chromium } = await import("playwright-core");
  const text = process.argv[2] || "tovra42";
  const columns = Number(process.argv[3] || 27);
  const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
  const font = readFileSync(resolve(root, "node_modules/@fontsource/tiny5/files/tiny5-latin-400-normal.woff2")).toString("base64");
  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args });
  try {
    const page = await browser.newPage();
    await page.setContent("<!DOCTYPE html><body></body>");
    await page.evaluate(async (data) => {
      const face = new FontFace("Tiny5", `url(data:font/woff2;base64,${data})`);
      await face.load();
      document.fonts.add(face);
    }, font);
    const ink = await page.evaluate(inkOf, text);
    if (ink.partial !== 0) throw new Error(`${ink.partial} pixels were partly covered: not the font's own pixels`);
    if (ink.rows.length !== ROWS) throw new Error(`the ink is ${ink.rows.length} rows high, not ${ROWS}`);
    const bits = centred(ink.rows, columns);
    console.log("const NAME_BITS = [");
    for (const row of bits) console.log(`  "${row}",`);
    console.log("];");
  } finally {
    await browser.close();
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
