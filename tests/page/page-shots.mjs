// By hand, not a test: the whole page in headless Chromium at zoom 100 % and 150 %, from the real
// page on the real native side, for a person to compare with the layout (and with the editor's own
// WebKitGTK, tools/pageshot).
// Usage: node tests/page/page-shots.mjs <tovra42_pagehost> <output folder>
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { openPage, editorSize } from "./harness.mjs";

const [hostPath, folder = "page-shots"] = process.argv.slice(2);
const out = resolve(folder);
mkdirSync(out, { recursive: true });

const session = await openPage(hostPath);
const { page } = session;
const frames = (n) => page.evaluate((n) => new Promise((done) => {
  const next = (left) => (left ? requestAnimationFrame(() => next(left - 1)) : done()); next(n);
}), n);
try {
  await page.evaluate(() => JIX.action("jix_kitState"));
  await page.evaluate(() => document.fonts.ready);
  await frames(2);
  await page.screenshot({ path: join(out, "chromium-100.png") });

  // The native side makes the window half as big again; the page scales itself from the state.
  await page.evaluate(() => JIX.action("jix_setZoom", 150));
  await page.setViewportSize({ width: editorSize.width * 1.5, height: editorSize.height * 1.5 });
  await page.waitForFunction((w) => window.innerWidth === w, editorSize.width * 1.5);
  await frames(2);
  await page.screenshot({ path: join(out, "chromium-150.png") });
  console.log("screenshots in " + out);
} finally {
  await session.close();
}
