// The handle drag in progress on the plot, if any: the drags set it, the drawings show it.

export const dragState = { drag: null };
export const dragging = (kind) => dragState.drag !== null && dragState.drag.kind === kind;
