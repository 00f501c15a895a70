// The maker's look "moskelt": flat panel shapes with an ink outline, one-pixel checker shadows,
// dithered disabled buttons and a dotted ground, all drawn on canvases in whole screen pixels.
// A classic script, inlined after the kit's library.
(function () {
  "use strict";

  const JIX = window.JIX;
  const kit = JIX._kit;
  const LOOK = "moskelt";
  const SHAPES = ["square", "rounded", "round"];
  const KNOB_SIZES = ["standard", "small"];
  const KNOB_UNDER = ["value", "name+value"];
  const GROUND_DOT_SPACING = 4;
  const RULE_DOT = 2;
  const RULE_PITCH = 4;
  const KNOB_DOT_RADIUS = 4;
  // The knob's dot sits 7 pixels in from the edge, plus its own radius.
  const KNOB_DOT_INSET = 7 + KNOB_DOT_RADIUS;

  // What the look falls back to when the page's theme lacks a variable.
  const FALLBACK = {
    "--plugin-ground": "#888",
    "--plugin-panel": "#eee",
    "--plugin-ink": "#000",
    "--plugin-selected": "#8f00ff",
    "--plugin-on-selected": "#eee",
    "--plugin-clip": "#ff3b5c",
    "--plugin-signal": "#3dffb0",
    "--plugin-screen": "#1e0a2e",
    "--border-width": "2",
    "--radius-button": "4",
    "--radius-panel": "0",
    "--shadow-depth": "3",
    "--shadow-pressed-depth": "1",
    "--knob-size": "64",
    "--knob-size-small": "40",
    "--jix-theme": "grey",
  };

  const own = {};
  for (const name of ["knob", "toggle", "choice", "dropdown", "slider", "stepper", "zoom", "kitBar", "menu"]) own[name] = JIX[name];

  const active = () => document.documentElement.getAttribute("data-jix-look") === LOOK;

  function themeValue(name, from) {
    const v = getComputedStyle(from || document.documentElement)
      .getPropertyValue(name)
      .trim();
    return v || FALLBACK[name] || "";
  }

  function themeNumber(name, from) {
    const v = parseFloat(themeValue(name, from));
    return Number.isFinite(v) ? v : parseFloat(FALLBACK[name]) || 0;
  }

  // A colour as RGBA bytes, as the canvas itself understands it.
  const colourCanvas = document.createElement("canvas");
  colourCanvas.width = colourCanvas.height = 1;
  function rgba(colour) {
    const g = colourCanvas.getContext("2d", { willReadFrequently: true });
    g.clearRect(0, 0, 1, 1);
    g.fillStyle = "#000";
    g.fillStyle = colour;
    g.fillRect(0, 0, 1, 1);
    return g.getImageData(0, 0, 1, 1).data;
  }

  JIX.look = function (name) {
    if (name !== LOOK) throw new Error('JIX.look: the kit has one look besides its own: "' + LOOK + '", not ' + JSON.stringify(name));
    document.documentElement.setAttribute("data-jix-look", name);
  };

  function makePositioned(element) {
    if (getComputedStyle(element).position === "static") element.style.position = "relative";
  }

  function watchSize(element, redraw) {
    if (window.ResizeObserver) new ResizeObserver(() => redraw()).observe(element);
    // The body's size follows the window's, and under a zoom the kit sets it from the window's
    // resize event; WebKitGTK's observer misses that change, so the body also redraws on the
    // event itself (after the kit's own handler, which was added first).
    if (element === document.body) window.addEventListener("resize", () => redraw());
  }

  // ---------------------------------------------------------------------------------------------
  // Pattern canvas: fills the element, first inside it, behind its content.

  JIX.pattern = function (element, options) {
    const opts = options || {};
    const cellSize = opts.cell || 1;
    const colours = opts.colors || ["#000", "#fff"];
    const canvas = document.createElement("canvas");
    canvas.className = "jix-pattern";
    canvas.setAttribute("aria-hidden", "true");
    makePositioned(element);
    element.style.isolation = "isolate";
    element.prepend(canvas);

    const redraw = () => {
      const scale = kit.zoomInfo().scale;
      const w = element.clientWidth;
      const h = element.clientHeight;
      canvas.style.width = w + "px";
      canvas.style.height = h + "px";
      canvas.width = Math.max(1, Math.round(w * scale));
      canvas.height = Math.max(1, Math.round(h * scale));
      const g = canvas.getContext("2d");
      g.clearRect(0, 0, canvas.width, canvas.height);
      const cell = Math.max(1, Math.round(cellSize * scale));
      if (opts.draw) {
        opts.draw(g, { width: canvas.width, height: canvas.height, cell, scale });
        return;
      }
      g.fillStyle = colours[1];
      g.fillRect(0, 0, canvas.width, canvas.height);
      g.fillStyle = colours[0];
      for (let y = 0; y * cell < canvas.height; y++)
        for (let x = (y & 1) === 0 ? 0 : 1; x * cell < canvas.width; x += 2) g.fillRect(x * cell, y * cell, cell, cell);
    };
    JIX.onZoom(redraw);
    watchSize(element, redraw);
    return { canvas, redraw };
  };

  // ---------------------------------------------------------------------------------------------
  // Drawing on an element: a canvas over its border box plus an extent to the right and below.

  function drawOn(element, className, extent, paint) {
    const canvas = document.createElement("canvas");
    canvas.className = className;
    canvas.setAttribute("aria-hidden", "true");
    makePositioned(element);
    element.appendChild(canvas);

    const redraw = () => {
      const cs = getComputedStyle(element);
      const w = element.offsetWidth;
      const h = element.offsetHeight;
      const ext = extent();
      const scale = kit.zoomInfo().scale;
      canvas.style.left = -(parseFloat(cs.borderLeftWidth) || 0) + "px";
      canvas.style.top = -(parseFloat(cs.borderTopWidth) || 0) + "px";
      canvas.style.width = w + ext + "px";
      canvas.style.height = h + ext + "px";
      canvas.width = Math.max(1, Math.round((w + ext) * scale));
      canvas.height = Math.max(1, Math.round((h + ext) * scale));
      const g = canvas.getContext("2d");
      g.clearRect(0, 0, canvas.width, canvas.height);
      paint(g, { width: w, height: h, extent: ext, scale, cell: Math.max(1, Math.round(scale)), canvas });
    };
    JIX.onZoom(redraw);
    watchSize(element, redraw);
    return { canvas, redraw };
  }

  function redrawOnStateChange(element, redraw) {
    new MutationObserver(redraw).observe(element, { attributes: true, attributeFilter: ["disabled", "class"] });
  }

  function isDisabled(element) {
    return element.disabled === true || element.hasAttribute("disabled");
  }

  function insideShape(shape, w, h, radius, x, y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    if (shape === "square") return true;
    if (shape === "round") {
      const dx = (x - w / 2) / (w / 2);
      const dy = (y - h / 2) / (h / 2);
      return dx * dx + dy * dy <= 1;
    }
    const r = Math.max(0, Math.min(radius, w / 2, h / 2));
    const cx = x < r ? r : x > w - r ? w - r : x;
    const cy = y < r ? r : y > h - r ? h - r : y;
    const dx = x - cx;
    const dy = y - cy;
    return dx * dx + dy * dy <= r * r;
  }

  // Fills whole cells of a one-pixel checker (column plus row even) where `want` says so.
  function paintCells(g, info, rgbaBytes, want) {
    const { canvas, cell, scale } = info;
    const cols = Math.ceil(canvas.width / cell);
    const rows = Math.ceil(canvas.height / cell);
    const image = g.createImageData(canvas.width, canvas.height);
    const px = image.data;
    for (let r = 0; r < rows; r++) {
      for (let c = r & 1; c < cols; c += 2) {
        if (!want((c + 0.5) * (cell / scale), (r + 0.5) * (cell / scale))) continue;
        const x1 = Math.min(canvas.width, (c + 1) * cell);
        const y1 = Math.min(canvas.height, (r + 1) * cell);
        for (let y = r * cell; y < y1; y++)
          for (let x = c * cell; x < x1; x++) {
            const i = (y * canvas.width + x) * 4;
            px[i] = rgbaBytes[0];
            px[i + 1] = rgbaBytes[1];
            px[i + 2] = rgbaBytes[2];
            px[i + 3] = rgbaBytes[3];
          }
      }
    }
    g.putImageData(image, 0, 0);
  }

  JIX.checkerShadow = function (element, options) {
    const shape = (options && options.shape) || "square";
    if (!SHAPES.includes(shape)) throw new Error("JIX.checkerShadow: shape is square, rounded or round, not " + JSON.stringify(shape));
    const depth = () => themeNumber(element.classList.contains("jix-pressed") ? "--shadow-pressed-depth" : "--shadow-depth", element);
    const drawing = drawOn(element, "jix-shadow", depth, (g, info) => {
      if (isDisabled(element) || element.classList.contains("jix-no-shadow")) return;
      const { width: w, height: h, extent: d } = info;
      const radius = themeNumber("--radius-button", element);
      // Inside the shape moved down and right by the depth, and not inside the shape itself.
      paintCells(
        g,
        info,
        rgba(themeValue("--plugin-ink", element)),
        (x, y) => insideShape(shape, w, h, radius, x - d, y - d) && !insideShape(shape, w, h, radius, x, y)
      );
    });
    redrawOnStateChange(element, drawing.redraw);
    return drawing;
  };

  // A disabled look button is not faded: the panel colour covers every other pixel of it.
  function dither(element) {
    const drawing = drawOn(
      element,
      "jix-shadow jix-dither",
      () => 0,
      (g, info) => {
        info.canvas.hidden = !isDisabled(element);
        if (info.canvas.hidden) return;
        paintCells(g, info, rgba(themeValue("--plugin-panel", element)), () => true);
      }
    );
    redrawOnStateChange(element, drawing.redraw);
    return drawing;
  }

  function lookButton(btn) {
    if (!btn || btn.classList.contains("jix-look-button")) return btn;
    btn.classList.add("jix-look-button");
    JIX.checkerShadow(btn, { shape: "rounded" });
    dither(btn);
    const release = () => btn.classList.remove("jix-pressed");
    btn.addEventListener("pointerdown", (e) => {
      if (e.button === 0 && !isDisabled(btn)) btn.classList.add("jix-pressed");
    });
    btn.addEventListener("pointerup", release);
    btn.addEventListener("pointercancel", release);
    btn.addEventListener("pointerleave", release);
    return btn;
  }

  // ---------------------------------------------------------------------------------------------
  // Ground and group rule

  JIX.ground = function (element) {
    return JIX.pattern(element, {
      draw(g, { width, height, scale }) {
        g.fillStyle = themeValue("--plugin-ground");
        g.fillRect(0, 0, width, height);
        if (themeValue("--jix-theme").replace(/["']/g, "") !== "grey") return;
        const dot = Math.max(1, Math.round(scale));
        g.fillStyle = themeValue("--plugin-ink");
        for (let y = 0; Math.round(y * scale) < height; y += GROUND_DOT_SPACING)
          for (let x = 0; Math.round(x * scale) < width; x += GROUND_DOT_SPACING)
            g.fillRect(Math.round(x * scale), Math.round(y * scale), dot, dot);
      },
    });
  };

  JIX.groupRule = function (element) {
    element.classList.add("jix-group-rule");
    return JIX.pattern(element, {
      draw(g, { scale }) {
        const w = element.clientWidth;
        const h = element.clientHeight;
        const n = Math.max(1, Math.floor((h + 2) / RULE_PITCH));
        const span = n * RULE_PITCH - (RULE_PITCH - RULE_DOT);
        const x = Math.floor((w - RULE_DOT) / 2);
        const top = Math.floor((h - span) / 2);
        g.fillStyle = themeValue("--plugin-ink", element);
        // Each edge meets the pixel grid on its own, so every dot stays crisp at any zoom.
        const x0 = Math.round(x * scale);
        const x1 = Math.round((x + RULE_DOT) * scale);
        for (let i = 0; i < n; i++) {
          const y = top + i * RULE_PITCH;
          const y0 = Math.round(y * scale);
          const y1 = Math.round((y + RULE_DOT) * scale);
          g.fillRect(x0, y0, x1 - x0, y1 - y0);
        }
      },
    });
  };

  // ---------------------------------------------------------------------------------------------
  // The kit's controls, restyled

  const SVG = "http://www.w3.org/2000/svg";

  JIX.knob = function (container, id, options) {
    if (!active()) return own.knob(container, id, options);
    const opts = options || {};
    const size = opts.size === undefined ? "standard" : opts.size;
    const under = opts.under === undefined ? "value" : opts.under;
    if (!KNOB_SIZES.includes(size)) throw new Error('JIX.knob: size is "standard" or "small", not ' + JSON.stringify(opts.size));
    if (!KNOB_UNDER.includes(under)) throw new Error('JIX.knob: under is "value" or "name+value", not ' + JSON.stringify(opts.under));

    const state = own.knob(container, id, opts);
    const d = themeNumber(size === "small" ? "--knob-size-small" : "--knob-size", container);
    const w = themeNumber("--border-width", container);
    container.classList.add("jix-look-knob", "jix-knob-" + size);
    container.style.setProperty("--jix-knob-size", d + "px");

    const drawing = container.querySelector(".jix-knob-drawing");
    const label = container.querySelector(".jix-knob-label");
    const value = container.querySelector(".jix-knob-value");
    const disc = document.createElement("div");
    disc.className = "jix-knob-disc";
    disc.appendChild(drawing);
    label.hidden = under === "value";
    container.replaceChildren(disc, label, value);

    drawing.setAttribute("viewBox", "0 0 " + d + " " + d);
    const face = document.createElementNS(SVG, "circle");
    face.setAttribute("class", "jix-face");
    face.setAttribute("cx", String(d / 2));
    face.setAttribute("cy", String(d / 2));
    face.setAttribute("r", String(d / 2 - w / 2));
    face.setAttribute("stroke-width", String(w));
    const dot = document.createElementNS(SVG, "circle");
    dot.setAttribute("class", "jix-dot");
    dot.setAttribute("r", String(KNOB_DOT_RADIUS));
    drawing.append(face, dot);

    const placeDot = () => {
      const n = normalisedOf(state);
      const a = ((-135 + 270 * n) * Math.PI) / 180;
      const r = d / 2 - KNOB_DOT_INSET;
      dot.setAttribute("cx", String(d / 2 + r * Math.sin(a)));
      dot.setAttribute("cy", String(d / 2 - r * Math.cos(a)));
    };
    container.addEventListener("jix-redraw", placeDot);
    placeDot();
    JIX.checkerShadow(disc, { shape: "round" });
    return state;
  };

  function normalisedOf(state) {
    const p = state.properties;
    if (!(p.end > p.start)) return 0;
    const n = Math.min(1, Math.max(0, (state.getScaledValue() - p.start) / (p.end - p.start)));
    return Math.pow(n, p.skew || 1);
  }

  JIX.toggle = function (btn, id, text) {
    const state = own.toggle(btn, id, text);
    if (active()) lookButton(btn);
    return state;
  };

  JIX.choice = function (container, id, options) {
    const state = own.choice(container, id, options);
    if (!active()) return state;
    container.classList.add("jix-look-choice");
    const row = container.querySelector(".jix-choice-row");
    const strip = document.createElement("div");
    strip.className = "jix-choice-strip";
    row.before(strip);
    strip.appendChild(row);
    JIX.checkerShadow(strip, { shape: "rounded" });
    return state;
  };

  JIX.dropdown = function (container, id) {
    if (active()) container.classList.add("jix-look-dropdown");
    return own.dropdown(container, id);
  };

  JIX.slider = function (container, id, options) {
    const state = own.slider(container, id, options);
    if (!active()) return state;
    container.classList.add("jix-look-slider");
    const thumb = container.querySelector(".jix-slider-thumb");
    if (!thumb.querySelector(".jix-thumb-grip")) {
      const grip = document.createElement("span");
      grip.className = "jix-thumb-grip";
      thumb.appendChild(grip);
    }
    JIX.checkerShadow(thumb, { shape: "rounded" });
    return state;
  };

  JIX.stepper = function (container, id, options) {
    const state = own.stepper(container, id, options);
    if (!active()) return state;
    container.classList.add("jix-look-stepper");
    for (const b of container.querySelectorAll(".jix-step-down, .jix-step-up")) lookButton(b);
    return state;
  };

  JIX.menu = function (host, options) {
    const menu = own.menu(host, options);
    if (!active()) return menu;
    if (menu.box.classList.contains("jix-menu-box")) lookButton(menu.box);
    if (menu.prev) lookButton(menu.prev);
    if (menu.next) lookButton(menu.next);
    menu.frame.classList.add("jix-look-menu");
    JIX.checkerShadow(menu.frame, { shape: "square" });
    return menu;
  };

  JIX.zoom = function (container) {
    own.zoom(container);
    if (!active()) return container;
    container.classList.add("jix-look-zoom");
    lookButton(container.querySelector(".jix-zoom-box"));
    return container;
  };

  JIX.kitBar = function (container, options) {
    own.kitBar(container, options);
    if (!active()) return container;
    container.classList.add("jix-look-bar");
    JIX.checkerShadow(container, { shape: "square" });
    for (const b of container.querySelectorAll("button")) lookButton(b);
    const parts = container.jixBar;
    parts.dialog.classList.add("jix-look-dialog");
    JIX.checkerShadow(parts.dialog, { shape: "square" });
    for (const b of parts.dialog.querySelectorAll("button")) lookButton(b);
    return container;
  };

  JIX._look = { lookButton, themeValue, themeNumber };
})();
