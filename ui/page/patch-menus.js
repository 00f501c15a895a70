// The two layers' patch menus: the list the editor sends, a pick or a step asked of the native
// side, the word and tooltip of a layer whose patch is missing, failed, moved or silent.
import { FUNCTION, EVENT } from "page-protocol";
import { $, call, isObject, lower } from "./util.js";
import { requestView } from "./state.js";

// The page's copy of the instrument's missing-sounds warning.
const NO_SOUNDS = "warning: tovra42's sounds are missing. reinstall tovra42.";
const PATCH_LIMIT_REASON = "over the 256-patch limit";

let patches = null;
let menus = [];

const nameOf = (slot) => {
  const items = patches && Array.isArray(patches.items) ? patches.items : [];
  const item = items.find((it) => isObject(it) && it.slot === slot);
  return item ? lower(item.name) : "";
};
const playingOf = (layer) => (isObject(layer) && Number.isInteger(layer.playing) ? layer.playing : -1);
const isPatches = (p) => isObject(p) && !("error" in p) && Array.isArray(p.layers);

export function bindPatchMenus() {
  menus = [0, 1].map((layer) => {
    const host = $(layer === 0 ? "pm-a" : "pm-b");
    const menu = JIX.menu(host, {
      step: { onStep: (direction) => call(FUNCTION.stepPatch, layer, direction).then(takeAnswer) },
      wide: true,
      placeholder: "no patch",
      onPick: (slot) => call(FUNCTION.pickPatch, layer, slot).then(takeAnswer),
    });
    host.dataset.jixParam = layer === 0 ? "patch_a" : "patch_b";
    host.dataset.jixAction = FUNCTION.pickPatch + " " + FUNCTION.stepPatch;
    if (menu.prev) menu.prev.title = "previous patch";
    if (menu.next) menu.next.title = "next patch";
    return menu;
  });
}

// The kit's menu shows a pick at once; an answer that is no patch list puts the menus back.
function takeAnswer(answer) {
  renderPatches(isPatches(answer) ? answer : patches);
}

function wordOf(layer, items) {
  const state = isObject(layer) ? layer.state : "";
  if (!["missing", "failed", "moved", "silent"].includes(state)) return ["", ""];
  const playing = playingOf(layer);
  const name = playing >= 0 ? nameOf(playing) : "";
  const stored = Number.isInteger(layer.control) ? nameOf(layer.control) : "";
  const q = (s) => '"' + s + '"';
  switch (state) {
    case "missing":
      return [state, q(lower(layer.wanted) || stored) + " isn't installed. kept " + q(name) + "."];
    case "failed":
      return [state, q(stored) + " couldn't be read. playing " + q(name) + "."];
    case "moved":
      return [state, "stored: " + q(stored) + " (on layer a). playing " + q(name) + "."];
    default:
      return [state, items.length === 0 ? NO_SOUNDS : "fewer than two patches installed."];
  }
}

export function renderPatches(p) {
  if (!isPatches(p)) return;
  patches = p;
  const items = Array.isArray(p.items) ? p.items : [];
  const over = Array.isArray(p.overLimit) ? p.overLimit : [];
  for (const i of [0, 1]) {
    const layer = p.layers[i];
    const playing = playingOf(layer);
    const other = playingOf(p.layers[1 - i]);
    const rows = [];
    for (const item of items) {
      if (!isObject(item) || !Number.isInteger(item.slot)) continue;
      const row = { value: item.slot, label: lower(item.name) };
      if (item.failed === true) {
        row.disabled = true;
        row.failed = true;
        row.reason = "failed: " + (lower(item.reason) || "couldn't be read");
      } else if (item.slot === other && item.slot !== playing) {
        row.disabled = true;
        row.reason = i === 0 ? "on layer b" : "on layer a";
      }
      rows.push(row);
    }
    over.forEach((name, position) =>
      rows.push({ value: "over-" + position, label: lower(name), disabled: true, reason: PATCH_LIMIT_REASON })
    );
    menus[i].set(rows, playing);
    const [word, tooltip] = wordOf(layer, items);
    menus[i].setWord(word, tooltip);
  }
  requestView();
}

// The editor sends the list only when it differs from the one it last sent, which a pick's
// answer never was: a pick undone before its next look would leave the menus showing the
// pick. So a patch parameter that leaves the list's value (undo, redo, a preset, the host)
// asks afresh.
let asking = false;
let askAgain = false;
function refreshPatches() {
  if (asking) {
    askAgain = true;
    return;
  }
  asking = true;
  call(FUNCTION.getPatches).then((p) => {
    renderPatches(p);
    asking = false;
    if (askAgain) {
      askAgain = false;
      refreshPatches();
    }
  });
}

export function followPatches() {
  ["patch_a", "patch_b"].forEach((id, layer) =>
    JIX.param(id).onChange((value) => {
      if (patches && isObject(patches.layers[layer]) && patches.layers[layer].control !== Math.round(value)) refreshPatches();
    })
  );
  JIX.onEvent(EVENT.patches, renderPatches);
}
