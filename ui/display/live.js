// The live layer over the static drawing: the followed view's moving marks, drawn every frame
// while something moves and the page is seen.
import { $ } from "../page/util.js";
import { currentView, requestView } from "../page/state.js";
import { DW, DH } from "./geometry.js";
import { painter } from "./painter.js";
import { listenFeeds } from "./feeds.js";
import { VIEWS, drawLive as drawViewLive } from "./views/index.js";

let phc = null;
let phScale = 1;
let phRunning = false;

// Draws the live layer; true while something on it moves.
function drawLive() {
  const g = phc.getContext("2d");
  g.clearRect(0, 0, phc.width, phc.height);
  const d = painter(g, phScale);
  const moving = drawViewLive(d, currentView());
  d.flush();
  return moving;
}

export function runHeads() {
  if (phRunning) return;
  phRunning = true;
  requestAnimationFrame(function frame() {
    if (drawLive() && !document.hidden) requestAnimationFrame(frame);
    else phRunning = false;
  });
}

export function startLive() {
  phc = $("phc");

  JIX.onZoom((info) => {
    phScale = info.scale;
    phc.width = Math.max(1, Math.round(DW * phScale));
    phc.height = Math.max(1, Math.round(DH * phScale));
    drawLive();
  });

  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) runHeads();
  });

  const followsLfo = () => {
    const view = VIEWS[currentView()];
    return !!(view && view.redrawOnLfo);
  };
  listenFeeds(
    runHeads,
    () => {
      if (followsLfo()) requestView();
    },
    // Only the view that follows the LFO shows its dot; elsewhere a frame per message would
    // redraw nothing.
    () => {
      if (followsLfo()) runHeads();
    }
  );
}
