// The live layer over the static drawing: the followed view's moving marks, drawn every frame
// while something moves and the page is seen.
import { PAGE_EVENT } from "page-protocol";
import { $ } from "../page/util.js";
import { currentView, requestView } from "../page/state.js";
import { DW, DH } from "./geometry.js";
import { painter } from "./painter.js";
import { listenFeeds } from "./feeds.js";
import { VIEWS, drawLive as drawViewLive } from "./views/index.js";

let phc = null;
let phScale = 1;
let phRunning = false;
let phMarked = false; // the canvas holds marks
let lfoShown = null; // what the editor was last told

// Draws the live layer; true while something on it moves. A clear canvas with nothing to draw
// is left alone.
function drawLive() {
  const g = phc.getContext("2d");
  if (phMarked) g.clearRect(0, 0, phc.width, phc.height);
  const d = painter(g, phScale);
  const moving = drawViewLive(d, currentView());
  d.flush();
  phMarked = d.marked();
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

// Whether the followed view draws this feed ("heads", "envelopes" or "lfo").
const shows = (feed) => {
  const view = VIEWS[currentView()];
  return !!(view && view.feed === feed);
};

// The editor sends the LFO only while a view shows it: it moves on whenever the host's audio
// runs, notes or none, and every message wakes the browser's processes.
function tellLfoShown() {
  const shown = shows("lfo");
  if (shown === lfoShown) return;
  lfoShown = shown;
  window.__JUCE__.backend.emitEvent(PAGE_EVENT.lfoShown, { shown });
}

// The followed panel changed: the live layer belongs to the new view.
export function liveViewChanged() {
  tellLfoShown();
  runHeads();
}

export function startLive() {
  phc = $("phc");

  JIX.onZoom((info) => {
    phScale = info.scale;
    phc.width = Math.max(1, Math.round(DW * phScale));
    phc.height = Math.max(1, Math.round(DH * phScale));
    phMarked = false; // a canvas given a size is cleared
    drawLive();
  });

  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) runHeads();
  });

  const followsLfo = () => {
    const view = VIEWS[currentView()];
    return !!(view && view.redrawOnLfo);
  };
  // A message asks for frames only where its view draws what it carries; elsewhere a frame per
  // message would redraw nothing.
  listenFeeds(
    (feed) => {
      if (shows(feed)) runHeads();
    },
    () => {
      if (followsLfo()) requestView();
    }
  );
  tellLfoShown();
}
