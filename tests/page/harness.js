// Opens the kit's page in headless Chromium: Debian's browser driven by playwright-core.
// Until the page build and the pipe to the real processor exist, the document is put together
// here in the page's order, with a stand-in for the native side in front of JUCE's script.
"use strict";

const fs = require("fs");
const path = require("path");
const esbuild = require("esbuild");
const { chromium } = require("playwright-core");

const ROOT = path.resolve(__dirname, "../..");
const read = (p) => fs.readFileSync(path.join(ROOT, p), "utf8");

const DESIGN_SIZE = { width: 936, height: 560 };

function launch() {
  return chromium.launch({
    executablePath: process.env.TOVRA42_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    // playwright-core gives every launch a fresh profile folder of its own.
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

let frontend = null;
function juceFrontend() {
  if (!frontend) {
    const out = esbuild.buildSync({
      entryPoints: [require.resolve("juce-framework-frontend-mirror/index.js")],
      bundle: true,
      format: "iife",
      globalName: "Juce",
      write: false,
      logLevel: "silent",
    });
    frontend = out.outputFiles[0].text;
  }
  return frontend;
}

const inlineScript = (text) => "<script>\n" + text.replace(/<\/script/gi, "<\\/script") + "\n</script>\n";
const inlineStyle = (text) => "<style>\n" + text + "\n</style>\n";

// The document in the page's order: the kit's styles, the look's, the theme, the page's; at the
// end of the body JUCE's script, the kit's library, the look's script, the page script.
function kitDocument() {
  return (
    '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>tovra42</title>\n' +
    inlineStyle(read("kit/jix-kit.css")) +
    inlineStyle(read("kit/jix-kit-moskelt.css")) +
    inlineStyle(read("tests/page/fixtures/theme.css")) +
    inlineStyle(read("tests/page/fixtures/page.css")) +
    "</head><body>\n" +
    read("tests/page/fixtures/body.html") +
    inlineScript(read("tests/page/stopgap/fake-backend.js")) +
    inlineScript(juceFrontend()) +
    inlineScript(read("kit/jix-kit.js")) +
    inlineScript(read("kit/jix-kit-moskelt.js")) +
    inlineScript(read("tests/page/fixtures/page.js")) +
    "</body></html>\n"
  );
}

// A fresh page on a fresh native side. With `clock`, the page's timers run only when a test
// moves the clock on.
async function openKitPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: DESIGN_SIZE, deviceScaleFactor: options.deviceScaleFactor || 1 });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e));
  if (options.clock) await page.clock.install({ time: 0 });
  await page.setContent(kitDocument());
  if (options.clock) await page.clock.pauseAt(1000);
  await page.waitForFunction(() => window.__pageReady === true);
  page.problems = problems;
  page.closeAll = () => context.close();
  return page;
}

module.exports = { launch, openKitPage, DESIGN_SIZE, ROOT };
