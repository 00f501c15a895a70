// By hand, not a test: the whole page in headless Chromium at zoom 100 % and 150 %, from the real
// page on the real native side, for a person to compare with the layout (and with the editor's own
// WebKitGTK, tools/pageshot).
// Usage: node tests/page/page-shots.mjs <tovra42_pagehost> <output folder>
import { takeShots, frames, zoomTo } from "./harness.mjs";

await takeShots(async (page, file) => {
  await page.evaluate(() => document.fonts.ready);
  await frames(page, 2);
  await page.screenshot({ path: file("chromium-100.png") });

  await zoomTo(page, 150);
  await page.screenshot({ path: file("chromium-150.png") });
});
