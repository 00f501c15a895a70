// The page reaches nothing outside itself: whatever runs in it, each kind of load to a server on
// this machine is refused and the server sees no request, and data addresses do not load.
import { it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { withPage, until } from "./page-helpers.mjs";

const GIF = "R0lGODlhAQABAAAAACwAAAAAAQABAAACAkQBADs=";

// A server on the loopback address that counts what reaches it, WebSocket handshakes included.
async function listen() {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push(request.method + " " + request.url);
    response.writeHead(200, { "access-control-allow-origin": "*", "content-type": "image/gif" });
    response.end(Buffer.from(GIF, "base64"));
  });
  server.on("upgrade", (request, socket) => {
    seen.push("upgrade " + request.url);
    socket.destroy();
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const close = () => {
    server.closeAllConnections();
    return new Promise((done) => server.close(done));
  };
  return { seen, port: server.address().port, close };
}

// Each attempt, run in the page, settles with what came of it: "refused" when the page saw its
// load fail, otherwise what got through. A socket that neither opens nor fails is given up on.
const ATTEMPTS = {
  fetch: (url) =>
    fetch(url + "/fetch").then(
      () => "answered",
      () => "refused"
    ),
  image: (url) =>
    new Promise((done) => {
      const image = new Image();
      image.onload = () => done("loaded");
      image.onerror = () => done("refused");
      image.src = url + "/image";
    }),
  websocket: (url) =>
    new Promise((done) => {
      try {
        const socket = new WebSocket(url.replace(/^http/, "ws") + "/socket");
        socket.onopen = () => done("opened");
        socket.onerror = socket.onclose = () => done("refused");
      } catch {
        done("refused");
      }
      setTimeout(() => done("no answer"), 20000);
    }),
  // Queued for sending is all the page learns: the policy's report and the count tell the rest.
  beacon: (url) => (navigator.sendBeacon(url + "/beacon", "x") ? "queued" : "refused"),
  "data fetch": () =>
    fetch("data:text/plain,x").then(
      () => "answered",
      () => "refused"
    ),
  "data image": (url, gif) =>
    new Promise((done) => {
      const image = new Image();
      image.onload = () => done("loaded");
      image.onerror = () => done("refused");
      image.src = "data:image/gif;base64," + gif;
    }),
};

it("refuses every kind of load to another address and every data address", async () => {
  const server = await listen();
  try {
    await withPage({}, async (page) => {
      // Chromium itself keeps a page from another address off this machine's own addresses, a
      // check the editor's browser does not make: what leaves the page is counted where the browser
      // hands it to the network, before that check.
      const url = `http://127.0.0.1:${server.port}`;
      await page.route(`${url}/**`, (route) => {
        server.seen.push("left the page: " + new URL(route.request().url()).pathname);
        return route.continue();
      });
      page.on("websocket", (socket) => server.seen.push("left the page: " + new URL(socket.url()).pathname));
      await page.evaluate(() => {
        window.__refusedByPolicy = [];
        document.addEventListener("securitypolicyviolation", (e) => window.__refusedByPolicy.push(e.blockedURI));
      });
      const results = {};
      for (const [kind, attempt] of Object.entries(ATTEMPTS))
        results[kind] = await page.evaluate(`(${attempt})(${JSON.stringify(url)}, ${JSON.stringify(GIF)})`);
      // One round trip to the native side more: whatever the page sent has been handed on by now.
      await page.evaluate(() => JIX.action("jix_kitState"));
      assert.deepEqual(server.seen, [], "loads left the page");

      delete results.beacon;
      assert.deepEqual(results, {
        fetch: "refused",
        image: "refused",
        websocket: "refused",
        "data fetch": "refused",
        "data image": "refused",
      });
      // Each was stopped by the page's own policy, the beacon too. The policy's reports are events
      // of their own, which may come after the attempt has settled.
      const socket = url.replace(/^http/, "ws");
      const addresses = [`${url}/fetch`, `${url}/image`, `${socket}/socket`, `${url}/beacon`, "data"];
      await until(page, (addresses) => addresses.every((a) => window.__refusedByPolicy.some((r) => r.startsWith(a))), addresses).catch(
        () => {}
      );
      const reports = await page.evaluate(() => window.__refusedByPolicy);
      for (const address of addresses)
        assert.ok(
          reports.some((r) => r.startsWith(address)),
          `no report of the policy for ${address}: ${JSON.stringify(reports)}`
        );
    });
  } finally {
    await server.close();
  }
});
