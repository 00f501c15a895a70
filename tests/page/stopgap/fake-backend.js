// A stand-in for the native side until the page can run against the real processor: a few
// parameters behind JUCE's relay protocol, an undo history that records one step per gesture
// that changed something, presets, A/B and the window settings. Only what the kit's page
// library needs; put in front of JUCE's frontend script like the real shim.
(function () {
  "use strict";

  const sliders = {
    rev_mix: { name: "Reverb Mix", start: 0, end: 100, skew: 1, interval: 0, label: "%", value: 50, def: 50 },
    b_pitch: { name: "Layer B Pitch", start: -24, end: 24, skew: 1, interval: 1, label: "st", value: 0, def: 0 },
  };
  const toggles = { lfo_sync: { name: "LFO Sync", value: false, def: false } };
  const combos = {
    slope: { name: "Slope", choices: ["2-pole", "4-pole"], index: 1, def: 1 },
    lfo_shape: { name: "LFO Shape", choices: ["sine", "triangle"], index: 0, def: 0 },
  };
  const factory = ["Init", "Tovra", "Slow Tide"];
  const user = [];
  const kit = { current: "", baseline: null, undo: [], redo: [], ab: 0, other: null, windowMode: "zoom", zoom: 100 };

  const snapshot = () =>
    JSON.stringify({
      s: Object.fromEntries(Object.entries(sliders).map(([k, p]) => [k, p.value])),
      t: Object.fromEntries(Object.entries(toggles).map(([k, p]) => [k, p.value])),
      c: Object.fromEntries(Object.entries(combos).map(([k, p]) => [k, p.index])),
    });
  const apply = (text) => {
    const v = JSON.parse(text);
    for (const k in v.s) setSlider(k, v.s[k]);
    for (const k in v.t) setToggle(k, v.t[k]);
    for (const k in v.c) setCombo(k, v.c[k]);
  };
  const push = (before) => {
    const after = snapshot();
    if (after !== before) {
      kit.undo.push({ before, after });
      kit.redo = [];
    }
  };

  function emit(id, payload) {
    const text = JSON.stringify(payload);
    queueMicrotask(() => window.__JUCE__.backend.emitByBackend(id, text));
  }
  const sliderProps = (p) => ({ start: p.start, end: p.end, skew: p.skew, name: p.name, label: p.label, numSteps: 100, interval: p.interval, parameterIndex: 0 });
  function setSlider(k, v) {
    const p = sliders[k];
    p.value = Math.min(p.end, Math.max(p.start, p.interval > 0 ? Math.round(v / p.interval) * p.interval : v));
    emit("__juce__slider" + k, { eventType: "valueChanged", value: p.value });
  }
  function setToggle(k, v) {
    toggles[k].value = !!v;
    emit("__juce__toggle" + k, { eventType: "valueChanged", value: !!v });
  }
  function setCombo(k, i) {
    const p = combos[k];
    p.index = Math.max(0, Math.min(p.choices.length - 1, i));
    emit("__juce__comboBox" + k, { eventType: "valueChanged", value: p.index / (p.choices.length - 1) });
  }

  const gestures = {};
  function onSlider(k, e) {
    const p = sliders[k];
    if (e.eventType === "requestInitialUpdate") {
      emit("__juce__slider" + k, Object.assign({ eventType: "propertiesChanged" }, sliderProps(p)));
      emit("__juce__slider" + k, { eventType: "valueChanged", value: p.value });
    } else if (e.eventType === "sliderDragStarted") {
      gestures[k] = snapshot();
    } else if (e.eventType === "sliderDragEnded") {
      if (gestures[k] !== undefined) push(gestures[k]);
      delete gestures[k];
    } else if (e.eventType === "valueChanged") {
      setSlider(k, e.value);
    }
  }
  function onToggle(k, e) {
    if (e.eventType === "requestInitialUpdate") {
      emit("__juce__toggle" + k, { eventType: "propertiesChanged", name: toggles[k].name, parameterIndex: 0 });
      emit("__juce__toggle" + k, { eventType: "valueChanged", value: toggles[k].value });
    } else if (e.eventType === "valueChanged") {
      const before = snapshot();
      setToggle(k, e.value);
      push(before);
    }
  }
  function onCombo(k, e) {
    const p = combos[k];
    if (e.eventType === "requestInitialUpdate") {
      emit("__juce__comboBox" + k, { eventType: "propertiesChanged", name: p.name, parameterIndex: 0, choices: p.choices });
      emit("__juce__comboBox" + k, { eventType: "valueChanged", value: p.index / (p.choices.length - 1) });
    } else if (e.eventType === "valueChanged") {
      const before = snapshot();
      setCombo(k, Math.round(e.value * (p.choices.length - 1)));
      push(before);
    }
  }

  function state(error) {
    const s = {
      presets: factory.map((name) => ({ name, factory: true })).concat(user.map((p) => ({ name: p.name, factory: false }))),
      current: kit.current,
      modified: kit.baseline !== null && kit.baseline !== snapshot(),
      canUndo: kit.undo.length > 0,
      canRedo: kit.redo.length > 0,
      ab: kit.ab === 0 ? "A" : "B",
      windowMode: kit.windowMode,
      zoom: kit.zoom,
      version: "1.0.0",
      name: "tovra42",
    };
    if (error) s.error = error;
    return s;
  }

  const functions = {
    jix_kitState: () => state(),
    jix_loadPreset(name) {
      const u = user.find((p) => p.name === name);
      if (!u && !factory.includes(String(name))) return state();
      const before = snapshot();
      if (u) apply(u.values);
      kit.current = String(name);
      kit.baseline = snapshot();
      push(before);
      return state();
    },
    jix_stepPreset: () => state(),
    jix_savePreset(name) {
      name = String(name === undefined ? "" : name).trim();
      if (!name) return state("Give the preset a name first.");
      const existing = user.find((p) => p.name === name);
      if (existing) existing.values = snapshot();
      else user.push({ name, values: snapshot() });
      kit.current = name;
      kit.baseline = snapshot();
      return state();
    },
    jix_deletePreset(name) {
      const i = user.findIndex((p) => p.name === name);
      if (i < 0) return state("Only user presets can be deleted.");
      user.splice(i, 1);
      if (kit.current === name) {
        kit.current = "";
        kit.baseline = null;
      }
      return state();
    },
    jix_revealPresets: () => state(),
    jix_undo() {
      const step = kit.undo.pop();
      if (step) {
        apply(step.before);
        kit.redo.push(step);
      }
      return state();
    },
    jix_redo() {
      const step = kit.redo.pop();
      if (step) {
        apply(step.after);
        kit.undo.push(step);
      }
      return state();
    },
    jix_toggleAb() {
      const here = snapshot();
      if (kit.other) apply(kit.other);
      kit.other = here;
      kit.ab = 1 - kit.ab;
      return state();
    },
    jix_copyAb() {
      kit.other = snapshot();
      return state();
    },
    jix_resetParam(id) {
      const before = snapshot();
      if (sliders[id]) setSlider(id, sliders[id].def);
      if (toggles[id]) setToggle(id, toggles[id].def);
      if (combos[id]) setCombo(id, combos[id].def);
      push(before);
      return state();
    },
    jix_setEditorSize: () => state(),
    jix_setZoom(z) {
      if (kit.windowMode === "zoom" && [100, 150, 200].includes(z)) kit.zoom = z;
      return state();
    },
    tovra_randomize: () => null,
  };

  function receive(text) {
    const { eventId, payload } = JSON.parse(text);
    if (eventId === "__juce__invoke") {
      const fn = functions[payload.name];
      const result = fn ? fn(...payload.params) : null;
      emit("__juce__complete", { promiseId: payload.resultId, result });
      return;
    }
    let m;
    if ((m = /^__juce__slider(.*)$/.exec(eventId)) && sliders[m[1]]) onSlider(m[1], payload);
    else if ((m = /^__juce__toggle(.*)$/.exec(eventId)) && toggles[m[1]]) onToggle(m[1], payload);
    else if ((m = /^__juce__comboBox(.*)$/.exec(eventId)) && combos[m[1]]) onCombo(m[1], payload);
  }

  window.__JUCE__ = {
    postMessage: receive,
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: Object.keys(functions),
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: Object.keys(sliders),
      __juce__toggles: Object.keys(toggles),
      __juce__comboBoxes: Object.keys(combos),
    },
  };
  // The window modes the instrument never uses, for the page's own checks.
  window.__fakeKit = { setWindowMode: (m) => (kit.windowMode = m) };
})();
