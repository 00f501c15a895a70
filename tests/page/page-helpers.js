// Small page-side steps the kit's tests share.
"use strict";

// One round trip to the native side: everything it sent before its reply has reached the page.
const kitState = (page) => page.evaluate(() => JIX.action("jix_kitState"));

// A control made by the kit in a fresh box on the page; returns the box's selector.
async function addControl(page, kind, id, options, box = {}) {
  return page.evaluate(
    ([kind, id, options, box]) => {
      const n = (window.__boxes = (window.__boxes || 0) + 1);
      const e = document.createElement(box.tag || "div");
      e.id = "box" + n;
      e.style.position = "absolute";
      e.style.left = (box.left ?? 40) + "px";
      e.style.top = (box.top ?? 40) + "px";
      if (box.width) e.style.width = box.width + "px";
      if (box.height) e.style.height = box.height + "px";
      document.getElementById("stage").appendChild(e);
      if (kind) JIX[kind](e, id, options);
      return "#" + e.id;
    },
    [kind, id, options || null, box]
  );
}

const scaled = (page, id) => page.evaluate((id) => Juce.getSliderState(id).getScaledValue(), id);
const choiceIndex = (page, id) => page.evaluate((id) => Juce.getComboBoxState(id).getChoiceIndex(), id);

async function undo(page) {
  return page.evaluate(() => JIX.action("jix_undo"));
}

async function center(page, selector) {
  const r = await page.locator(selector).boundingBox();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

module.exports = { kitState, addControl, scaled, choiceIndex, undo, center };
