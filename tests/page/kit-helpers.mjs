// What the kit's page tests share: a fresh page on a fresh native side, and small steps on it.
import { openPage } from "./harness.mjs";

const hostPath = process.argv[2];

// Runs fn with a fresh page and closes it whatever happens; the page must raise no error.
export async function withKitPage(options, fn) {
  const session = await openPage(hostPath, options);
  try {
    await kitState(session.page);
    await fn(session.page, session);
    if (session.errors.length) throw session.errors[0];
  } finally {
    await session.close();
  }
}

// One round trip to the native side: everything it sent before its reply has reached the page.
export const kitState = (page) => page.evaluate(() => JIX.action("jix_kitState"));

export const undo = (page) => page.evaluate(() => JIX.action("jix_undo"));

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

export const scaled = (page, id) => page.evaluate((id) => Juce.getSliderState(id).getScaledValue(), id);
export const choiceIndex = (page, id) => page.evaluate((id) => Juce.getComboBoxState(id).getChoiceIndex(), id);

export async function center(page, selector) {
  const r = await page.locator(selector).boundingBox();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}
