// Connects the real page in headless Chromium to tovra42_pagehost (the real processor and editor
// behind the pipe transport): the host's lines go to the page's window.__JUCE__.backend, the
// page's posted messages to the host. With it, what every page test and screenshot script shares.
//
// The rule of every page test: what comes after an event is waited for, never read once. A click
// or a key returns once the page's handlers ran, but much comes later: a timeout or a frame of the
// page's own, the native side's answer or its next tick, a policy's report. Wait for exactly what
// is checked with `until` (below; `.catch(() => {})` and then the assert, for a message that shows
// what was there), Playwright's own waits, or `kitState` for what the native side sent before it
// answers. Never a longer sleep, a retry, or a looser check: a loaded machine makes everything
// slow, and a test that passes by luck fails one run in a few.
import { after } from "node:test";
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const origin = "http://tovra.test";

// The editor's window at zoom 100 %.
export const editorSize = { width: 936, height: 560 };

// Chromium's start is most of a page's cost, and a browser per page on every core starves the
// machine: one browser serves a whole file, each page getting a fresh context (storage, routes,
// clock) and a fresh host, so nothing leaks from one test to the next. Launched on first use, again
// if it went away; a test file closes it after its last test, takeShots after its shots.
let browserLaunch = null;

function sharedBrowser() {
  if (browserLaunch === null) {
    const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    // TOVRA42_PAGE_HEADED=1 shows the browser's window, to watch a test or debug the page by hand.
    const headless = process.env.TOVRA42_PAGE_HEADED !== "1";
    const launch = chromium.launch({ executablePath: "/usr/bin/chromium", headless, args });
    browserLaunch = launch;
    launch.then(
      (browser) => browser.on("disconnected", () => browserLaunch === launch && (browserLaunch = null)),
      () => browserLaunch === launch && (browserLaunch = null)
    );
  }
  return browserLaunch;
}

export async function closeBrowser() {
  const launch = browserLaunch;
  browserLaunch = null;
  if (launch !== null) await (await launch.catch(() => null))?.close();
}

// Only a test file registers the hook: in a by-hand script node:test would report an empty run.
if (/\.test\.mjs$/.test(process.argv[1] || "")) after(closeBrowser);

// Options: `viewport` (the editor's size by default), `deviceScaleFactor` (the screen's pixel
// ratio, 1 by default), `clock` (the page's timers run only when a test moves page.clock on),
// `env` (the host's environment on top of the defaults: TOVRA42_COMMON_APPDATA for a patch folder,
// TOVRA42_TEST_TONES "" for the patches on disk, XDG_CONFIG_HOME for prepared presets,
// TOVRA42_PAGEHOST_SCREEN "<width>x<height>" for the work area of a stand-in screen), `init` (a
// script run before the page's own).
// Each page gets a fresh host with user presets in a folder of its own.
// Stops the page's clock a moment ahead of its present time. On a loaded machine that moment may have
// passed before the call arrives: ahead again, by more each time.
async function pauseSoon(page) {
  for (let ahead = 1000; ; ahead *= 2) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ahead);
      return;
    } catch (error) {
      if (!String(error).includes("to the past") || ahead >= WAIT_CEILING_MS) throw error;
    }
  }
}

