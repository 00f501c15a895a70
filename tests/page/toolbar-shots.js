// By hand, not a test: screenshots of the toolbar at zoom 100 % and 200 %, and with its preset
// menu open, for a person to look at. Usage: node tests/page/toolbar-shots.js OUT_FOLDER
"use strict";

const path = require("path");
const fs = require("fs");
const { launch, openKitPage } = require("./harness");

(async () => {
  const out = path.resolve(process.argv[2] || "page-shots");
  fs.mkdirSync(out, { recursive: true });
  const browser = await launch();
  try {
    const page = await openKitPage(browser);
    const toolbarArea = (s) => ({ x: 0, y: 0, width: 936 * s, height: 80 * s });
    await page.evaluate(() => JIX.action("jix_kitState"));
    await page.screenshot({ path: path.join(out, "toolbar-100.png"), clip: toolbarArea(1) });

    await page.click('[data-jix-kit="presets"]');
    await page.screenshot({ path: path.join(out, "preset-menu-100.png"), clip: { x: 0, y: 0, width: 468, height: 300 } });
    await page.keyboard.press("Escape");

    await page.evaluate(() => JIX.action("jix_setZoom", 200));
    await page.setViewportSize({ width: 1872, height: 1120 });
    await page.waitForFunction(() => window.innerWidth === 1872);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.screenshot({ path: path.join(out, "toolbar-200.png"), clip: toolbarArea(2) });
    await page.click(".jix-zoom-box");
    await page.screenshot({ path: path.join(out, "zoom-menu-200.png"), clip: { x: 1200, y: 0, width: 672, height: 300 } });
    console.log("screenshots in " + out);
    if (page.problems.length) console.log(page.problems.map(String).join("\n"));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
