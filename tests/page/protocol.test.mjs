// The page speaks by the names engine/page/PageProtocol.h declares, and by all of them: the page's
// modules take each name from the copy the page build writes of the header, the kit's library
// (a classic script) and the document name theirs as they stand.
import { it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { ROOT, KIT_DIR, PROTOCOL_MODULE, protocol, readProtocol } from "../../tools/page/sources.mjs";
import { withKitPage } from "./kit-helpers.mjs";

const declared = protocol();
const read = (path) => readFileSync(path, "utf8");
const filesUnder = (folder, ext) =>
  readdirSync(folder, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? filesUnder(join(folder, e.name), ext) : e.name.endsWith(ext) ? [join(folder, e.name)] : []
  );
// Comments name things without using them.
const code = (text) => text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|\s)\/\/.*$/gm, "$1");
const modules = filesUnder(resolve(ROOT, "ui"), ".js").map((path) => ({ path: relative(ROOT, path), text: code(read(path)) }));
const kitScripts = filesUnder(resolve(ROOT, KIT_DIR), ".js").map((path) => ({ path: relative(ROOT, path), text: code(read(path)) }));
const documentText = read(resolve(ROOT, "ui/index.html"));

// A protocol name standing bare in a script: a string that is one whole name.
const BARE = /(["'`])((?:tovra|jix)_[A-Za-z0-9_]+)\1/g;
// A module's use of the copy: GROUP.key.
const USE = /\b(FUNCTION|EVENT|PAGE_EVENT)\.([A-Za-z_]\w*)/g;

// Every name the page uses, as [group, name, where].
function uses() {
  const found = [];
  for (const { path, text } of modules)
    for (const [, group, key] of text.matchAll(USE)) found.push([group, declared[group][key], `${path}: ${group}.${key}`]);
  // The kit's library listens to its events through the backend and calls everything else.
  for (const { path, text } of kitScripts)
    for (const match of text.matchAll(BARE)) {
      const before = text.slice(Math.max(0, match.index - 40), match.index);
      found.push([/addEventListener\($/.test(before) ? "EVENT" : "FUNCTION", match[2], `${path}: "${match[2]}"`]);
    }
  // The document names the actions a control stands for.
  for (const [, names] of documentText.matchAll(/data-jix-action="([^"]*)"/g))
    for (const name of names.split(" ")) found.push(["FUNCTION", name, `ui/index.html: ${name}`]);
  return found;
}

it("reads the header's three groups, one name a line", () => {
  assert.deepEqual(Object.keys(declared).sort(), ["EVENT", "FUNCTION", "PAGE_EVENT"]);
  assert.ok(Object.keys(declared.FUNCTION).length > 0 && Object.keys(declared.EVENT).length > 0);
  assert.equal(declared.PAGE_EVENT.pageReady, "tovra_page_ready");
  const header = [
    "namespace tovra::page",
    "{",
    "namespace function",
    "{",
    'inline constexpr const char* getOutline = "tovra_get_outline"; // the outline',
    "} // namespace function",
    "namespace event",
    "{",
    'inline constexpr const char* outline = "tovra_outline";',
    "}",
    "}",
  ].join("\n");
  assert.deepEqual(readProtocol(header), {
    FUNCTION: { getOutline: "tovra_get_outline" },
    EVENT: { outline: "tovra_outline" },
    PAGE_EVENT: {},
  });
  // A name the build could not place, or two lines it would read as one, fail the build.
  assert.throws(() => readProtocol('namespace other\n{\ninline constexpr const char* x = "tovra_x";\n}'), /no group/);
  assert.throws(() => readProtocol('namespace function\n{\ninline constexpr const char*\n  x = "tovra_x";\n}'), /one name per line/);
  assert.throws(
    () => readProtocol('namespace event\n{\ninline constexpr const char* x = "a";\ninline constexpr const char* x = "b";\n}'),
    /twice/
  );
});

it("calls and listens only by names the header declares", () => {
  const wrong = uses().filter(([group, name]) => name === undefined || !Object.values(declared[group]).includes(name));
  assert.deepEqual(
    wrong.map(([group, name, where]) => `${where} (${group})`),
    []
  );
});

it("takes every name in its own modules from the header's copy, never bare", () => {
  const bare = modules.flatMap(({ path, text }) => [...text.matchAll(BARE)].map((m) => `${path}: "${m[2]}"`));
  assert.deepEqual(bare, []);
  const importers = modules.filter(({ text }) => text.includes(`from "${PROTOCOL_MODULE}"`));
  assert.ok(importers.length > 0);
});

it("uses every name the header declares", () => {
  const used = new Set(uses().map(([group, name]) => group + " " + name));
  const unused = Object.entries(declared).flatMap(([group, names]) =>
    Object.entries(names)
      .filter(([, name]) => !used.has(group + " " + name))
      .map(([key, name]) => `${group}.${key} "${name}"`)
  );
  assert.deepEqual(unused, []);
});

// JUCE's own events ("__juce__invoke", "__juce__slider<ID>", ...) are its protocol, not ours.
const ours = (id) => !String(id).startsWith("__juce__");

it("in the running page, listens to every declared event, calls and sends only declared names", async () => {
  // Every message the page posts, seen before the native side gets it.
  const init = () => {
    window.__posted = [];
    let juce;
    Object.defineProperty(window, "__JUCE__", {
      configurable: true,
      get: () => juce,
      set(value) {
        const post = value.postMessage;
        value.postMessage = (text) => {
          window.__posted.push(JSON.parse(text));
          return post(text);
        };
        juce = value;
      },
    });
  };
  await withKitPage({ init }, async (page) => {
    await page.waitForFunction((name) => window.__posted.some((m) => m.eventId === name), declared.PAGE_EVENT.pageReady);
    const seen = await page.evaluate(() => ({
      listened: [...window.__JUCE__.backend.listeners.eventListeners.keys()],
      registered: window.__JUCE__.initialisationData.__juce__functions,
      called: window.__posted.filter((m) => m.eventId === "__juce__invoke").map((m) => m.payload.name),
      sent: window.__posted.map((m) => m.eventId),
    }));
    const sorted = (list) => [...new Set(list)].sort();
    assert.deepEqual(sorted(seen.listened.filter(ours)), sorted(Object.values(declared.EVENT)));
    // The native side offers exactly the declared functions; the page's first calls are among them.
    assert.deepEqual(sorted(seen.registered), sorted(Object.values(declared.FUNCTION)));
    for (const name of seen.called) assert.ok(Object.values(declared.FUNCTION).includes(name), name);
    assert.ok(seen.called.includes(declared.FUNCTION.getPatches) && seen.called.includes(declared.FUNCTION.getOutline));
    assert.deepEqual(sorted(seen.sent.filter(ours)), sorted(Object.values(declared.PAGE_EVENT)));
  });
});