export async function openPage(hostPath, options = {}) {
  const config = mkdtempSync(join(tmpdir(), "tovra42-page-"));
  const host = spawn(hostPath, [], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, TOVRA42_TEST_TONES: "1", XDG_CONFIG_HOME: config, ...(options.env || {}) },
  });
  const lines = createInterface({ input: host.stdout });
  let page = null;
  let delivery = Promise.resolve();
  let waiting = [];
  let resolveDocument;
  const documentText = new Promise((resolve) => (resolveDocument = resolve));

  lines.on("line", (line) => {
    const message = JSON.parse(line);
    if (typeof message.load === "string") resolveDocument(message.load);
    if (typeof message.emit === "string" && page !== null) {
      // In order, as the transport sent them; what came in while the page was busy goes over in
      // one call, so a loaded machine doesn't fall further behind with every line.
      waiting.push([message.emit, message.json]);
      if (waiting.length === 1)
        delivery = delivery
          .then(() => {
            const batch = waiting;
            waiting = [];
            return page.evaluate((batch) => {
              for (const [id, json] of batch)
                try {
                  window.__JUCE__.backend.emitByBackend(id, json);
                } catch {}
            }, batch);
          })
          .catch(() => {});
    }
  });

  const context = await (
    await sharedBrowser()
  ).newContext({
    viewport: options.viewport || editorSize,
    deviceScaleFactor: options.deviceScaleFactor || 1,
  });
  context.setDefaultTimeout(WAIT_CEILING_MS);
  page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => {
    errors.push(error);
    console.error("page error:", error.message);
  });
  if (options.clock) await page.clock.install({ time: 0 });
  if (options.init) await page.addInitScript(options.init);

  // What the page posted, in the order it went to the host.
  const posted = [];
  await page.exposeFunction("__tovraPipe", (text) => {
    posted.push(String(text));
    host.stdin.write(JSON.stringify({ post: String(text) }) + "\n");
  });
  const html = await documentText;
  await page.route(`${origin}/**`, (route) =>
    new URL(route.request().url()).pathname === "/"
      ? route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: html })
      : route.fulfill({ status: 404, body: "" })
  );
  await page.goto(`${origin}/`);
  if (options.clock) await pauseSoon(page);

  const close = async () => {
    await context.close();
    host.stdin.end();
    await new Promise((resolve) => (host.exitCode !== null ? resolve() : host.on("exit", resolve)));
    rmSync(config, { recursive: true, force: true });
  };
  return { page, host, close, errors, posted, document: html };
}

// How long a test waits for something that must come: only a generous ceiling, as a loaded machine
// makes everything slow but nothing wrong. Playwright's own waits get it too.
export const WAIT_CEILING_MS = 60000;

// Waits until fn (run in the page) returns something truthy; gives up after ms. Every check of a
// state the page reaches after an event waits for it here first (the rule at the top).
export async function until(page, fn, arg, ms = WAIT_CEILING_MS) {
  return page.waitForFunction(fn, arg, { timeout: ms, polling: 20 }).then((handle) => handle.jsonValue());
}

// One round trip to the native side: everything it sent before its reply has reached the page.
export const kitState = (page) => page.evaluate(() => JIX.action("jix_kitState"));
export const undo = (page) => page.evaluate(() => JIX.action("jix_undo"));
export const scaled = (page, id) => page.evaluate((id) => Juce.getSliderState(id).getScaledValue(), id);

export async function center(page, selector) {
  const r = await page.locator(selector).boundingBox();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

// Runs fn with a fresh page on a fresh native side and closes both whatever happens; the page must
// raise no error. `files` ({env, remove}), when given, are folders made for the test: the host
// runs with their environment and they are removed at the end.
export async function withSession(hostPath, options, files, fn) {
  const session = await openPage(hostPath, files ? { ...options, env: files.env } : options);
  try {
    // Its own start-up calls were made first, so their answers are in once this one's is.
    await kitState(session.page);
    await fn(session.page, session);
    if (session.errors.length) throw session.errors[0];
  } finally {
    await session.close();
    if (files) files.remove();
  }
}

// By hand, not a test: runs shoot(page, file) on a fresh page once the native side has answered,
// file(name) being a path in the output folder. Usage: node <script> <tovra42_pagehost> <folder>
export async function takeShots(shoot) {
  const [hostPath, folder = "page-shots"] = process.argv.slice(2);
  const out = resolve(folder);
  mkdirSync(out, { recursive: true });
  const session = await openPage(hostPath);
  try {
    await kitState(session.page);
    await shoot(session.page, (name) => join(out, name));
    console.log("screenshots in " + out);
  } finally {
    await session.close();
    await closeBrowser();
  }
}

// Waits for n animation frames: what the page drew is on screen by then.
export const frames = (page, n) =>
  page.evaluate(
    (n) =>
      new Promise((done) => {
        const next = (left) => (left ? requestAnimationFrame(() => next(left - 1)) : done());
        next(n);
      }),
    n
  );

// The native side makes the window `percent` % of its size; the page scales itself from the state.
export async function zoomTo(page, percent) {
  const width = (editorSize.width * percent) / 100;
  await page.evaluate((percent) => JIX.action("jix_setZoom", percent), percent);
  await page.setViewportSize({ width, height: (editorSize.height * percent) / 100 });
  await page.waitForFunction((w) => window.innerWidth === w, width);
  await frames(page, 2);
}
