// The outlines of the two layers' samples, as the editor sends them.
import { isObject } from "../page/util.js";
import { requestView } from "../page/state.js";

export const outlines = [null, null];

export function takeOutline(o) {
  if (!isObject(o) || "error" in o || (o.layer !== 0 && o.layer !== 1)) return;
  outlines[o.layer] = o;
  requestView();
}
