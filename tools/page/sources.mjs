// Where the page build finds its parts, and the page's copy of the protocol names: shared by the
// build (build.mjs) and the page tests.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
// The kit's page files (its library, look and styles): the one place that names their folder.
// index.html names them "kit/<file>".
export const KIT_DIR = "kit/web";
export const PAGE_ENTRY = "ui/main.js";
export const PROTOCOL_HEADER = "engine/page/PageProtocol.h";
// The module name under which the page imports the protocol names.
export const PROTOCOL_MODULE = "page-protocol";
// The header's namespaces and the names the page knows them by.
const PROTOCOL_GROUPS = { function: "FUNCTION", event: "EVENT", pageEvent: "PAGE_EVENT" };

// The names the header declares, by group: { FUNCTION: { getPatches: "tovra_get_patches", ... },
// EVENT: {...}, PAGE_EVENT: {...} }. A declaration outside the three groups, or a name twice in
// one group, is an error: the page would be missing it or have two.
export function readProtocol(text) {
  const groups = Object.fromEntries(Object.values(PROTOCOL_GROUPS).map((g) => [g, {}]));
  const open = [];
  const declaration = /^\s*inline\s+constexpr\s+const\s+char\s*\*\s*([A-Za-z_]\w*)\s*=\s*"([^"\\]*)"\s*;/;
  text.split(/\r?\n/).forEach((whole, i) => {
    const line = whole.replace(/\/\/.*$/, "");
    const namespace = /^\s*namespace\s+([\w:]+)\s*\{?\s*$/.exec(line);
    if (namespace) {
      open.push(namespace[1].split("::").pop());
      return;
    }
    if (/^\s*\}/.test(line)) {
      open.pop();
      return;
    }
    const found = declaration.exec(line);
    if (found) {
      const group = PROTOCOL_GROUPS[open[open.length - 1]];
      if (!group) throw new Error(`${PROTOCOL_HEADER}:${i + 1}: ${found[1]} is in no group the page knows`);
      if (found[1] in groups[group]) throw new Error(`${PROTOCOL_HEADER}:${i + 1}: ${found[1]} twice`);
      groups[group][found[1]] = found[2];
    } else if (/constexpr/.test(line)) {
      throw new Error(`${PROTOCOL_HEADER}:${i + 1}: not one name per line as the page build reads them`);
    }
  });
  return groups;
}

export const protocol = () => readProtocol(readFileSync(resolve(ROOT, PROTOCOL_HEADER), "utf8"));

// An esbuild plugin that makes the protocol names the module PROTOCOL_MODULE, frozen objects,
// so a name the header does not declare reads as undefined and the page test catches it.
export function protocolPlugin() {
  return {
    name: "page-protocol",
    setup(build) {
      build.onResolve({ filter: new RegExp(`^${PROTOCOL_MODULE}$`) }, () => ({ path: PROTOCOL_MODULE, namespace: "protocol" }));
      build.onLoad({ filter: /.*/, namespace: "protocol" }, () => {
        const groups = protocol();
        const contents = Object.entries(groups)
          .map(([name, names]) => `export const ${name} = Object.freeze(${JSON.stringify(names, null, 2)});\n`)
          .join("");
        return { contents, loader: "js", watchFiles: [resolve(ROOT, PROTOCOL_HEADER)] };
      });
    },
  };
}
