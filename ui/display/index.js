// The display: the followed view's static drawing on the kit's pattern canvas with its labels,
// ticks and reading; over it the live layer and the handle drags. Drawing works in design pixels
// and converts to screen pixels once, at the point of drawing.
import { $, themeColour } from "../page/util.js";
import { currentView } from "../page/state.js";
import { painter } from "./painter.js";
import { startWords, takeWords } from "./labels.js";
import { VIEWS } from "./views/index.js";
import { runHeads, startLive, liveViewChanged } from "./live.js";
import { startDrags } from "./drags.js";

function drawView(g, { width, height, scale }) {
  const colours = {
    signal: themeColour("--plugin-signal"),
    selected: themeColour("--plugin-selected"),
    screen: themeColour("--plugin-screen"),
  };
  g.clearRect(0, 0, width, height);
  const d = painter(g, scale);
  d.colour(colours.signal);
  startWords();
  const v = currentView();
  const view = VIEWS[v];
  const reading = view ? view.draw(d, colours, v) : "";
  d.flush();
  g.globalAlpha = 1;
  const { labels, ticks } = takeWords();
  $("vlab").replaceChildren(...labels);
  $("vax").replaceChildren(...ticks);
  $("capr").textContent = reading;
  // The live dots sit on this drawing's scales.
  runHeads();
}

export function startDisplay() {
  startLive();
  startDrags();
  return {
    drawView,
    // The followed panel changed: the live layer belongs to the new view.
    viewChanged: liveViewChanged,
  };
}
