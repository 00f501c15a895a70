// By hand, not a test: screenshots of the toolbar at zoom 100 % and 200 %, and with its menus
// open, from the real page on the real native side, for a person to look at.
// Usage: node tests/page/toolbar-shots.mjs <tovra42_pagehost> <output folder>
import { takeShots, frames, zoomTo, editorSize } from "./harness.mjs";

const toolbarArea = (s) => ({ x: 0, y: 0, width: editorSize.width * s, height: 80 * s });

await takeShots(async (page, file) => {
  await frames(page, 2);
  await page.screenshot({ path: file("toolbar-100.png"), clip: toolbarArea(1) });
  await page.screenshot({ path: file("page-100.png") });

  await page.click('[data-jix-kit="presets"]');
  await page.screenshot({ path: file("preset-menu-100.png"), clip: { x: 0, y: 0, width: 468, height: 460 } });
  await page.keyboard.press("Escape");

  await zoomTo(page, 200);
  await page.screenshot({ path: file("toolbar-200.png"), clip: toolbarArea(2) });
  await page.click(".jix-zoom-box");
  await page.screenshot({ path: file("zoom-menu-200.png"), clip: { x: 1200, y: 0, width: 672, height: 300 } });
});
