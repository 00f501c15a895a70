// What the display reads of the controls: a choice's index and text, a toggle's state, and the
// filter's cutoffs as the knobs set them.
import { scaled } from "../page/state.js";
import { clamp } from "./geometry.js";

export const choiceIndex = (state) => (state ? state.getChoiceIndex() : 0);
export const choiceText = (state) => {
  const list = state && state.properties && Array.isArray(state.properties.choices) ? state.properties.choices : [];
  const i = choiceIndex(state);
  return list[i] === undefined ? "" : String(list[i]);
};
export const isOn = (state) => !!(state && state.getValue());

// The filter's cutoff as the knob sets it (0 reads as wide open) and where a note's cutoff starts.
export function cutoffs() {
  const fc0 = clamp(scaled("cutoff") || 22000, 20, 21600);
  const fcS = clamp(fc0 * Math.pow(2, scaled("filter_env")), 20, 21600);
  return { fc0, fcS };
}
