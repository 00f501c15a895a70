// The kit's page library: the bridge to the kit's native side, the kit state, the player-touch
// event, the standard controls bound to JUCE's relays, the drawn menu and the toolbar.
// A classic script, inlined after JUCE's frontend script (window.Juce) and before the look.
(function () {
  "use strict";

  const JIX = (window.JIX = window.JIX || {});

  // Drag distance for a whole travel, and the fine one with Shift.
  const DRAG_PIXELS = 200;
  const DRAG_PIXELS_FINE = 1200;
  // Wheel delta for a whole travel, and the fine one with Shift.
  const WHEEL_DELTA = 600;
  const WHEEL_DELTA_FINE = 3000;
  // A wheel burst is one gesture; it ends this long after its last event.
  const WHEEL_BURST_MS = 300;
  const KEY_STEP = 0.01;
  const KEY_STEP_FINE = 0.001;
  const HOLD_FIRST_MS = 400;
  const HOLD_REPEAT_MS = 80;
  const SLIDER_FINE_SHARE = 1 / 6;
  const ZOOM_STEPS = [100, 150, 200];
  const ZOOM_TOO_BIG = "too big for this screen";
  const TOAST_MS = 4000;
  const REVEAL_VALUE = "__jix_reveal_presets__";
  const ACTION_NAME = /^[a-z][a-z0-9_]*$/;

  const clamp01 = (x) => (x < 0 ? 0 : x > 1 ? 1 : x);
  const clamp = (x, lo, hi) => (x < lo ? lo : x > hi ? hi : x);
  const isKitName = (name) => String(name).startsWith("jix_");
  const backend = () => window.__JUCE__.backend;

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(className, text, title) {
    const b = el("button", className);
    b.type = "button";
    setLabel(b, text);
    if (title) b.title = title;
    return b;
  }

  // Button words live in their own span, so canvases that the look puts inside a button
  // (shadow, dither) survive a change of text.
  function setLabel(host, text) {
    let label = host.querySelector(":scope > .jix-label");
    if (!label) {
      label = el("span", "jix-label");
      host.appendChild(label);
    }
    if (label.textContent !== text) label.textContent = text;
    return label;
  }

  function touch(detail) {
    document.dispatchEvent(new CustomEvent("jix-user-touch", { detail }));
  }

  // ---------------------------------------------------------------------------------------------
  // Bridge and kit state

  let kitState = null;
  const kitListeners = [];
  const nativeFunctions = new Map();

  function nativeFunction(name) {
    if (!nativeFunctions.has(name)) nativeFunctions.set(name, window.Juce.getNativeFunction(name));
    return nativeFunctions.get(name);
  }

  // One path for the pushed event and every action's reply.
  function takeKitState(state) {
    if (state === null || typeof state !== "object" || Object.keys(state).length === 0) return;
    kitState = state;
    takeZoom(state);
    for (const fn of kitListeners.slice()) fn(state);
  }

  JIX.action = function (name, ...args) {
    return nativeFunction(name)(...args).then((result) => {
      takeKitState(result);
      return result;
    });
  };

  JIX.onKitState = function (fn) {
    kitListeners.push(fn);
    if (kitState) fn(kitState);
  };

  JIX.call = function (name, ...args) {
    if (isKitName(name)) return Promise.reject(new Error(name + " is one of the kit's actions: use JIX.action"));
    return nativeFunction(name)(...args);
  };

  JIX.onEvent = function (name, fn) {
    if (isKitName(name)) throw new Error(name + " is one of the kit's events: use JIX.onKitState");
    return backend().addEventListener(name, fn);
  };

  JIX.revealPresets = () => JIX.action("jix_revealPresets");

  JIX.revealPresetsLabel = function () {
    const where = ((navigator.platform || "") + " " + (navigator.userAgent || "")).toLowerCase();
    if (where.includes("mac")) return "Show presets in Finder\u2026";
    if (where.includes("win")) return "Show presets in Explorer\u2026";
    return "Open presets folder\u2026";
  };

  JIX.onUserTouch = function (fn) {
    document.addEventListener("jix-user-touch", (e) => fn(e.detail));
  };

  backend().addEventListener("jix_kitState", takeKitState);

  // ---------------------------------------------------------------------------------------------
  // Page zoom: the native side has made the window bigger; the page keeps its design size and
  // is scaled as one from the top-left corner.

  let zoomPercent = 100;
  const zoomListeners = [];

  function zoomInfo() {
    const ratio = window.devicePixelRatio || 1;
    return { zoom: zoomPercent / 100, devicePixelRatio: ratio, scale: (zoomPercent / 100) * ratio };
  }

  function callZoomListeners() {
    const info = zoomInfo();
    for (const fn of zoomListeners.slice()) fn(info);
  }

  function scaleBody() {
    const body = document.body;
    if (!body) return;
    if (zoomPercent === 100) {
      body.style.transform = "";
      body.style.transformOrigin = "";
      body.style.width = "";
      body.style.height = "";
      document.documentElement.style.overflow = "";
      return;
    }
    const s = zoomPercent / 100;
    body.style.transformOrigin = "0 0";
    body.style.transform = "scale(" + s + ")";
    body.style.width = Math.round(window.innerWidth / s) + "px";
    body.style.height = Math.round(window.innerHeight / s) + "px";
    document.documentElement.style.overflow = "hidden";
  }

  function takeZoom(state) {
    const z = state.windowMode === "zoom" && ZOOM_STEPS.includes(state.zoom) ? state.zoom : 100;
    if (z === zoomPercent) return;
    zoomPercent = z;
    scaleBody();
    callZoomListeners();
  }

  window.addEventListener("resize", () => {
    if (zoomPercent !== 100) scaleBody();
  });

  // A move to a screen of another density: the watch ends and is set up for the new one.
  (function watchDensity() {
    if (!window.matchMedia) return;
    const query = window.matchMedia("(resolution: " + (window.devicePixelRatio || 1) + "dppx)");
    const changed = () => {
      query.removeEventListener("change", changed);
      callZoomListeners();
      watchDensity();
    };
    query.addEventListener("change", changed);
  })();

  JIX.onZoom = function (fn) {
    zoomListeners.push(fn);
    fn(zoomInfo());
  };

  // The page's scale: the body's drawn width over its layout width.
  function pageScale() {
    const body = document.body;
    const w = body ? body.offsetWidth : 0;
    return w > 0 ? body.getBoundingClientRect().width / w : 1;
  }

  // ---------------------------------------------------------------------------------------------
  // Relay helpers

  // The native side answers every value the page sends with the value it took, a little later.
  // An answer that arrives after the page has sent a newer value is stale: taken as it is, the
  // next key press or step would start from the older value and a step would be lost. So the
  // values a control sent wait for their answers, and a stale answer leaves the newest value in
  // place. A value that matches none of them is someone else's (automation, undo) and wins. A
  // value the native side never answers (it was already there) is given up after a while.
  const ECHO_WAIT_MS = 1000;
  const sentValues = new WeakMap();
  const isSlider = (state) => "scaledValue" in state;
  const currentOf = (state) => (isSlider(state) ? state.scaledValue : state.value);
  const sameValue = (state, a, b) => {
    if (typeof a !== "number" || typeof b !== "number") return a === b;
    const span = isSlider(state) ? Math.abs(state.properties.end - state.properties.start) : 1;
    return Math.abs(a - b) <= span * 1e-4;
  };

  function watchEchoes(state) {
    if (sentValues.has(state)) return;
    const queue = [];
    sentValues.set(state, queue);
    state.valueChangedEvent.addListener(() => {
      const now = performance.now();
      while (queue.length && now - queue[0].at > ECHO_WAIT_MS) queue.shift();
      if (!queue.length) return;
      const value = currentOf(state);
      const at = queue.findIndex((sent) => sameValue(state, sent.value, value));
      if (at < 0) {
        queue.length = 0;
        return;
      }
      const newest = queue[queue.length - 1].value;
      queue.splice(0, at + 1);
      if (!queue.length) return;
      if (isSlider(state)) state.scaledValue = newest;
      else state.value = newest;
    });
  }

  function sent(state) {
    sentValues.get(state).push({ value: currentOf(state), at: performance.now() });
  }

  function sendNormalised(state, n) {
    state.setNormalisedValue(n);
    sent(state);
  }

  function sendToggle(state, on) {
    state.setValue(on);
    sent(state);
  }

  function sendChoice(state, index) {
    state.setChoiceIndex(index);
    sent(state);
  }

  const sliderState = (id) => {
    const state = window.Juce.getSliderState(id);
    watchEchoes(state);
    return state;
  };
  const toggleState = (id) => {
    const state = window.Juce.getToggleState(id);
    watchEchoes(state);
    return state;
  };
  const comboState = (id) => {
    const state = window.Juce.getComboBoxState(id);
    watchEchoes(state);
    return state;
  };

  function normalised(state) {
    const p = state.properties;
    if (!(p.end > p.start)) return 0;
    const n = clamp01((state.getScaledValue() - p.start) / (p.end - p.start));
    return Math.pow(n, p.skew || 1);
  }

  function normalise(p, scaled) {
    const span = p.end - p.start;
    return Math.pow(clamp01(span !== 0 ? (scaled - p.start) / span : 0), p.skew || 1);
  }

  function defaultFormat(state) {
    return (state.getScaledValue().toFixed(1) + " " + (state.properties.label || "")).trim();
  }

  // A whole key step: one interval on the scaled value where there is one, else a share of
  // the normalised travel.
  function keyStep(state, direction, fine) {
    const p = state.properties;
    if (p.interval > 0 && p.end > p.start) {
      const scaled = clamp(state.getScaledValue() + direction * p.interval, p.start, p.end);
      return normalise(p, scaled);
    }
    return clamp01(normalised(state) + direction * (fine ? KEY_STEP_FINE : KEY_STEP));
  }

  function keyDirection(key) {
    if (key === "ArrowUp" || key === "ArrowRight") return 1;
    if (key === "ArrowDown" || key === "ArrowLeft") return -1;
    return 0;
  }

  // A wheel burst: one gesture from its first event until WHEEL_BURST_MS after its last.
  function wheelBurst(state, id, onSet) {
    let timer = null;
    let value = 0;
    return function (delta, fine) {
      if (timer === null) {
        state.sliderDragStarted();
        touch({ paramId: id, how: "wheel" });
        value = normalised(state);
      } else {
        clearTimeout(timer);
      }
      value = clamp01(value - delta / (fine ? WHEEL_DELTA_FINE : WHEEL_DELTA));
      sendNormalised(state, value);
      onSet();
      timer = setTimeout(() => {
        timer = null;
        state.sliderDragEnded();
      }, WHEEL_BURST_MS);
    };
  }

  function keyGesture(state, id, e, onSet) {
    const direction = keyDirection(e.key);
    if (!direction) return;
    e.preventDefault();
    e.stopPropagation();
    touch({ paramId: id, how: "key" });
    state.sliderDragStarted();
    sendNormalised(state, keyStep(state, direction, e.shiftKey));
    state.sliderDragEnded();
    onSet();
  }

  function resetOnDoubleClick(target, id) {
    target.addEventListener("dblclick", () => {
      touch({ paramId: id, how: "click" });
      JIX.action("jix_resetParam", id);
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Knob

  const SVG = "http://www.w3.org/2000/svg";
  const KNOB_SWEEP = 270;

  function svgEl(tag, className) {
    const e = document.createElementNS(SVG, tag);
    if (className) e.setAttribute("class", className);
    return e;
  }

  function arcPath(cx, cy, r, from, to) {
    const at = (deg) => {
      const a = ((deg - 90) * Math.PI) / 180;
      return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
    };
    const [x0, y0] = at(from);
    const [x1, y1] = at(to);
    const large = to - from > 180 ? 1 : 0;
    return "M" + x0 + " " + y0 + " A" + r + " " + r + " 0 " + large + " 1 " + x1 + " " + y1;
  }

  JIX.knob = function (container, id, options) {
    const opts = options || {};
    const state = sliderState(id);
    container.classList.add("jix-knob");
    container.dataset.jixParam = id;

    const label = el("div", "jix-knob-label");
    const drawing = svgEl("svg", "jix-knob-drawing");
    drawing.setAttribute("viewBox", "0 0 100 100");
    drawing.setAttribute("tabindex", "0");
    const track = svgEl("path", "jix-knob-track");
    track.setAttribute("d", arcPath(50, 50, 40, -135, 135));
    const arc = svgEl("path", "jix-knob-arc");
    const cap = svgEl("circle", "jix-knob-cap");
    cap.setAttribute("cx", "50");
    cap.setAttribute("cy", "50");
    cap.setAttribute("r", "28");
    const pointer = svgEl("line", "jix-knob-pointer");
    drawing.append(track, arc, cap, pointer);
    const value = el("div", "jix-knob-value");
    container.append(label, drawing, value);

    const redraw = () => {
      label.textContent = opts.label || state.properties.name || id;
      const n = normalised(state);
      const angle = -135 + KNOB_SWEEP * n;
      arc.setAttribute("d", n > 0 ? arcPath(50, 50, 40, -135, angle) : "");
      const a = ((angle - 90) * Math.PI) / 180;
      pointer.setAttribute("x1", String(50 + 12 * Math.cos(a)));
      pointer.setAttribute("y1", String(50 + 12 * Math.sin(a)));
      pointer.setAttribute("x2", String(50 + 26 * Math.cos(a)));
      pointer.setAttribute("y2", String(50 + 26 * Math.sin(a)));
      value.textContent = opts.format ? opts.format(state.getScaledValue()) : defaultFormat(state);
      container.dispatchEvent(new CustomEvent("jix-redraw", { detail: { normalised: n } }));
    };

    let drag = null;
    drawing.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      drawing.setPointerCapture(e.pointerId);
      drawing.focus({ preventScroll: true });
      state.sliderDragStarted();
      touch({ paramId: id, how: "drag" });
      drag = { pointerId: e.pointerId, y: e.clientY, n: normalised(state) };
      e.preventDefault();
    });
    drawing.addEventListener("pointermove", (e) => {
      if (!drag || e.pointerId !== drag.pointerId) return;
      const travel = e.shiftKey ? DRAG_PIXELS_FINE : DRAG_PIXELS;
      sendNormalised(state, clamp01(drag.n + (drag.y - e.clientY) / travel));
      redraw();
    });
    const endDrag = (e) => {
      if (!drag || e.pointerId !== drag.pointerId) return;
      drag = null;
      state.sliderDragEnded();
    };
    drawing.addEventListener("pointerup", endDrag);
    drawing.addEventListener("pointercancel", endDrag);
    drawing.addEventListener("lostpointercapture", endDrag);
    resetOnDoubleClick(drawing, id);

    const wheel = wheelBurst(state, id, redraw);
    drawing.addEventListener(
      "wheel",
      (e) => {
        e.preventDefault();
        wheel(e.deltaY, e.shiftKey);
      },
      { passive: false }
    );
    drawing.addEventListener("keydown", (e) => keyGesture(state, id, e, redraw));

    state.valueChangedEvent.addListener(redraw);
    state.propertiesChangedEvent.addListener(redraw);
    redraw();
    return state;
  };

  // ---------------------------------------------------------------------------------------------
  // Toggle

  JIX.toggle = function (btn, id, text) {
    const state = toggleState(id);
    btn.classList.add("jix-toggle");
    btn.dataset.jixParam = id;
    if (btn.tagName === "BUTTON" && !btn.getAttribute("type")) btn.type = "button";
    const redraw = () => {
      setLabel(btn, text || state.properties.name || id);
      const on = !!state.getValue();
      btn.classList.toggle("jix-on", on);
      btn.setAttribute("aria-pressed", on ? "true" : "false");
    };
    btn.addEventListener("click", () => {
      touch({ paramId: id, how: "click" });
      sendToggle(state, !state.getValue());
      redraw();
    });
    state.valueChangedEvent.addListener(redraw);
    state.propertiesChangedEvent.addListener(redraw);
    redraw();
    return state;
  };

  // ---------------------------------------------------------------------------------------------
  // Choice

  JIX.choice = function (container, id, options) {
    const opts = options || {};
    const state = comboState(id);
    container.classList.add("jix-choice");
    if (opts.vertical) container.classList.add("jix-choice-vertical");
    if (opts.size === "small") container.classList.add("jix-choice-small");
    container.dataset.jixParam = id;
    const label = el("div", "jix-knob-label");
    const row = el("div", "jix-choice-row");
    row.setAttribute("role", "radiogroup");
    container.append(label, row);

    let shownChoices = null;
    const redraw = () => {
      label.textContent = opts.label || state.properties.name || id;
      const choices = state.properties.choices || [];
      const key = JSON.stringify(choices);
      if (key !== shownChoices) {
        shownChoices = key;
        row.replaceChildren(
          ...choices.map((text, index) => {
            const b = button("jix-toggle", String(text));
            b.setAttribute("role", "radio");
            b.addEventListener("click", () => {
              touch({ paramId: id, how: "click" });
              sendChoice(state, index);
              redraw();
            });
            return b;
          })
        );
      }
      const current = state.getChoiceIndex();
      Array.from(row.children).forEach((b, index) => {
        b.classList.toggle("jix-on", index === current);
        b.setAttribute("aria-checked", index === current ? "true" : "false");
      });
      container.dispatchEvent(new CustomEvent("jix-redraw"));
    };
    state.valueChangedEvent.addListener(redraw);
    state.propertiesChangedEvent.addListener(redraw);
    redraw();
    return state;
  };

  // ---------------------------------------------------------------------------------------------
  // Slider

  JIX.slider = function (container, id, options) {
    const opts = options || {};
    const vertical = !!opts.vertical;
    const state = sliderState(id);
    container.classList.add("jix-slider", vertical ? "jix-slider-vertical" : "jix-slider-horizontal");
    container.dataset.jixParam = id;
    container.dataset.jixControl = "slider";
    const track = el("div", "jix-slider-track");
    track.tabIndex = 0;
    const fill = el("div", "jix-slider-fill");
    const thumb = el("div", "jix-slider-thumb");
    track.append(fill, thumb);
    const value = el("div", "jix-slider-value");
    container.append(track, value);

    const redraw = () => {
      const n = normalised(state);
      const length = vertical ? track.clientHeight : track.clientWidth;
      const thumbLength = vertical ? thumb.offsetHeight : thumb.offsetWidth;
      const along = vertical ? "top" : "left";
      const size = vertical ? "height" : "width";
      fill.style.left = fill.style.top = fill.style.width = fill.style.height = "";
      if (length > 0) {
        // The thumb's edge always falls on an even pixel.
        const h = thumbLength / 2;
        const at = vertical ? (1 - n) * length : n * length;
        const middle = 2 * Math.round((at - h) / 2) + h;
        thumb.style[along] = middle - h + "px";
        thumb.style.transform = "";
        fill.style[size] = Math.round(n * length) + "px";
      } else {
        thumb.style[along] = (vertical ? 1 - n : n) * 100 + "%";
        thumb.style.transform = vertical ? "translateY(-50%)" : "translateX(-50%)";
        fill.style[size] = n * 100 + "%";
      }
      value.textContent = opts.format ? opts.format(state.getScaledValue()) : defaultFormat(state);
    };

    const share = (e) => {
      const r = track.getBoundingClientRect();
      return vertical ? 1 - (e.clientY - r.top) / r.height : (e.clientX - r.left) / r.width;
    };
    let drag = null;
    track.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      track.setPointerCapture(e.pointerId);
      track.focus({ preventScroll: true });
      state.sliderDragStarted();
      touch({ paramId: id, how: "drag" });
      if (e.target !== thumb && !thumb.contains(e.target)) {
        sendNormalised(state, clamp01(share(e)));
        redraw();
      }
      drag = { pointerId: e.pointerId, at: share(e), n: normalised(state) };
      e.preventDefault();
    });
    track.addEventListener("pointermove", (e) => {
      if (!drag || e.pointerId !== drag.pointerId) return;
      const moved = (share(e) - drag.at) * (e.shiftKey ? SLIDER_FINE_SHARE : 1);
      sendNormalised(state, clamp01(drag.n + moved));
      redraw();
    });
    const endDrag = (e) => {
      if (!drag || e.pointerId !== drag.pointerId) return;
      drag = null;
      state.sliderDragEnded();
    };
    track.addEventListener("pointerup", endDrag);
    track.addEventListener("pointercancel", endDrag);
    track.addEventListener("lostpointercapture", endDrag);
    resetOnDoubleClick(track, id);

    const wheel = wheelBurst(state, id, redraw);
    container.addEventListener(
      "wheel",
      (e) => {
        e.preventDefault();
        const delta = e.deltaY !== 0 ? e.deltaY : vertical ? 0 : -e.deltaX;
        if (delta !== 0) wheel(delta, e.shiftKey);
      },
      { passive: false }
    );
    track.addEventListener("keydown", (e) => keyGesture(state, id, e, redraw));

    if (window.ResizeObserver) new ResizeObserver(redraw).observe(track);
    state.valueChangedEvent.addListener(redraw);
    state.propertiesChangedEvent.addListener(redraw);
    redraw();
    return state;
  };

  // ---------------------------------------------------------------------------------------------
  // Stepper

  const NUMBER_IN_TEXT = /[+-]?(\d+(\.\d*)?|\.\d+)/;

  JIX.stepper = function (container, id, options) {
    const opts = options || {};
    const init = window.__JUCE__.initialisationData || {};
    const isChoice = (init.__juce__comboBoxes || []).includes(id);
    const state = isChoice ? comboState(id) : sliderState(id);

    container.classList.add("jix-stepper", opts.vertical ? "jix-stepper-vertical" : "jix-stepper-horizontal");
    container.dataset.jixParam = id;
    container.dataset.jixControl = "stepper";
    const down = button("jix-step-down", "-", "one step down");
    const up = button("jix-step-up", "+", "one step up");
    const box = el("input", "jix-step-value");
    box.type = "text";
    box.spellcheck = false;
    box.setAttribute("autocomplete", "off");
    if (opts.vertical) container.append(up, box, down);
    else container.append(down, box, up);

    const limits = () => {
      if (isChoice) return { start: 0, end: Math.max(0, (state.properties.choices || []).length - 1), step: 1 };
      const p = state.properties;
      return { start: p.start, end: p.end, step: p.interval > 0 ? p.interval : 1 };
    };
    const current = () => (isChoice ? state.getChoiceIndex() : state.getScaledValue());
    const text = (v) => {
      if (opts.format) return opts.format(v);
      if (isChoice) return String((state.properties.choices || [])[v] ?? "");
      return (Math.round(v) + " " + (state.properties.label || "")).trim();
    };
    const redraw = (shown) => {
      const v = shown === undefined ? current() : shown;
      const { start, end } = limits();
      if (document.activeElement !== box) box.value = text(v);
      down.disabled = !(v > start);
      up.disabled = !(v < end);
    };
    const onWhole = (v) => {
      const { start, end, step } = limits();
      return clamp(start + Math.round((v - start) / step) * step, start, end);
    };
    // A number is sent normalised; a choice as its index, which the relay takes as one gesture.
    const send = (v) => {
      if (isChoice) sendChoice(state, v);
      else sendNormalised(state, normalise(state.properties, v));
    };

    let hold = null;
    const stepFrom = (v, direction) => {
      const { start, end, step } = limits();
      return clamp(v + direction * step, start, end);
    };
    const holdStep = () => {
      // At the limit there is nothing more to send; the hold and its gesture last until release.
      const v = stepFrom(hold.value, hold.direction);
      if (v === hold.value) return;
      hold.value = v;
      send(v);
      redraw(v);
    };
    const endHold = () => {
      if (!hold) return;
      clearTimeout(hold.timer);
      clearInterval(hold.timer);
      if (!isChoice) state.sliderDragEnded();
      hold = null;
      window.removeEventListener("pointerup", endHold, true);
      window.removeEventListener("pointercancel", endHold, true);
      redraw();
    };
    const press = (direction) => (e) => {
      if (e.button !== 0 || e.currentTarget.disabled || hold) return;
      e.preventDefault();
      touch({ paramId: id, how: "click" });
      if (!isChoice) state.sliderDragStarted();
      hold = { direction, value: current(), timer: null };
      window.addEventListener("pointerup", endHold, true);
      window.addEventListener("pointercancel", endHold, true);
      holdStep();
      hold.timer = setTimeout(() => {
        if (!hold) return;
        holdStep();
        hold.timer = setInterval(holdStep, HOLD_REPEAT_MS);
      }, HOLD_FIRST_MS);
    };
    for (const [b, direction] of [
      [down, -1],
      [up, 1],
    ]) {
      b.addEventListener("pointerdown", press(direction));
      b.addEventListener("pointerleave", endHold);
    }

    container.addEventListener(
      "wheel",
      (e) => {
        e.preventDefault();
        if (e.deltaY === 0) return;
        touch({ paramId: id, how: "wheel" });
        const v = stepFrom(current(), e.deltaY < 0 ? 1 : -1);
        if (!isChoice) state.sliderDragStarted();
        send(v);
        if (!isChoice) state.sliderDragEnded();
        redraw(v);
      },
      { passive: false }
    );

    box.addEventListener("focus", () => box.select());
    box.addEventListener("keydown", (e) => {
      e.stopPropagation();
      if (e.key === "Escape") {
        e.preventDefault();
        box.blur();
        redraw();
      } else if (e.key === "Enter") {
        e.preventDefault();
        const typed = box.value.trim();
        let v = NaN;
        if (isChoice) {
          const lower = typed.toLowerCase();
          v = (state.properties.choices || []).findIndex((c) => String(c).toLowerCase() === lower);
          if (v < 0) v = NaN;
        }
        if (Number.isNaN(v)) {
          const m = typed.match(NUMBER_IN_TEXT);
          v = m ? Number(m[0]) : NaN;
        }
        let shown;
        if (Number.isFinite(v)) {
          shown = onWhole(v);
          touch({ paramId: id, how: "key" });
          if (!isChoice) state.sliderDragStarted();
          send(shown);
          if (!isChoice) state.sliderDragEnded();
        }
        box.blur();
        redraw(shown);
      }
    });
    box.addEventListener("keyup", (e) => e.stopPropagation());
    box.addEventListener("blur", () => redraw());

    state.valueChangedEvent.addListener(() => redraw());
    state.propertiesChangedEvent.addListener(() => redraw());
    redraw();
    return state;
  };

  // ---------------------------------------------------------------------------------------------
  // Page-drawn handle

  JIX.param = function (id) {
    const state = sliderState(id);
    const listeners = [];
    let inGesture = false;
    const changed = () => {
      for (const fn of listeners.slice()) fn(state.getScaledValue());
    };
    state.valueChangedEvent.addListener(changed);
    return {
      state,
      get: () => state.getScaledValue(),
      getNormalised: () => normalised(state),
      set(plain) {
        const p = state.properties;
        const span = p.end - p.start || 1;
        sendNormalised(state, Math.pow(clamp01((plain - p.start) / span), p.skew || 1));
        changed();
      },
      setNormalised(n) {
        sendNormalised(state, clamp01(n));
        changed();
      },
      begin() {
        if (inGesture) return;
        inGesture = true;
        state.sliderDragStarted();
        touch({ paramId: id, how: "drag" });
      },
      end() {
        if (!inGesture) return;
        inGesture = false;
        state.sliderDragEnded();
      },
      onChange(fn) {
        listeners.push(fn);
      },
    };
  };

  // ---------------------------------------------------------------------------------------------
  // The drawn menu: the toolbar's menus, dropdowns and the page's own menus share it.

  let openMenu = null;

  function pickable(item) {
    return !!item && !item.heading && !item.disabled;
  }

  function onOpenMenuKey(e) {
    if (!openMenu) return;
    const m = openMenu;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") m.moveActive(e.key === "ArrowDown" ? 1 : -1);
    else if (e.key === "Enter") m.pickActive();
    else if (e.key === "Escape") m.close();
    else return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  window.addEventListener("keydown", onOpenMenuKey, true);

  document.addEventListener(
    "pointerdown",
    (e) => {
      if (!openMenu) return;
      const t = e.target;
      if (openMenu.frame.contains(t)) return;
      if (t.closest && t.closest('[aria-expanded="true"]')) return;
      openMenu.close();
    },
    true
  );

  JIX.menu = function (host, options) {
    const opts = options || {};
    let items = opts.items || [];
    let current = opts.current;
    let active = -1;
    const draw = opts.draw !== undefined ? !!opts.draw : host.childNodes.length === 0;
    const touchOn = opts.touch !== false;
    const step = opts.step || null;
    const onStep = step && typeof step === "object" ? step.onStep : null;

    let box = host;
    let shown = null;
    let word = null;
    if (draw) {
      if (host.tagName !== "BUTTON") {
        box = button("", undefined);
        box.replaceChildren();
        host.appendChild(box);
        host.classList.add("jix-menu-host");
      }
      box.classList.add("jix-menu-box");
      shown = el("span", "jix-menu-shown");
      word = el("span", "jix-menu-word");
      word.hidden = true;
      box.append(shown, word, el("span", "jix-chevron"));
    }
    if (box.tagName === "BUTTON" && !box.getAttribute("type")) box.type = "button";
    box.setAttribute("aria-haspopup", "listbox");
    box.setAttribute("aria-expanded", "false");

    let prev = null;
    let next = null;
    if (step) {
      prev = button("jix-menu-step", "<", "the one before");
      next = button("jix-menu-step", ">", "the one after");
      box.before(prev);
      box.after(next);
      prev.addEventListener("click", () => stepBy(-1, "click"));
      next.addEventListener("click", () => stepBy(1, "click"));
      box.addEventListener(
        "wheel",
        (e) => {
          e.preventDefault();
          if (e.deltaY > 0) stepBy(1, "wheel");
          else if (e.deltaY < 0) stepBy(-1, "wheel");
        },
        { passive: false }
      );
    }

    const frame = el("div", "jix-menu" + (opts.listClass ? " " + opts.listClass : ""));
    frame.hidden = true;
    const list = el("div", "jix-menu-list");
    list.setAttribute("role", "listbox");
    frame.appendChild(list);
    document.body.appendChild(frame);

    const indexOfCurrent = () => items.findIndex((it) => !it.heading && it.value === current);
    const currentItem = () => items[indexOfCurrent()];

    // The nearest pickable item from index `from` in direction d, without wrapping.
    const nearest = (from, d) => {
      for (let i = from + d; i >= 0 && i < items.length; i += d) if (pickable(items[i])) return i;
      return -1;
    };

    function render() {
      list.replaceChildren(
        ...items.map((item, index) => {
          if (item.heading) return el("div", "jix-menu-heading", item.label);
          const row = el("div", "jix-menu-item");
          row.setAttribute("role", "option");
          row.dataset.index = String(index);
          row.appendChild(el("span", "jix-menu-label", item.label));
          if (item.reason) row.appendChild(el("span", "jix-menu-reason" + (item.failed ? " jix-failed" : ""), item.reason));
          if (item.disabled) {
            row.classList.add("jix-disabled");
            row.setAttribute("aria-disabled", "true");
          }
          if (item.value === current) {
            row.classList.add("jix-on");
            row.setAttribute("aria-selected", "true");
          }
          if (index === active) row.classList.add("jix-active");
          if (item.data) for (const [k, v] of Object.entries(item.data)) row.setAttribute(k, v);
          return row;
        })
      );
      if (shown) {
        const it = currentItem();
        shown.textContent = it ? it.label : opts.placeholder || "";
      }
      if (step && !onStep) {
        const at = indexOfCurrent();
        prev.disabled = at < 0 || nearest(at, -1) < 0;
        next.disabled = (at < 0 ? nearest(-1, 1) : nearest(at, 1)) < 0;
      }
    }

    function place() {
      const s = pageScale();
      const body = document.body.getBoundingClientRect();
      const anchor = opts.wide && prev ? prev : box;
      const a = anchor.getBoundingClientRect();
      let width;
      if (opts.width) width = opts.width;
      else if (opts.wide && next) width = (next.getBoundingClientRect().right - a.left) / s;
      else width = box.getBoundingClientRect().width / s;
      frame.style.width = width + "px";
      const left = (a.left - body.left) / s;
      const below = (a.bottom - body.top) / s;
      const above = (a.top - body.top) / s;
      const height = frame.offsetHeight;
      const pageBottom = window.innerHeight / s;
      frame.style.left = left + "px";
      frame.style.top = (below + height > pageBottom && above - height >= 0 ? above - height : below) + "px";
    }

    function scrollToRow(index) {
      const row = list.querySelector('[data-index="' + index + '"]');
      if (row) row.scrollIntoView({ block: "nearest" });
    }

    // The box's tooltips (its own, its state word's) would be drawn over the list's first rows while
    // the pointer rests there. WebKitGTK keeps the tooltip of its last hit test until the pointer
    // moves, and the press that opens the list often moves it a pixel: so they go with the press
    // and come back once the list is closed (or the press opened nothing).
    let titlesHeld = false;
    const titled = () => [box, ...box.querySelectorAll("[title], [data-jix-title]")];

    function holdTitles() {
      if (titlesHeld) return;
      titlesHeld = true;
      for (const e of titled())
        if (e.hasAttribute("title")) {
          e.dataset.jixTitle = e.title;
          e.removeAttribute("title");
        }
    }

    function giveTitlesBack() {
      if (!titlesHeld) return;
      titlesHeld = false;
      for (const e of titled())
        if (e.dataset.jixTitle !== undefined) {
          e.title = e.dataset.jixTitle;
          delete e.dataset.jixTitle;
        }
    }

    function setTitle(e, text) {
      if (titlesHeld) {
        if (text) e.dataset.jixTitle = text;
        else delete e.dataset.jixTitle;
      } else if (text) e.title = text;
      else e.removeAttribute("title");
    }

    box.addEventListener("pointerdown", () => {
      holdTitles();
      const settled = () => {
        window.removeEventListener("pointerup", settled, true);
        window.removeEventListener("pointercancel", settled, true);
        // After the release's click, which may have opened the list.
        setTimeout(() => {
          if (!api.isOpen()) giveTitlesBack();
        });
      };
      window.addEventListener("pointerup", settled, true);
      window.addEventListener("pointercancel", settled, true);
    });

    function open() {
      if (openMenu && openMenu !== api) openMenu.close();
      openMenu = api;
      active = indexOfCurrent();
      render();
      frame.hidden = false;
      box.setAttribute("aria-expanded", "true");
      holdTitles();
      place();
      scrollToRow(active);
    }

    function close() {
      if (openMenu === api) openMenu = null;
      frame.hidden = true;
      box.setAttribute("aria-expanded", "false");
      giveTitlesBack();
    }

    function pick(index, how) {
      const item = items[index];
      if (!pickable(item)) return;
      close();
      current = item.value;
      render();
      if (how && touchOn) touch({ menu: host, how });
      if (opts.onPick) opts.onPick(item.value, item);
    }

    function stepBy(d, how) {
      if (touchOn) touch({ menu: host, how });
      if (onStep) {
        onStep(d);
        return;
      }
      const at = indexOfCurrent();
      const target = at < 0 ? (d > 0 ? nearest(-1, 1) : -1) : nearest(at, d);
      if (target >= 0) pick(target, null);
    }

    function moveActive(d) {
      const n = items.length;
      if (!n) return;
      let i = active;
      for (let tries = 0; tries < n; tries++) {
        i = i < 0 ? (d > 0 ? 0 : n - 1) : (i + d + n) % n;
        if (pickable(items[i])) {
          active = i;
          render();
          scrollToRow(i);
          return;
        }
      }
    }

    box.addEventListener("click", () => (api.isOpen() ? close() : open()));
    list.addEventListener("click", (e) => {
      const row = e.target.closest(".jix-menu-item");
      if (row) pick(Number(row.dataset.index), "pick");
    });

    const api = {
      frame,
      box,
      prev,
      next,
      set(newItems, newCurrent) {
        items = newItems || [];
        current = newCurrent;
        if (active >= items.length) active = -1;
        render();
        if (api.isOpen()) place();
      },
      setWord(text, tooltip) {
        if (!word) return;
        word.textContent = text || "";
        word.hidden = !text;
        setTitle(word, tooltip);
      },
      open,
      close,
      isOpen: () => openMenu === api,
      moveBy: (d) => stepBy(d, "click"),
      moveActive,
      pickActive: () => pick(active, "pick"),
    };
    render();
    return api;
  };

  // ---------------------------------------------------------------------------------------------
  // Dropdown: a choice parameter in the drawn menu

  JIX.dropdown = function (container, id) {
    const state = comboState(id);
    container.classList.add("jix-dropdown");
    container.dataset.jixParam = id;
    container.dataset.jixControl = "dropdown";
    const menu = JIX.menu(container, {
      draw: true,
      touch: false,
      listClass: "jix-dropdown-list",
      onPick(index) {
        touch({ paramId: id, how: "pick" });
        sendChoice(state, index);
      },
    });
    const redraw = () => {
      const choices = state.properties.choices || [];
      menu.set(
        choices.map((c, i) => ({ value: i, label: String(c) })),
        state.getChoiceIndex()
      );
    };
    state.valueChangedEvent.addListener(redraw);
    state.propertiesChangedEvent.addListener(redraw);
    redraw();
    container.jixMenu = menu;
    return state;
  };

  // ---------------------------------------------------------------------------------------------
  // Resize grip of resizable windows

  JIX.resizeGrip = function () {
    const grip = el("div", "jix-grip");
    grip.title = "Drag to resize";
    document.body.appendChild(grip);
    JIX.onKitState((s) => {
      grip.hidden = !(s.windowMode === undefined || s.windowMode === "resizable");
    });

    let drag = null;
    let frameAsked = false;
    let latest = null;
    const send = () => {
      frameAsked = false;
      if (latest) nativeFunction("jix_setEditorSize")(latest[0], latest[1]);
    };
    grip.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      grip.setPointerCapture(e.pointerId);
      drag = { pointerId: e.pointerId, x: e.screenX, y: e.screenY, w: window.innerWidth, h: window.innerHeight };
      e.preventDefault();
    });
    grip.addEventListener("pointermove", (e) => {
      if (!drag || e.pointerId !== drag.pointerId) return;
      latest = [Math.round(drag.w + e.screenX - drag.x), Math.round(drag.h + e.screenY - drag.y)];
      if (!frameAsked) {
        frameAsked = true;
        requestAnimationFrame(send);
      }
    });
    const end = (e) => {
      if (drag && e.pointerId === drag.pointerId) drag = null;
    };
    grip.addEventListener("pointerup", end);
    grip.addEventListener("pointercancel", end);
    return grip;
  };

  // ---------------------------------------------------------------------------------------------
  // Kit messages, name clicks and the version's place

  const messageListeners = [];
  const nameListeners = [];
  let bar = null; // the toolbar's own parts, once built
  let versionEl = null;
  let versionPlacedByPage = false;

  JIX.onKitMessage = function (fn) {
    messageListeners.push(fn);
  };

  JIX.onNameClick = function (fn) {
    nameListeners.push(fn);
    for (const slot of document.querySelectorAll('[data-jix-kit="name"]')) slot.classList.add("jix-name-clickable");
  };

  function showVersion() {
    if (!versionEl) return;
    const v = kitState && kitState.version ? String(kitState.version) : "";
    versionEl.textContent = versionPlacedByPage ? v : v ? "v" + v : "";
  }

  JIX.versionLabel = function (element) {
    for (const other of document.querySelectorAll('[data-jix-kit="version"]')) if (other !== element) other.remove();
    element.dataset.jixKit = "version";
    element.classList.add("jix-look-version");
    versionEl = element;
    versionPlacedByPage = true;
    showVersion();
  };

  function tellKitMessage(text) {
    if (!text) return;
    if (bar && bar.dialogOpen()) {
      bar.dialogProblem(text);
      return;
    }
    if (messageListeners.length) {
      for (const fn of messageListeners.slice()) fn({ kind: "error", text });
      return;
    }
    if (bar) bar.toast(text);
  }

  // ---------------------------------------------------------------------------------------------
  // Zoom menu

  JIX.zoom = function (container) {
    container.classList.add("jix-zoom");
    container.dataset.jixKit = "zoom";
    container.hidden = true;
    const box = button("jix-zoom-box", undefined, "zoom");
    box.replaceChildren();
    const text = el("span", "jix-label", "100 %");
    box.append(text, el("span", "jix-chevron"));
    container.appendChild(box);
    const menu = JIX.menu(box, {
      draw: false,
      touch: false,
      listClass: "jix-zoom-list",
      onPick: (value) => JIX.action("jix_setZoom", value),
    });
    JIX.onKitState((s) => {
      container.hidden = s.windowMode !== "zoom";
      const z = s.zoom === undefined || s.zoom === null ? 100 : s.zoom;
      text.textContent = z + " %";
      // A step whose window would not fit the screen is shown but can't be picked.
      const limit = ZOOM_STEPS.includes(s.zoomLimit) ? s.zoomLimit : ZOOM_STEPS[ZOOM_STEPS.length - 1];
      const items = ZOOM_STEPS.map((step) =>
        step <= limit
          ? { value: step, label: step + " %" }
          : { value: step, label: step + " %", disabled: true, data: { title: ZOOM_TOO_BIG } }
      );
      menu.set(items, s.zoom || 100);
    });
    container.jixMenu = menu;
    return container;
  };

  // ---------------------------------------------------------------------------------------------
  // Toolbar

  JIX.kitBar = function (container, options) {
    const opts = options || {};
    const action = opts.action;
    if (Array.isArray(action)) throw new Error("JIX.kitBar: the toolbar has one slot for a plugin action, not a list");
    if (action && (typeof action.name !== "string" || !ACTION_NAME.test(action.name) || isKitName(action.name)))
      throw new Error('JIX.kitBar: "' + (action && action.name) + '" is not a name for a plugin action');

    container.classList.add("jix-bar");
    container.dataset.jixKit = "bar";
    const role = (e, name) => {
      e.dataset.jixKit = name;
      return e;
    };
    const kitButton = (name, text, title) => role(button("jix-bar-button", text, title), name);
    const cluster = (...parts) => {
      const c = el("div", "jix-bar-cluster");
      c.append(...parts);
      return c;
    };

    // Left: prev, the preset box, next; save and delete.
    const prev = kitButton("prev", "<", "previous preset");
    const next = kitButton("next", ">", "next preset");
    const presets = role(button("jix-bar-presets", undefined, "presets"), "presets");
    presets.replaceChildren();
    const presetName = el("span", "jix-preset-name", "no preset");
    const edited = el("span", "jix-edited");
    edited.title = "changed since the preset was loaded";
    edited.hidden = true;
    presets.append(presetName, edited, el("span", "jix-chevron"));
    const save = kitButton("save", "save", "save as a user preset");
    const del = kitButton("delete", "delete", "delete this user preset");
    const left = el("div", "jix-bar-left");
    left.append(cluster(prev, presets, next), cluster(save, del));

    // Middle: the name slot.
    const nameSlot = role(el("div", "jix-bar-name"), "name");
    if (nameListeners.length) nameSlot.classList.add("jix-name-clickable");
    let nameContent;
    if (opts.name) {
      nameContent = opts.name;
    } else {
      nameContent = el("span", "jix-bar-title");
    }
    nameSlot.appendChild(nameContent);
    nameSlot.addEventListener("click", () => {
      for (const fn of nameListeners.slice()) fn();
    });

    // Right: the plug-in's action, undo and redo, 1 / 2 / copy, zoom.
    const right = el("div", "jix-bar-right");
    if (action) {
      const label = action.label !== undefined ? String(action.label).toLowerCase() : action.name;
      const b = button("jix-bar-button jix-bar-action", label, label);
      b.dataset.jixAction = action.name;
      b.addEventListener("click", () => {
        JIX.call(action.name).catch(() => {});
      });
      right.appendChild(cluster(b));
    }
    const undo = kitButton("undo", "undo", "undo (\u2318z)");
    const redo = kitButton("redo", "redo", "redo (\u21e7\u2318z)");
    const abA = kitButton("ab-a", "1", "compare: settings 1");
    const abB = kitButton("ab-b", "2", "compare: settings 2");
    const copy = kitButton("copy", "copy", "copy these settings to the other slot");
    const zoom = el("div");
    right.append(cluster(undo, redo), cluster(abA, abB, copy), zoom);
    container.append(left, nameSlot, right);
    JIX.zoom(zoom);

    let last = null;
    prev.addEventListener("click", () => JIX.action("jix_stepPreset", -1));
    next.addEventListener("click", () => JIX.action("jix_stepPreset", 1));
    del.addEventListener("click", () => {
      if (last && last.current) JIX.action("jix_deletePreset", last.current);
    });
    undo.addEventListener("click", () => JIX.action("jix_undo"));
    redo.addEventListener("click", () => JIX.action("jix_redo"));
    abA.addEventListener("click", () => {
      if (last && last.ab !== "A") JIX.action("jix_toggleAb");
    });
    abB.addEventListener("click", () => {
      if (last && last.ab !== "B") JIX.action("jix_toggleAb");
    });
    copy.addEventListener("click", () => JIX.action("jix_copyAb"));

    // A preset load is never a player's touch.
    const presetMenu = JIX.menu(presets, {
      draw: false,
      touch: false,
      listClass: "jix-preset-list",
      onPick(value) {
        if (value === REVEAL_VALUE) JIX.revealPresets();
        else JIX.action("jix_loadPreset", value);
      },
    });

    // The save dialog.
    const scrim = el("div", "jix-dialog-scrim");
    scrim.hidden = true;
    const dialog = el("div", "jix-dialog");
    dialog.setAttribute("role", "dialog");
    const title = el("div", "jix-dialog-title", "save preset");
    const dialogBody = el("div", "jix-dialog-body");
    const field = role(el("input", "jix-dialog-field"), "save-name");
    field.type = "text";
    field.placeholder = "preset name";
    field.spellcheck = false;
    field.setAttribute("autocomplete", "off");
    const problem = el("div", "jix-dialog-error");
    problem.hidden = true;
    const cancel = role(button("jix-dialog-button", "cancel", "close without saving"), "save-cancel");
    const ok = role(button("jix-dialog-button", "ok", "save under this name"), "save-ok");
    const buttons = el("div", "jix-dialog-buttons");
    buttons.append(cancel, ok);
    dialogBody.append(field, problem, buttons);
    dialog.append(title, dialogBody);
    scrim.appendChild(dialog);
    document.body.appendChild(scrim);

    const setProblem = (text) => {
      problem.textContent = text || "";
      problem.hidden = !text;
    };
    const openDialog = () => {
      setProblem("");
      field.value = (last && last.current) || "";
      scrim.hidden = false;
      field.focus({ preventScroll: true });
      field.select();
    };
    const closeDialog = () => {
      scrim.hidden = true;
    };
    const submit = () => {
      JIX.action("jix_savePreset", field.value).then((reply) => {
        if (!reply || !reply.error) closeDialog();
      });
    };
    save.addEventListener("click", openDialog);
    cancel.addEventListener("click", closeDialog);
    ok.addEventListener("click", submit);
    field.addEventListener("keydown", (e) => {
      e.stopPropagation();
      if (e.key === "Enter") {
        e.preventDefault();
        submit();
      } else if (e.key === "Escape") {
        e.preventDefault();
        closeDialog();
      }
    });
    field.addEventListener("keyup", (e) => e.stopPropagation());

    // The version's corner label, unless the page placed it.
    if (!versionEl) {
      versionEl = role(el("div", "jix-version"), "version");
      versionEl.title = "the version of this copy of the plugin";
      document.body.appendChild(versionEl);
      versionPlacedByPage = false;
    }

    // The toast.
    const toastEl = el("div", "jix-toast");
    toastEl.hidden = true;
    toastEl.setAttribute("role", "status");
    document.body.appendChild(toastEl);
    let toastTimer = null;
    const toast = (text) => {
      toastEl.textContent = text;
      toastEl.hidden = false;
      clearTimeout(toastTimer);
      toastTimer = setTimeout(() => {
        toastEl.hidden = true;
      }, TOAST_MS);
    };

    bar = {
      dialogOpen: () => !scrim.hidden,
      dialogProblem: setProblem,
      toast,
    };

    // The name slot keeps a whole, even-sided width, so both sides get equal whole pixels.
    let typedName = null;
    const sizeNameSlot = () => {
      nameSlot.style.width = "";
      const s = pageScale();
      const drawn = nameContent.getBoundingClientRect().width / s;
      let w = Math.max(0, Math.ceil(drawn - 0.01));
      const cs = getComputedStyle(container);
      const content = container.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      const gap = parseFloat(cs.columnGap) || 0;
      if (Math.round(content - 2 * gap - w) % 2 !== 0) w += 1;
      nameSlot.style.width = w + "px";
    };
    if (window.ResizeObserver) {
      const ro = new ResizeObserver(() => sizeNameSlot());
      ro.observe(container);
      ro.observe(nameContent);
    }
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(sizeNameSlot);

    const render = (s) => {
      last = s;
      if (!opts.name && s.name !== typedName) {
        typedName = s.name;
        nameContent.textContent = s.name || "";
        sizeNameSlot();
      }
      showVersion();
      presetName.textContent = s.current || "no preset";
      edited.hidden = !s.modified;

      const list = Array.isArray(s.presets) ? s.presets : [];
      const factory = list.filter((p) => p.factory);
      const user = list.filter((p) => !p.factory);
      const items = [];
      if (factory.length) items.push({ heading: true, label: "factory" }, ...factory.map((p) => ({ value: p.name, label: p.name })));
      if (user.length) items.push({ heading: true, label: "user" }, ...user.map((p) => ({ value: p.name, label: p.name })));
      items.push({
        value: REVEAL_VALUE,
        label: JIX.revealPresetsLabel().toLowerCase(),
        data: { "data-jix-reveal-presets": "menu-item" },
      });
      presetMenu.set(items, s.current ? s.current : undefined);

      del.disabled = !(s.current && user.some((p) => p.name === s.current));
      undo.disabled = !s.canUndo;
      redo.disabled = !s.canRedo;
      abA.classList.toggle("jix-on", s.ab === "A");
      abB.classList.toggle("jix-on", s.ab === "B");
      if (s.error) tellKitMessage(String(s.error));
    };

    document.addEventListener("keydown", (e) => {
      if (!(e.ctrlKey || e.metaKey) || String(e.key).toLowerCase() !== "z") return;
      if (!scrim.hidden || openMenu) return;
      e.preventDefault();
      JIX.action(e.shiftKey ? "jix_redo" : "jix_undo");
    });

    JIX.onKitState(render);
    JIX.action("jix_kitState");
    container.jixBar = { presetMenu, dialog, scrim, toast: toastEl, field, problem };
    return container;
  };

  // Internals the look builds on.
  JIX._kit = { touch, setLabel, pageScale, zoomInfo, lastKitState: () => kitState };

  // Ask for the state as soon as the document is there, so the page is scaled and filled
  // before the toolbar asks.
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => JIX.action("jix_kitState"));
  else JIX.action("jix_kitState");
})();
