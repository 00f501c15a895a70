// Every knob of the page: where it sits, its parameter, its name and its page text, and beside it
// the host's text of the same parameter (engine/processor/Parameters.cpp: tovra::params::valueText
// with the decimals and unit of tovra::params::table, or tovra::params::percentText). The page's
// texts are its own: they round and name units as the page's design asks, the host's as a host
// lists them.

// [element, parameter, label, format, options]
export const KNOBS = [
  ["k-start_a", "start_a", "start", "pct1"], // host: valueText, 0 decimals, "%"
  ["k-start_b", "start_b", "start", "pct1"], // host: valueText, 0 decimals, "%"
  ["k-cutoff", "cutoff", "cutoff", "hz"], // host: valueText, 0 decimals, "Hz"
  ["k-resonance", "resonance", "resonance", "two"], // host: valueText, 3 decimals
  ["k-filter_env", "filter_env", "amount", "oct"], // host: valueText, 2 decimals, "oct"
  ["k-drive", "drive", "drive", "db1", { size: "small" }], // host: valueText, 1 decimal, "dB"
  ["k-keytrack", "keytrack", "keytrack", "pct0", { size: "small" }], // host: valueText, 0 decimals, "%"
  ["k-attack", "attack", "attack", "time"], // host: valueText, 0 decimals, "ms"
  ["k-release", "release", "release", "time"], // host: valueText, 0 decimals, "ms"
  ["k-delay_time", "delay_time", "time", "time"], // host: valueText, 0 decimals, "ms"
  ["k-delay_feedback", "delay_feedback", "feedback", "pct0"], // host: valueText, 1 decimal, "%"
  ["k-delay_tone", "delay_tone", "tone", "hz", { size: "small" }], // host: valueText, 0 decimals, "Hz"
  ["k-delay_mix", "delay_mix", "mix", "pct0"], // host: valueText, 0 decimals, "%"
  ["k-rev_size", "rev_size", "size", "one"], // host: valueText, 1 decimal
  ["k-rev_decay", "rev_decay", "decay", "s2"], // host: valueText, 1 decimal, "s"
  ["k-rev_damping", "rev_damping", "damping", "two", { size: "small" }], // host: valueText, 2 decimals
  ["k-rev_predelay", "rev_predelay", "predelay", "ms0", { size: "small" }], // host: valueText, 0 decimals, "ms"
  ["k-rev_lowcut", "rev_lowcut", "lowcut", "hz", { size: "small" }], // host: valueText, 0 decimals, "Hz"
  ["k-rev_mix", "rev_mix", "mix", "pct0"], // host: valueText, 0 decimals, "%"
  ["k-output", "output", "output", "sdb1", { under: "value" }], // host: valueText, 1 decimal, "dB"
  ["k-loop_start_a", "loop_start_a", "start", "pct1", { size: "small" }], // host: percentText, "%"
  ["k-loop_end_a", "loop_end_a", "end", "pct1", { size: "small" }], // host: percentText, "%"
  ["k-xfade_a", "xfade_a", "xfade", "pct1", { size: "small" }], // host: percentText, "%"
  ["k-loop_start_b", "loop_start_b", "start", "pct1", { size: "small" }], // host: percentText, "%"
  ["k-loop_end_b", "loop_end_b", "end", "pct1", { size: "small" }], // host: percentText, "%"
  ["k-xfade_b", "xfade_b", "xfade", "pct1", { size: "small" }], // host: percentText, "%"
  ["k-filter_decay", "filter_decay", "decay", "time"], // host: valueText, 0 decimals, "ms"
  ["k-filter_attack", "filter_attack", "attack", "time"], // host: valueText, 0 decimals, "ms"
  ["k-lfo_rate", "lfo_rate", "rate", "lfo"], // host: valueText, 3 decimals, "Hz"
  ["k-lfo_depth", "lfo_depth", "depth", "oct0"], // host: valueText, 2 decimals, "oct"
];
