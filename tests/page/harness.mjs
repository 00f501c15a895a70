// Connects the real page in headless Chromium to tovra42_pagehost (the real processor and editor
// behind the pipe transport): the host's lines go to the page's window.__JUCE__.backend, the
// page's posted messages to the host.
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const origin = "http://tovra.test";

export async function openPage(hostPath) {
  const host = spawn(hostPath, [], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, TOVRA42_TEST_TONES: "1" } });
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
  const context = await browser.newContext();
  page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error.message));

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

  const close = async () => {
    await browser.close();
    host.stdin.end();
    await new Promise((resolve) => (host.exitCode !== null ? resolve() : host.on("exit", resolve)));
  };
  return { page, host, close };
}

// Waits until fn (run in the page) returns something truthy; gives up after ms.
export async function until(page, fn, arg, ms = 5000) {
  return page.waitForFunction(fn, arg, { timeout: ms, polling: 20 }).then((handle) => handle.jsonValue());
}
