// The tabs of the tabbed panels and the followed panel: the display shows the view of the panel
// the player works on (a tab chosen, a title or a layer pressed, a control touched), and that
// panel is marked.
import { $ } from "./util.js";
import { shown, requestView } from "./state.js";
import { PANEL_OF_VIEW } from "../display/views/index.js";

// Told of every change of the followed panel, in the order they were added.
const followers = [];
export const followView = (fn) => followers.push(fn);

export function setTab(group, t) {
  const panel = document.querySelector('.tabbed[data-group="' + group + '"]');
  if (!panel) return;
  if (group === "fx") shown.tab = t;
  for (const b of panel.querySelectorAll(".tab")) b.classList.toggle("cur", b.dataset.tab === t);
  for (const p of panel.querySelectorAll("[data-page]")) p.hidden = p.dataset.page !== t;
}

export function markFollowed() {
  const id = PANEL_OF_VIEW[shown.view];
  $("disp").dataset.shows = shown.view;
  for (const panelId of new Set(Object.values(PANEL_OF_VIEW))) $(panelId).classList.toggle("followed", panelId === id);
  for (const fn of followers) fn();
}

function setView(v) {
  if (!v || v === shown.view) return;
  shown.view = v;
  markFollowed();
  requestView();
}

// The view of the element's holder: "tabs" follows the effects tab, "none" shows nothing new.
function viewOfEl(element) {
  const holder = element && element.closest ? element.closest("[data-view]") : null;
  if (!holder) return null;
  const v = holder.dataset.view;
  if (v === "tabs") return shown.tab;
  if (v === "none") return null;
  return v;
}

export function bindTabs() {
  for (const panel of document.querySelectorAll(".tabbed")) {
    for (const button of panel.querySelectorAll(".tab")) {
      button.addEventListener("click", () => {
        const t = button.dataset.tab;
        setTab(panel.dataset.group, t);
        if (panel.dataset.group === "fx") {
          setView(t);
          return;
        }
        const page = panel.querySelector('[data-page="' + t + '"]');
        setView(page && page.dataset.view ? page.dataset.view : panel.dataset.view);
      });
    }
  }

  // Caught before the controls see it: a title switches to its panel's view, and a press
  // anywhere in a layer panel switches to that layer.
  $("win").addEventListener(
    "pointerdown",
    (e) => {
      const target = e.target;
      if (!target || !target.closest) return;
      const title = target.closest(".title");
      if (title) {
        setView(viewOfEl(title));
        return;
      }
      const layer = target.closest(".lay");
      if (layer) setView(layer.dataset.view);
    },
    true
  );

  // Only a player's own moves come here, never automation, presets, undo, A/B or randomize.
  JIX.onUserTouch((detail) => {
    if (!detail) return;
    let element = detail.menu || null;
    if (!element && detail.paramId !== undefined)
      element = document.querySelector('[data-jix-param="' + CSS.escape(String(detail.paramId)) + '"]');
    setView(viewOfEl(element));
  });
}
