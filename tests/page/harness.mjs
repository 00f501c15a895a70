// Connects the real page in headless Chromium to tovra42_pagehost (the real processor and editor
// behind the pipe transport): the host's lines go to the page's window.__JUCE__.backend, the
// page's posted messages to the host.
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const origin = "http://tovra.test";

// The editor's window at zoom 100 %.
export const editorSize = { width: 936, height: 560 };

// Options: `viewport` (the editor's size by default), `deviceScaleFactor` (the screen's pixel
// ratio, 1 by default), `clock` (the page's timers run only when a test moves page.clock on),
// `env` (the host's environment on top of the defaults: TOVRA42_COMMON_APPDATA for a patch folder,
// TOVRA42_TEST_TONES "" for the patches on disk, XDG_CONFIG_HOME for prepared presets).
// Each page gets a fresh host with user presets in a folder of its own.
export async function openPage(hostPath, options = {}) {
  const config = mkdtempSync(join(tmpdir(), "tovra42-page-"));
  const host = spawn(hostPath, [], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, TOVRA42_TEST_TONES: "1", XDG_CONFIG_HOME: config, ...(options.env || {}) },
  });
  const lines = createInterface({ input: host.stdout });
  let page = null;
  let delivery = Promise.resolve();
  let resolveDocument;
  const documentText = new Promise((resolve) => (resolveDocument = resolve));

  lines.on("line", (line) => {
    const message = JSON.parse(line);
    if (typeof message.load === "string") resolveDocument(message.load);
    if (typeof message.emit === "string" && page !== null) {
      // In order, one after the other, as the transport sent them.
      delivery = delivery
        .then(() => page.evaluate(([id, json]) => window.__JUCE__.backend.emitByBackend(id, json), [message.emit, message.json]))
        .catch(() => {});
    }
  });

  const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
  const context = await browser.newContext({
    viewport: options.viewport || editorSize,
    deviceScaleFactor: options.deviceScaleFactor || 1,
  });
  page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => {
    errors.push(error);
    console.error("page error:", error.message);
  });
  if (options.clock) await page.clock.install({ time: 0 });

  await page.exposeFunction("__tovraPipe", (text) => {
    host.stdin.write(JSON.stringify({ post: String(text) }) + "\n");
  });
  const html = await documentText;
  await page.route(`${origin}/**`, (route) =>
    new URL(route.request().url()).pathname === "/"
      ? route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: html })
      : route.fulfill({ status: 404, body: "" })
  );
  await page.goto(`${origin}/`);
  if (options.clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);

  const close = async () => {
    await browser.close();
    host.stdin.end();
    await new Promise((resolve) => (host.exitCode !== null ? resolve() : host.on("exit", resolve)));
    rmSync(config, { recursive: true, force: true });
  };
  return { page, host, close, errors, document: html };
}

// Waits until fn (run in the page) returns something truthy; gives up after ms.
export async function until(page, fn, arg, ms = 5000) {
  return page.waitForFunction(fn, arg, { timeout: ms, polling: 20 }).then((handle) => handle.jsonValue());
}
