// The display's views come from one registry: its ids, the panel each view follows, and the
// document's panels, pages and tabs that bring each view up agree with it.
import { it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { build } from "esbuild";
import { chromium } from "playwright-core";
import { ROOT, protocolPlugin } from "../../tools/page/sources.mjs";

// The registry bundled on its own, as the page build bundles it, and loaded here.
async function registry() {
  const result = await build({
    entryPoints: [resolve(ROOT, "ui/display/views/index.js")],
    absWorkingDir: ROOT,
    bundle: true,
    format: "esm",
    write: false,
    plugins: [protocolPlugin()],
  });
  return import("data:text/javascript;base64," + Buffer.from(result.outputFiles[0].text).toString("base64"));
}

// For each element of ui/index.html that names a view: the view it brings up and the panel it
// sits in ("tabs": the effects panel's tabs are its views).
async function documentViews() {
  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args });
  try {
    const page = await browser.newPage();
    await page.setContent(readFileSync(resolve(ROOT, "ui/index.html"), "utf8"));
    return await page.evaluate(() => {
      const out = [];
      for (const e of document.querySelectorAll("[data-view]")) {
        const panel = e.closest("section").id;
        if (e.dataset.view === "none") continue;
        if (e.dataset.view === "tabs") for (const tab of e.querySelectorAll(".tab")) out.push({ view: tab.dataset.tab, panel });
        else out.push({ view: e.dataset.view, panel });
      }
      return out;
    });
  } finally {
    await browser.close();
  }
}

it("builds the view table, the followed panels and the handles from one list", async () => {
  const { VIEWS, VIEW_IDS, PANEL_OF_VIEW, DRAGGED } = await registry();
  assert.equal(new Set(VIEW_IDS).size, VIEW_IDS.length, "a view id twice");
  assert.deepEqual(Object.keys(VIEWS), VIEW_IDS);
  assert.deepEqual(Object.keys(PANEL_OF_VIEW), VIEW_IDS);
  for (const id of VIEW_IDS) {
    const view = VIEWS[id];
    assert.equal(typeof view.draw, "function", id + " draws nothing");
    assert.equal(PANEL_OF_VIEW[id], view.panel);
    for (const [kind, drag] of Object.entries(view.drags || {})) {
      assert.equal(typeof view.hit, "function", id + " has drags and no hit test");
      assert.equal(typeof drag.move, "function", id + " " + kind + " does not move");
      assert.ok(DRAGGED.includes(drag.param), drag.param);
    }
  }
  // The handles the page offers today.
  assert.deepEqual([...DRAGGED].sort(), [
    "attack",
    "loop_end_a",
    "loop_end_b",
    "loop_start_a",
    "loop_start_b",
    "release",
    "start_a",
    "start_b",
  ]);
});

it("has a panel, page or tab in the document for every view, in the panel the view follows", async () => {
  const { VIEW_IDS, PANEL_OF_VIEW } = await registry();
  const named = await documentViews();
  for (const { view, panel } of named) {
    assert.ok(VIEW_IDS.includes(view), `the document names a view "${view}" the registry does not have`);
    assert.equal(panel, PANEL_OF_VIEW[view], `view ${view} is in ${panel}, the registry says ${PANEL_OF_VIEW[view]}`);
  }
  assert.deepEqual([...new Set(named.map((n) => n.view))].sort(), [...VIEW_IDS].sort(), "a view the document cannot bring up");
});
