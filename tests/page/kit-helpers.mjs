// What the kit's page tests share: a fresh page on a fresh native side, and small steps on it.
import { withSession } from "./harness.mjs";
export { kitState, undo, scaled, center } from "./harness.mjs";

const hostPath = process.argv[2];

// Runs fn with a fresh page and closes it whatever happens; the page must raise no error.
export async function withKitPage(options, fn) {
  await withSession(hostPath, options, null, fn);
}

// A control made by the kit in a fresh box over the page; returns the box's selector.
export async function addControl(page, kind, id, options, box = {}) {
  return page.evaluate(
    ([kind, id, options, box]) => {
      const n = (window.__testBoxes = (window.__testBoxes || 0) + 1);
      const e = document.createElement("div");
      e.id = "test-box-" + n;
      e.style.position = "absolute";
      e.style.zIndex = "10";
      e.style.left = (box.left ?? 60) + "px";
      e.style.top = (box.top ?? 80) + "px";
      if (box.width) e.style.width = box.width + "px";
      if (box.height) e.style.height = box.height + "px";
      document.body.appendChild(e);
      if (kind) JIX[kind](e, id, options);
      return "#" + e.id;
    },
    [kind, id, options || null, box]
  );
}

export const choiceIndex = (page, id) => page.evaluate((id) => Juce.getComboBoxState(id).getChoiceIndex(), id);
