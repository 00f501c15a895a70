// Assembles the editor page into one document of classic scripts: JUCE's frontend script, bundled
// so that it defines window.Juce, goes where ui/index.html marks it; the page's own ES modules,
// bundled by esbuild into one classic script, go where "<!-- bundle: ui/... -->" marks them; and
// every file that the page names in a marker "<!-- style: kit/web/... -->" or "<!-- script: kit/web/... -->"
// is inlined in its place, so the page alone decides the order; fonts from npm are embedded as
// data addresses. Lines end with CR LF.
// Usage: node tools/page/build.mjs <ui/index.html> <output file>
import { build } from "esbuild";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { ROOT as root, KIT_DIR, protocolPlugin } from "./sources.mjs";

const [source, output] = process.argv.slice(2);
if (!source || !output) {
  console.error("usage: build.mjs <index.html> <output>");
  process.exit(2);
}

const bundle = await build({
  entryPoints: [resolve(root, "node_modules/juce-framework-frontend-mirror/index.js")],
  bundle: true,
  format: "iife",
  globalName: "Juce",
  write: false,
  legalComments: "inline",
  target: "es2020",
  charset: "utf8",
});

// The page's modules as one classic script: WebKit refuses module imports over our scheme, and
// the modules' names stay out of the window. Strict, as modules are.
async function pageScript(entry) {
  const result = await build({
    entryPoints: [resolve(root, entry)],
    absWorkingDir: root,
    bundle: true,
    format: "iife",
    write: false,
    target: "es2020",
    charset: "utf8",
    banner: { js: '"use strict";' },
    plugins: [protocolPlugin()],
  });
  return result.outputFiles[0].text;
}

const marker = "<!-- juce-frontend -->";
const html = readFileSync(source, "utf8");
if (!html.includes(marker)) {
  console.error(`${source} has no ${marker}`);
  process.exit(1);
}
const script = bundle.outputFiles[0].text.replace(/<\/script/gi, "<\\/script");
let document = html.replace(marker, () => `<script>\n${script}</script>`);

const entry = /<!-- bundle: (ui\/[A-Za-z0-9._-]+\.js) -->/g;
const bundles = new Map();
for (const [, name] of document.matchAll(entry)) bundles.set(name, await pageScript(name));
document = document.replace(entry, (_, name) => `<script>\n${bundles.get(name).replace(/<\/script/gi, "<\\/script")}</script>`);

// Only the kit's and the page's own files are taken in, one to a marker, each named by its path.
const include = new RegExp(`<!-- (style|script): ((?:${KIT_DIR}|ui)/[A-Za-z0-9._-]+\\.(?:css|js)) -->`, "g");
document = document.replace(include, (_, kind, path) => {
  const text = readFileSync(resolve(root, path), "utf8");
  if (kind === "style") return `<style>\n${text.replace(/<\/style/gi, "<\\/style")}</style>`;
  return `<script>\n${text.replace(/<\/script/gi, "<\\/script")}</script>`;
});
const unknown = document.match(/<!-- (style|script|bundle): [^>]*-->/);
if (unknown) {
  console.error(`${source}: cannot include ${unknown[0]}`);
  process.exit(1);
}

// Fonts: a style's url("npm:@fontsource/<family>/files/<file>.woff2") becomes a WOFF2 data
// address of that installed file, so the page links nothing.
const font = /url\("npm:(@fontsource\/[a-z0-9-]+\/files\/[a-z0-9-]+\.woff2)"\)/g;
document = document.replace(font, (_, file) => {
  const data = readFileSync(resolve(root, "node_modules", file)).toString("base64");
  return `url("data:font/woff2;base64,${data}")`;
});
const unknownAddress = document.match(/url\(["']?npm:[^)]*\)/);
if (unknownAddress) {
  console.error(`${source}: cannot embed ${unknownAddress[0]}`);
  process.exit(1);
}
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, document.replace(/\r?\n/g, "\r\n"));
