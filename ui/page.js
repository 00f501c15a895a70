// tovra42's page script: one function, run once when the document has loaded. It dresses the
// window in the maker's look, binds every control to its parameter through the kit (JIX), keeps
// the tabs and the sync swaps, follows the panel the player works on, and runs the patch menus
// and the notice line. Its state lives here and goes with the page.
(function () {
  "use strict";

  function page() {
    const $ = (id) => document.getElementById(id);
    const backend = window.__JUCE__.backend;

    // The page's copy of the instrument's missing-sounds warning.
    const NO_SOUNDS = "warning: tovra42's sounds are missing. reinstall tovra42.";
    const NOTICE_NEXT_MS = 4000;
    const NOTICE_CLEAR_MS = 6000;
    // Kit messages longer than this (UTF-16 units, as the page counts) are cut with an ellipsis.
    const KIT_LINE_MAX = 60;
    const PATCH_LIMIT_REASON = "over the 256-patch limit";
    const PANEL_OF_VIEW = {
      a: "p-a",
      b: "p-b",
      filter: "p-filter",
      fenv: "p-filter",
      flfo: "p-filter",
      amp: "p-amp",
      delay: "fx",
      reverb: "fx",
    };

    // -------------------------------------------------------------------------------------------
    // Shared small functions

    const states = {};
    let view = "a";
    let tab = "delay";
    let slope = null;
    let division = null;
    let sync = null;
    let lshape = null;
    let ldivision = null;
    let lsync = null;

    let viewLayer = null; // the display's static layer, once it exists
    let viewAsked = false;

    function requestView() {
      if (!viewLayer || viewAsked) return;
      viewAsked = true;
      requestAnimationFrame(() => {
        viewAsked = false;
        viewLayer.redraw();
      });
    }

    function scaled(id) {
      const state = states[id];
      const v = state ? state.getScaledValue() : 0;
      return Number.isFinite(v) ? v : 0;
    }

    // An instrument function's answer, or null when the call throws or fails; never rejects.
    function call(name, ...args) {
      try {
        return Promise.resolve(JIX.call(name, ...args)).then(
          (answer) => (answer === undefined ? null : answer),
          () => null
        );
      } catch (e) {
        return Promise.resolve(null);
      }
    }

    const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
    const lower = (s) => (s === undefined || s === null ? "" : String(s).toLowerCase());

    // -------------------------------------------------------------------------------------------
    // Value formats. Nearest: the nearest integer, halves going up.

    const nearest = (v) => Math.floor(v + 0.5) + 0;
    const signed = (r) => (r > 0 ? "+" : "") + r;
    const quiet = (v, below) => (Math.abs(v) < below ? 0 : v);
    const scaledUnit = (v, small, big) =>
      v < 999.5 ? nearest(v) + " " + small : v < 9995 ? (v / 1000).toFixed(2) + " " + big : (v / 1000).toFixed(1) + " " + big;

    const fmt = {
      pct0: (v) => nearest(v) + " %",
      pct1: (v) => v.toFixed(1) + " %",
      spct: (v) => signed(nearest(v)) + " %",
      st: (v) => signed(nearest(v)) + " st",
      db1: (v) => v.toFixed(1) + " db",
      sdb1: (v) => {
        const m = quiet(v, 0.05);
        return (m > 0 ? "+" : "") + m.toFixed(1) + " db";
      },
      hz: (v) => scaledUnit(v, "hz", "khz"),
      time: (v) => scaledUnit(v, "ms", "s"),
      ms0: (v) => nearest(v) + " ms",
      oct: (v) => {
        const m = quiet(v, 0.005);
        return (m > 0 ? "+" : "") + m.toFixed(2) + " oct";
      },
      two: (v) => v.toFixed(2),
      one: (v) => v.toFixed(1),
      s2: (v) => v.toFixed(2) + " s",
      lfo: (v) => (v < 9.995 ? v.toFixed(2) : v.toFixed(1)) + " hz",
      oct0: (v) => quiet(v, 0.005).toFixed(2) + " oct",
    };

    // [element, parameter, label, format, options]
    const KNOBS = [
      ["k-start_a", "start_a", "start", "pct1"],
      ["k-start_b", "start_b", "start", "pct1"],
      ["k-cutoff", "cutoff", "cutoff", "hz"],
      ["k-resonance", "resonance", "resonance", "two"],
      ["k-filter_env", "filter_env", "amount", "oct"],
      ["k-drive", "drive", "drive", "db1", { size: "small" }],
      ["k-keytrack", "keytrack", "keytrack", "pct0", { size: "small" }],
      ["k-attack", "attack", "attack", "time"],
      ["k-release", "release", "release", "time"],
      ["k-delay_time", "delay_time", "time", "time"],
      ["k-delay_feedback", "delay_feedback", "feedback", "pct0"],
      ["k-delay_tone", "delay_tone", "tone", "hz", { size: "small" }],
      ["k-delay_mix", "delay_mix", "mix", "pct0"],
      ["k-rev_size", "rev_size", "size", "one"],
      ["k-rev_decay", "rev_decay", "decay", "s2"],
      ["k-rev_damping", "rev_damping", "damping", "two", { size: "small" }],
      ["k-rev_predelay", "rev_predelay", "predelay", "ms0", { size: "small" }],
      ["k-rev_lowcut", "rev_lowcut", "lowcut", "hz", { size: "small" }],
      ["k-rev_mix", "rev_mix", "mix", "pct0"],
      ["k-output", "output", "output", "sdb1", { under: "value" }],
      ["k-loop_start_a", "loop_start_a", "start", "pct1", { size: "small" }],
      ["k-loop_end_a", "loop_end_a", "end", "pct1", { size: "small" }],
      ["k-xfade_a", "xfade_a", "xfade", "pct1", { size: "small" }],
      ["k-loop_start_b", "loop_start_b", "start", "pct1", { size: "small" }],
      ["k-loop_end_b", "loop_end_b", "end", "pct1", { size: "small" }],
      ["k-xfade_b", "xfade_b", "xfade", "pct1", { size: "small" }],
      ["k-filter_decay", "filter_decay", "decay", "time"],
      ["k-filter_attack", "filter_attack", "attack", "time"],
      ["k-lfo_rate", "lfo_rate", "rate", "lfo"],
      ["k-lfo_depth", "lfo_depth", "depth", "oct0"],
    ];

    const onChange = (state, fn) => {
      state.valueChangedEvent.addListener(fn);
      state.propertiesChangedEvent.addListener(fn);
    };

    // -------------------------------------------------------------------------------------------
    // The look, the ground, shadows and rules, the toolbar

    JIX.look("moskelt");
    JIX.ground(document.body);
    for (const panel of document.querySelectorAll("#win .pan")) JIX.checkerShadow(panel, { shape: "square" });
    for (const b of document.querySelectorAll("#win .btn")) JIX.checkerShadow(b, { shape: "rounded" });
    JIX.checkerShadow($("aboutp"), { shape: "square" });
    for (const rule of document.querySelectorAll("#win .rule")) JIX.groupRule(rule);

    JIX.versionLabel($("cap-ver"));
    // The randomize action is one undo step on the native side and never a touch.
    JIX.kitBar($("toolbar"), { name: $("name-wrap"), action: { name: "tovra_randomize", label: "randomize" } });

    // -------------------------------------------------------------------------------------------
    // Controls

    for (const [element, id, label, format, options] of KNOBS) {
      const state = JIX.knob($(element), id, Object.assign({ label, format: fmt[format], under: "name+value" }, options));
      states[id] = state;
      onChange(state, requestView);
    }

    states.balance = JIX.slider($("sl-balance"), "balance", { format: fmt.spct });
    states.b_pitch = JIX.stepper($("st-pitch"), "b_pitch", { vertical: true, format: fmt.st });
    onChange(states.balance, requestView);
    onChange(states.b_pitch, requestView);

    slope = JIX.choice($("slope"), "slope", { label: "slope", vertical: true, size: "small" });
    const showSlope = () => {
      $("slope-val").textContent = slope.getChoiceIndex() === 0 ? "12 db/oct" : "24 db/oct";
      requestView();
    };
    onChange(slope, showSlope);
    showSlope();

    // Time and division share one cell, so a swap moves nothing else.
    function syncSwap(toggle, word, knob, box) {
      const swap = () => {
        const on = !!toggle.getValue();
        $(word).textContent = on ? "on" : "off";
        $(knob).hidden = on;
        $(box).hidden = !on;
        requestView();
      };
      onChange(toggle, swap);
      return swap;
    }

    division = JIX.dropdown($("division"), "delay_div");
    sync = JIX.toggle($("sync"), "delay_sync", "sync");
    const delaySwap = syncSwap(sync, "sync-word", "k-delay_time", "divbox");
    onChange(division, requestView);

    lshape = JIX.choice($("lshape"), "lfo_shape", { label: "shape", vertical: true, size: "small" });
    ldivision = JIX.dropdown($("ldivision"), "lfo_div");
    lsync = JIX.toggle($("lsync"), "lfo_sync", "sync");
    const lfoSwap = syncSwap(lsync, "lsync-word", "k-lfo_rate", "ldivbox");
    onChange(lshape, requestView);
    onChange(ldivision, requestView);

    // After the click's own handling has flipped the value.
    $("sync").addEventListener("click", () => setTimeout(delaySwap, 0));
    $("lsync").addEventListener("click", () => setTimeout(lfoSwap, 0));
    delaySwap();
    lfoSwap();

    // -------------------------------------------------------------------------------------------
    // Tabs and the followed panel

    function setTab(group, t) {
      const panel = document.querySelector('.tabbed[data-group="' + group + '"]');
      if (!panel) return;
      if (group === "fx") tab = t;
      for (const b of panel.querySelectorAll(".tab")) b.classList.toggle("cur", b.dataset.tab === t);
      for (const p of panel.querySelectorAll("[data-page]")) p.hidden = p.dataset.page !== t;
    }

    // The display (ui/display.js) and the name artwork, letters and about panel (ui/artwork.js)
    // hear of every change of the followed panel; both are set up further down.
    let display = null;
    let artwork = null;
    const redrawLetters = () => artwork && artwork.viewChanged();
    const restartLive = () => display && display.viewChanged();

    function markFollowed() {
      const id = PANEL_OF_VIEW[view];
      $("disp").dataset.shows = view;
      for (const panelId of new Set(Object.values(PANEL_OF_VIEW))) $(panelId).classList.toggle("followed", panelId === id);
      redrawLetters();
      restartLive();
    }

    function setView(v) {
      if (!v || v === view) return;
      view = v;
      markFollowed();
      requestView();
    }

    function viewOfEl(element) {
      const holder = element && element.closest ? element.closest("[data-view]") : null;
      if (!holder) return null;
      const v = holder.dataset.view;
      if (v === "tabs") return tab;
      if (v === "none") return null;
      return v;
    }

    for (const panel of document.querySelectorAll(".tabbed")) {
      for (const button of panel.querySelectorAll(".tab")) {
        button.addEventListener("click", () => {
          const t = button.dataset.tab;
          setTab(panel.dataset.group, t);
          if (panel.dataset.group === "fx") {
            setView(t);
            return;
          }
          const shown = panel.querySelector('[data-page="' + t + '"]');
          setView(shown && shown.dataset.view ? shown.dataset.view : panel.dataset.view);
        });
      }
    }

    // Caught before the controls see it: a title switches to its panel's view, and a press
    // anywhere in a layer panel switches to that layer.
    $("win").addEventListener(
      "pointerdown",
      (e) => {
        const target = e.target;
        if (!target || !target.closest) return;
        const title = target.closest(".title");
        if (title) {
          setView(viewOfEl(title));
          return;
        }
        const layer = target.closest(".lay");
        if (layer) setView(layer.dataset.view);
      },
      true
    );

    // Only a player's own moves come here, never automation, presets, undo, A/B or randomize.
    JIX.onUserTouch((detail) => {
      if (!detail) return;
      let element = detail.menu || null;
      if (!element && detail.paramId !== undefined)
        element = document.querySelector('[data-jix-param="' + CSS.escape(String(detail.paramId)) + '"]');
      setView(viewOfEl(element));
    });

    // -------------------------------------------------------------------------------------------
    // Patch menus

    let patches = null;
    const outlines = [null, null];

    const nameOf = (slot) => {
      const items = patches && Array.isArray(patches.items) ? patches.items : [];
      const item = items.find((it) => isObject(it) && it.slot === slot);
      return item ? lower(item.name) : "";
    };
    const playingOf = (layer) => (isObject(layer) && Number.isInteger(layer.playing) ? layer.playing : -1);
    const isPatches = (p) => isObject(p) && !("error" in p) && Array.isArray(p.layers);

    const menus = [0, 1].map((layer) => {
      const host = $(layer === 0 ? "pm-a" : "pm-b");
      const menu = JIX.menu(host, {
        step: { onStep: (direction) => call("tovra_step_patch", layer, direction).then(takeAnswer) },
        wide: true,
        placeholder: "no patch",
        onPick: (slot) => call("tovra_pick_patch", layer, slot).then(takeAnswer),
      });
      host.dataset.jixParam = layer === 0 ? "patch_a" : "patch_b";
      host.dataset.jixAction = "tovra_pick_patch tovra_step_patch";
      if (menu.prev) menu.prev.title = "previous patch";
      if (menu.next) menu.next.title = "next patch";
      return menu;
    });

    // The kit's menu shows a pick at once; an answer that is no patch list puts the menus back.
    function takeAnswer(answer) {
      renderPatches(isPatches(answer) ? answer : patches);
    }

    function wordOf(layer, items) {
      const state = isObject(layer) ? layer.state : "";
      if (!["missing", "failed", "moved", "silent"].includes(state)) return ["", ""];
      const playing = playingOf(layer);
      const name = playing >= 0 ? nameOf(playing) : "";
      const stored = Number.isInteger(layer.control) ? nameOf(layer.control) : "";
      const q = (s) => '"' + s + '"';
      switch (state) {
        case "missing":
          return [state, q(lower(layer.wanted) || stored) + " isn't installed. kept " + q(name) + "."];
        case "failed":
          return [state, q(stored) + " couldn't be read. playing " + q(name) + "."];
        case "moved":
          return [state, "stored: " + q(stored) + " (on layer a). playing " + q(name) + "."];
        default:
          return [state, items.length === 0 ? NO_SOUNDS : "fewer than two patches installed."];
      }
    }

    function renderPatches(p) {
      if (!isPatches(p)) return;
      patches = p;
      const items = Array.isArray(p.items) ? p.items : [];
      const over = Array.isArray(p.overLimit) ? p.overLimit : [];
      for (const i of [0, 1]) {
        const layer = p.layers[i];
        const playing = playingOf(layer);
        const other = playingOf(p.layers[1 - i]);
        const rows = [];
        for (const item of items) {
          if (!isObject(item) || !Number.isInteger(item.slot)) continue;
          const row = { value: item.slot, label: lower(item.name) };
          if (item.failed === true) {
            row.disabled = true;
            row.failed = true;
            row.reason = "failed: " + (lower(item.reason) || "couldn't be read");
          } else if (item.slot === other && item.slot !== playing) {
            row.disabled = true;
            row.reason = i === 0 ? "on layer b" : "on layer a";
          }
          rows.push(row);
        }
        over.forEach((name, position) =>
          rows.push({ value: "over-" + position, label: lower(name), disabled: true, reason: PATCH_LIMIT_REASON })
        );
        menus[i].set(rows, playing);
        const [word, tooltip] = wordOf(layer, items);
        menus[i].setWord(word, tooltip);
      }
      requestView();
    }

    // -------------------------------------------------------------------------------------------
    // Notices: the caption row doubles as a one-line notice area.

    let queue = [];
    let lastMessages = null;
    let noticeTimer = null;

    function cancelNoticeTimer() {
      if (noticeTimer !== null) clearTimeout(noticeTimer);
      noticeTimer = null;
    }

    function showNotice(text) {
      const kind = text.startsWith("error:") ? "e" : text.startsWith("warning:") ? "w" : "i";
      cancelNoticeTimer();
      const line = $("ntext");
      line.className = kind;
      line.textContent = text;
      $("ndis").hidden = kind !== "e";
      $("notice").hidden = false;
      $("cap").hidden = true;
      if (queue.length) noticeTimer = setTimeout(nextNotice, NOTICE_NEXT_MS);
      else if (kind !== "e") noticeTimer = setTimeout(nextNotice, NOTICE_CLEAR_MS);
    }

    function clearNotice() {
      cancelNoticeTimer();
      $("notice").hidden = true;
      $("cap").hidden = false;
    }

    function nextNotice() {
      if (queue.length) showNotice(queue.shift());
      else clearNotice();
    }

    $("ndis").addEventListener("click", nextNotice);

    function takeMessages(m) {
      if (!isObject(m) || "error" in m || !Array.isArray(m.items)) return;
      const key = m.version + "|" + JSON.stringify(m.items);
      if (key === lastMessages) return;
      lastMessages = key;
      queue = [];
      for (const item of m.items)
        if (isObject(item) && typeof item.text === "string" && item.text !== "") queue.push(item.text.toLowerCase());
      if (queue.length) nextNotice();
    }

    JIX.onKitMessage((message) => {
      if (!isObject(message) || !message.text) return;
      const prefix = message.kind === "error" ? "error: " : message.kind === "warning" ? "warning: " : "";
      let line = prefix + lower(message.text);
      if (line.length > KIT_LINE_MAX) line = line.slice(0, KIT_LINE_MAX - 1) + "\u2026";
      showNotice(line);
    });

    function takeOutline(o) {
      if (!isObject(o) || "error" in o || (o.layer !== 0 && o.layer !== 1)) return;
      outlines[o.layer] = o;
      requestView();
    }

    // The editor sends the list only when it differs from the one it last sent, which a pick's
    // answer never was: a pick undone before its next look would leave the menus showing the
    // pick. So a patch parameter that leaves the list's value (undo, redo, a preset, the host)
    // asks afresh.
    let asking = false;
    let askAgain = false;
    function refreshPatches() {
      if (asking) {
        askAgain = true;
        return;
      }
      asking = true;
      call("tovra_get_patches").then((p) => {
        renderPatches(p);
        asking = false;
        if (askAgain) {
          askAgain = false;
          refreshPatches();
        }
      });
    }
    ["patch_a", "patch_b"].forEach((id, layer) =>
      JIX.param(id).onChange((value) => {
        if (patches && isObject(patches.layers[layer]) && patches.layers[layer].control !== Math.round(value)) refreshPatches();
      })
    );

    JIX.onEvent("tovra_patches", renderPatches);
    JIX.onEvent("tovra_messages", takeMessages);
    JIX.onEvent("tovra_outline", takeOutline);

    // -------------------------------------------------------------------------------------------
    // The display's views and live layer, the name artwork, the letters and the about panel, with
    // what they read of this script.
    const pageContext = {
      $,
      states,
      scaled,
      fmt,
      call,
      outlines,
      requestView,
      view: () => view,
      choices: { slope, division, sync, lshape, ldivision, lsync },
    };
    display = startDisplay(pageContext);
    artwork = startArtwork(pageContext);
    viewLayer = JIX.pattern($("vstat"), { draw: display.drawView });

    // -------------------------------------------------------------------------------------------
    // Start, once every listener exists

    setTab("fx", "delay");
    setTab("filter", "filter");
    setTab("la", "main");
    setTab("lb", "main");
    markFollowed();

    // The editor's events may have gone out before the page listened.
    const started = [
      call("tovra_get_patches").then(renderPatches),
      call("tovra_get_outline", 0).then(takeOutline),
      call("tovra_get_outline", 1).then(takeOutline),
      call("tovra_get_messages").then(takeMessages),
      new Promise((resolve) => JIX.onKitState(resolve)),
    ];

    // Tells the native side that the page has started, its first calls were answered, its fonts
    // are in and a frame has been drawn with all that (the editor checks under Xvfb wait for this
    // word before they look at the screen: until then the display may still change by itself).
    const fontsIn = () => (document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve());
    const frameDrawn = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    Promise.all(started).then((answers) =>
      Promise.resolve(fontsIn())
        .then(frameDrawn)
        .then(() => {
          const state = answers[answers.length - 1];
          backend.emitEvent("tovra_page_ready", { name: state.name, version: state.version });
        })
    );
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", page, { once: true });
  else page();
})();
