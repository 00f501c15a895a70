// tovra42's page, run once when the document has loaded: it dresses the window in the maker's
// look, binds every control to its parameter through the kit (JIX), keeps the tabs and the
// followed panel, runs the patch menus, the notices and the display, and tells the native side
// when it is ready. The modules' state goes with the page.
import { FUNCTION, EVENT, PAGE_EVENT } from "page-protocol";
import { $, call } from "./page/util.js";
import { setViewLayer } from "./page/state.js";
import { dressWindow, bindControls } from "./page/controls.js";
import { bindTabs, followView, setTab, markFollowed } from "./page/tabs.js";
import { bindPatchMenus, followPatches, renderPatches } from "./page/patch-menus.js";
import { bindNotices, followMessages, takeMessages } from "./page/notices.js";
import { startArtwork } from "./page/artwork.js";
import { startDisplay } from "./display/index.js";
import { takeOutline } from "./display/outlines.js";

function page() {
  const backend = window.__JUCE__.backend;

  dressWindow();
  bindControls();
  bindTabs();
  bindPatchMenus();
  bindNotices();
  followPatches();
  followMessages();
  JIX.onEvent(EVENT.outline, takeOutline);

  // The display and the name artwork, letters and about panel hear of every change of the
  // followed panel.
  const display = startDisplay();
  const artwork = startArtwork();
  followView(() => artwork.viewChanged());
  followView(() => display.viewChanged());
  setViewLayer(JIX.pattern($("vstat"), { draw: display.drawView }));

  setTab("fx", "delay");
  setTab("filter", "filter");
  setTab("la", "main");
  setTab("lb", "main");
  markFollowed();

  // The editor's events may have gone out before the page listened.
  const started = [
    call(FUNCTION.getPatches).then(renderPatches),
    call(FUNCTION.getOutline, 0).then(takeOutline),
    call(FUNCTION.getOutline, 1).then(takeOutline),
    call(FUNCTION.getMessages).then(takeMessages),
    new Promise((resolve) => JIX.onKitState(resolve)),
  ];

  // Tells the native side that the page has started, its first calls were answered, its fonts
  // are in and a frame has been drawn with all that (the editor checks under Xvfb wait for this
  // word before they look at the screen: until then the display may still change by itself).
  const fontsIn = () => (document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve());
  const frameDrawn = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  Promise.all(started).then((answers) =>
    Promise.resolve(fontsIn())
      .then(frameDrawn)
      .then(() => {
        const state = answers[answers.length - 1];
        backend.emitEvent(PAGE_EVENT.pageReady, { name: state.name, version: state.version });
      })
  );
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", page, { once: true });
else page();
