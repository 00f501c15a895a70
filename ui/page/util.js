// Small functions every part of the page uses.

export const $ = (id) => document.getElementById(id);
export const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
export const lower = (s) => (s === undefined || s === null ? "" : String(s).toLowerCase());
export const themeColour = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

// An instrument function's answer, or null when the call throws or fails; never rejects.
export function call(name, ...args) {
  try {
    return Promise.resolve(JIX.call(name, ...args)).then(
      (answer) => (answer === undefined ? null : answer),
      () => null
    );
  } catch (e) {
    return Promise.resolve(null);
  }
}

// A control's value or its properties changed.
export const onChange = (state, fn) => {
  state.valueChangedEvent.addListener(fn);
  state.propertiesChangedEvent.addListener(fn);
};
