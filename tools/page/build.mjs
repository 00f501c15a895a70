// Assembles the editor page into one document of classic scripts: JUCE's frontend script, bundled
// so that it defines window.Juce, goes where ui/index.html marks it, and every file that the page
// names in a marker "<!-- style: kit/... -->" or "<!-- script: ui/... -->" is inlined in its place,
// so the page alone decides the order; fonts from npm are embedded as data addresses. Lines end
// with CR LF.
// Usage: node tools/page/build.mjs <ui/index.html> <output file>
import { build } from "esbuild";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const [source, output] = process.argv.slice(2);
if (!source || !output) {
  console.error("usage: build.mjs <index.html> <output>");
  process.exit(2);
}

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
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

const marker = "<!-- juce-frontend -->";
const html = readFileSync(source, "utf8");
if (!html.includes(marker)) {
  console.error(`${source} has no ${marker}`);
  process.exit(1);
}
const script = bundle.outputFiles[0].text.replace(/<\/script/gi, "<\\/script");
let document = html.replace(marker, () => `<script>\n${script}</script>`);

// Only the kit's and the page's own files are taken in. A script marker may name several files:
// they become one script block, run inside one function, so the page script can live in files of
// one concern each that see each other's top-level names and leave the window's alone.
const file = "(?:kit|ui)\\/[A-Za-z0-9._-]+\\.(?:css|js)";
const include = new RegExp(`<!-- (style|script): (${file}(?: ${file})*) -->`, "g");
const read = (name) => readFileSync(resolve(root, name), "utf8");
document = document.replace(include, (_, kind, list) => {
  const files = list.split(" ");
  if (kind === "style") {
    if (files.length !== 1) return _;
    return `<style>\n${read(files[0]).replace(/<\/style/gi, "<\\/style")}</style>`;
  }
  const text = files.length === 1 ? read(files[0]) : `(function () {\n${files.map(read).join("\n")}\n})();\n`;
  return `<script>\n${text.replace(/<\/script/gi, "<\\/script")}</script>`;
});
const unknown = document.match(/<!-- (style|script): [^>]*-->/);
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
