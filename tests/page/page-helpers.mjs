// What the instrument page's tests share: a patch folder and user presets written for the test,
// a fresh page on a fresh native side, and a host's automation.
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withSession, center } from "./harness.mjs";
export { until, kitState, undo, center } from "./harness.mjs";

const hostPath = process.argv[2];

// A short mono 16-bit WAV: a quiet 220 Hz sine.
export function wav(frames = 4800, rate = 48000) {
  const bytes = Buffer.alloc(44 + frames * 2);
  bytes.write("RIFF", 0, "ascii");
  bytes.writeUInt32LE(36 + frames * 2, 4);
  bytes.write("WAVEfmt ", 8, "ascii");
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20); // PCM
  bytes.writeUInt16LE(1, 22); // mono
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36, "ascii");
  bytes.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) bytes.writeInt16LE(Math.round(4000 * Math.sin((2 * Math.PI * 220 * i) / rate)), 44 + 2 * i);
  return bytes;
}

// A temporary all-users folder and user folder. `patches`: {name: patch.json text}, each folder
// with a small sample; `presets`: {name: patch reference note}, user presets with no values.
export function fixture({ patches = {}, presets = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), "tovra42-patches-"));
  const common = join(root, "common");
  const config = join(root, "config");
  const folder = join(common, "Application Support", "moskelt", "tovra42", "Patches");
  mkdirSync(folder, { recursive: true });
  const sample = wav();
  for (const [name, json] of Object.entries(patches)) {
    mkdirSync(join(folder, name));
    writeFileSync(join(folder, name, "patch.json"), json);
    writeFileSync(join(folder, name, "sample.wav"), sample);
  }
  const presetFolder = join(config, "moskelt", "tovra42", "Presets");
  mkdirSync(presetFolder, { recursive: true });
  for (const [name, note] of Object.entries(presets))
    writeFileSync(
      join(presetFolder, name + ".jixpreset"),
      `<?xml version="1.0" encoding="UTF-8"?>\n<JixPreset name="${name}" plugin="com.moskelt.tovra42" formatVersion="1">\n` +
        `  <JixExtras owner="com.moskelt.tovra42">${note}</JixExtras>\n</JixPreset>\n`
    );
  return {
    env: { TOVRA42_COMMON_APPDATA: common, TOVRA42_TEST_TONES: "", XDG_CONFIG_HOME: config },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

// Runs fn with a fresh page on a fresh native side (test tones unless a fixture is given) and
// closes both whatever happens; the page must raise no error.
export async function withPage(options, fn) {
  await withSession(hostPath, options, options.fixture ? fixture(options.fixture) : null, fn);
}

// A host's automation of a parameter to a plain value: no gesture, no player.
export function automate(session, id, value) {
  session.host.stdin.write(JSON.stringify({ automate: id, value }) + "\n");
}

export const view = (page) => page.evaluate(() => document.getElementById("disp").dataset.shows);
export const followed = (page) => page.evaluate(() => Array.from(document.querySelectorAll(".followed")).map((e) => e.id || e.className));
export const text = (page, selector) => page.locator(selector).evaluate((e) => e.textContent);
export const shown = (page, selector) => page.locator(selector).isVisible();

// A player's drag on a knob: 20 pixels up in small steps.
export async function turn(page, knob) {
  const at = await center(page, knob + " .jix-knob-drawing");
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  for (let dy = 4; dy <= 20; dy += 4) await page.mouse.move(at.x, at.y - dy);
  await page.mouse.up();
}
