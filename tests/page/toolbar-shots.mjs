// By hand, not a test: screenshots of the toolbar at zoom 100 % and 200 %, and with its menus
// open, from the real page on the real native side, for a person to look at.
// Usage: node tests/page/toolbar-shots.mjs <tovra42_pagehost> <output folder>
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
  const toolbarArea = (s) => ({ x: 0, y: 0, width: editorSize.width * s, height: 80 * s });
  await page.evaluate(() => JIX.action("jix_kitState"));
  await frames(2);
  await page.screenshot({ path: join(out, "toolbar-100.png"), clip: toolbarArea(1) });
  await page.screenshot({ path: join(out, "page-100.png") });

  await page.click('[data-jix-kit="presets"]');
  await page.screenshot({ path: join(out, "preset-menu-100.png"), clip: { x: 0, y: 0, width: 468, height: 460 } });
  await page.keyboard.press("Escape");

  // The native side makes the window twice as big; the page scales itself from the state.
  await page.evaluate(() => JIX.action("jix_setZoom", 200));
  await page.setViewportSize({ width: editorSize.width * 2, height: editorSize.height * 2 });
  await page.waitForFunction((w) => window.innerWidth === w, editorSize.width * 2);
  await frames(2);
  await page.screenshot({ path: join(out, "toolbar-200.png"), clip: toolbarArea(2) });
  await page.click(".jix-zoom-box");
  await page.screenshot({ path: join(out, "zoom-menu-200.png"), clip: { x: 1200, y: 0, width: 672, height: 300 } });
  console.log("screenshots in " + out);
} finally {
  await session.close();
}
