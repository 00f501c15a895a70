// Layer a's sample, loop and playheads.
import { layerView } from "../layer.js";

export default layerView("a", "p-a");
