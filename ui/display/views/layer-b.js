// Layer b's sample, loop and playheads.
import { layerView } from "../layer.js";

export default layerView("b", "p-b");
