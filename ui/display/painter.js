// Drawing on a canvas in design pixels. Fills of one colour are gathered into one path: the
// dithers are thousands of one-pixel cells.

const patterns = new Map();
function checkerPattern(g, scale, colour, parity) {
  const key = scale + " " + colour + " " + parity;
  if (!patterns.has(key)) {
    const tile = document.createElement("canvas");
    tile.width = tile.height = 2 * scale;
    const t = tile.getContext("2d");
    t.fillStyle = colour;
    t.fillRect(parity * scale, 0, scale, scale);
    t.fillRect((1 - parity) * scale, scale, scale, scale);
    patterns.set(key, g.createPattern(tile, "repeat"));
  }
  return patterns.get(key);
}

export function painter(g, scale) {
  const P = (v) => Math.round(v * scale);
  let style = "";
  let alpha = 1;
  let open = false;
  let marked = false; // anything drawn yet

  function flush() {
    if (!open) return;
    g.fill();
    open = false;
  }
  const painted = {
    ctx: g,
    P,
    scale,
    colour(c, a = 1) {
      if (c === style && a === alpha) return;
      flush();
      style = c;
      alpha = a;
    },
    R(x, y, w, h) {
      const x0 = P(x);
      const y0 = P(y);
      const x1 = P(x + w);
      const y1 = P(y + h);
      if (x1 <= x0 || y1 <= y0) return;
      marked = true;
      if (!open) {
        g.beginPath();
        g.fillStyle = style;
        g.globalAlpha = alpha;
        open = true;
      }
      g.rect(x0, y0, x1 - x0, y1 - y0);
    },
    // Horizontal dots 2 x 1 every 5; upright dots 1 x 2 every 5.
    hdots(x0, x1, y) {
      for (let x = x0; x < x1; x += 5) painted.R(x, y, 2, 1);
    },
    vdots(x, y0, y1) {
      for (let y = y0; y < y1; y += 5) painted.R(x, y, 1, 2);
    },
    // One-pixel cells counted from the box's corner, where i + j is even: 50 %.
    checker(x, y, w, h) {
      painted.checkerRects([[x, y, w, h]], (x + y) & 1);
    },
    // 50 % over whole-pixel rectangles: the cells whose x + y has the given parity. At a
    // whole-number scale a 2 x 2 cell pattern lands on exactly those pixels, in one fill.
    checkerRects(rects, parity) {
      if (Number.isInteger(scale)) {
        flush();
        marked = true;
        g.save();
        g.beginPath();
        for (const [x, y, w, h] of rects) if (w > 0 && h > 0) g.rect(x * scale, y * scale, w * scale, h * scale);
        g.clip();
        g.globalAlpha = alpha;
        g.fillStyle = checkerPattern(g, scale, style, parity);
        g.fillRect(0, 0, g.canvas.width, g.canvas.height);
        g.restore();
        return;
      }
      for (const [x, y, w, h] of rects)
        for (let j = 0; j < h; j++) for (let i = (parity + x + y + j) & 1; i < w; i += 2) painted.R(x + i, y + j, 1, 1);
    },
    line(points, options = {}) {
      flush();
      if (points.length < 2) return;
      marked = true;
      g.save();
      g.globalAlpha = options.alpha === undefined ? 1 : options.alpha;
      g.strokeStyle = options.colour || style;
      g.lineWidth = (options.width || 2) * scale;
      g.lineJoin = "round";
      g.setLineDash(options.dash ? options.dash.map((d) => d * scale) : []);
      g.beginPath();
      g.moveTo(points[0][0] * scale, points[0][1] * scale);
      for (let k = 1; k < points.length; k++) g.lineTo(points[k][0] * scale, points[k][1] * scale);
      g.stroke();
      g.restore();
    },
    flush,
    marked: () => marked,
  };
  return painted;
}
