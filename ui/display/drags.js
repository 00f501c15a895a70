// Handle drags on the plot: a press on a view's handle takes its parameter in one gesture, and
// the view moves it as the pointer goes.
import { $ } from "../page/util.js";
import { currentView, requestView } from "../page/state.js";
import { DW } from "./geometry.js";
import { dragState } from "./drag-state.js";
import { VIEWS, DRAGGED, hitAt } from "./views/index.js";

let plot = null;
const handles = {};
const handleOf = (id) => handles[id];

// Design pixels at every zoom: the plot's drawn width over its design width.
function designPoint(e) {
  const r = plot.getBoundingClientRect();
  const k = r.width / DW || 1;
  return { x: (e.clientX - r.left) / k, y: (e.clientY - r.top) / k };
}

// Shift pressed or let go: the flag stays where it is and moves on at the new rate from there.
function refine(fine) {
  const drag = dragState.drag;
  if (drag === null || fine === drag.fine) return;
  drag.av = drag.handle.get();
  drag.ax = drag.x;
  drag.fine = fine;
}

function endDrag() {
  const drag = dragState.drag;
  if (drag === null) return;
  drag.handle.end();
  dragState.drag = null;
  if (drag.spec.end) drag.spec.end();
  requestView();
}

export function startDrags() {
  plot = $("plot");
  for (const id of DRAGGED) {
    handles[id] = JIX.param(id);
    handles[id].onChange(requestView);
  }

  plot.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || dragState.drag !== null) return;
    const { x, y } = designPoint(e);
    const view = currentView();
    const kind = hitAt(view, x, y);
    if (!kind) return;
    const spec = VIEWS[view].drags[kind];
    const handle = handles[spec.param];
    dragState.drag = { kind, spec, handle, layer: view, ax: x, av: handle.get(), fine: e.shiftKey, x };
    if (spec.begin) spec.begin();
    try {
      plot.setPointerCapture(e.pointerId);
    } catch (error) {
      // The drag works without capture while the pointer stays on the plot.
    }
    handle.begin();
    e.preventDefault();
    requestView();
  });

  plot.addEventListener("pointermove", (e) => {
    const { x, y } = designPoint(e);
    const drag = dragState.drag;
    if (drag === null) {
      plot.style.cursor = hitAt(currentView(), x, y) ? "ew-resize" : "";
      return;
    }
    drag.x = x;
    if (drag.spec.fine) refine(e.shiftKey);
    drag.spec.move(drag, x, handleOf);
  });

  const onShift = (e) => {
    const drag = dragState.drag;
    if (e.key === "Shift" && drag !== null && drag.spec.fine) refine(e.shiftKey);
  };
  document.addEventListener("keydown", onShift);
  document.addEventListener("keyup", onShift);

  plot.addEventListener("pointerup", endDrag);
  plot.addEventListener("pointercancel", endDrag);
  // The browser may take the capture away (a window switch, a touch turned scroll): the drag ends.
  plot.addEventListener("lostpointercapture", endDrag);
}
