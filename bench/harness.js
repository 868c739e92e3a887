'use strict';
// What every bench section shares: libkestrel (loaded by load_kestrel.js), a runtime
// whose scripts report back, timing that copes with a noisy machine, and one way of
// printing a figure next to its reference and its goal.

const { execFileSync } = require('node:child_process');
const path = require('node:path');
const v8 = require('node:v8');
const { buildDir, loadLibrary, loadKestrel } = require('./load_kestrel');

// A runtime with a `report` host function; run(source) resolves with the value the
// script reports, so a script must call report() exactly once.
class BenchRuntime {
  constructor() {
    this.kestrel = loadKestrel();
    this.id = this.kestrel.create();
    this.waiting = null;
    this.kestrel.registerFunction(this.id, 'report', (value) => {
      const resolve = this.waiting;
      this.waiting = null;
      if (resolve) resolve(value);
    });
  }

  register(name, fn) {
    this.kestrel.registerFunction(this.id, name, fn);
  }

  run(source) {
    return new Promise((resolve) => {
      this.waiting = resolve;
      this.kestrel.runJavaScript(this.id, source);
    });
  }

  // Milliseconds per run of body, run count times in one script loop (after prelude,
  // once), the script's report at the end included.
  async timePerRun(body, count, prelude = '') {
    const start = nowMs();
    await this.run(`{ ${prelude} for (let i = 0; i < ${count}; i++) ${body}; report(0); }`);
    return (nowMs() - start) / count;
  }

  destroy() {
    this.kestrel.destroy(this.id);
  }
}

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Resolves on a turn of the event loop of its own.
const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// Runs each measurement `rounds` times, the measurements taking turns so that a burst
// of load on the machine hits all of them alike; returns each one's median.
// Every measurement is an async function returning the figure it measured. Each starts
// on a turn of the event loop of its own: one that runs synchronously from the
// continuation of a script's report() call would hold up that call's answer.
// With { collected: true } (and the host started with --expose-gc) each starts from a
// collected heap, on the turn after the finalizers that collection queued: a measurement
// then does not pay for the garbage the one before it left.
async function interleaved(rounds, measurements, { collected = false } = {}) {
  const figures = measurements.map(() => []);
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < measurements.length; i++) {
      if (collected && typeof global.gc === 'function') {
        global.gc();
        await nextTurn();
      }
      await nextTurn();
      figures[i].push(await measurements[i]());
    }
  }
  return figures.map(median);
}

// Loads a bench addon from the build's lib folder.
const loadBenchAddon = loadLibrary;

// Milliseconds per call of fn, called `count` times in a row.
function timePerCall(fn, count) {
  const start = nowMs();
  for (let i = 0; i < count; i++) fn();
  return (nowMs() - start) / count;
}

// Milliseconds per v8.serialize + v8.deserialize of value (the structured clone every
// crossing is held against), `count` times in a row.
const timeClone = (value, count) => timePerCall(() => v8.deserialize(v8.serialize(value)), count);

// Milliseconds of a call that carries nothing: a script's call of the host function
// `empty` (which the bench registered, returning at once), timed by timedLoop(body, n).
async function emptyCallMs(timedLoop) {
  const [ms] = await interleaved(3, [() => timedLoop('empty()', 2000)]);
  return ms;
}

// The value of each shape, made in the host from its source, by the shape's key.
function hostValues(shapes) {
  const values = {};
  for (const shape of shapes) {
    // eslint-disable-next-line no-eval
    values[shape.key] = (0, eval)(shape.source);
  }
  return values;
}

function nativeBench(name, roundTrips) {
  const out = execFileSync(path.join(buildDir, 'bin', name), [String(roundTrips)], { encoding: 'utf8' });
  return Number(out.trim());
}

// Microseconds per round trip of a condition-variable ping-pong between two threads.
const cvPingPongUs = (roundTrips) => nativeBench('cv_pingpong_bench', roundTrips);
// Microseconds per round trip into a sleeping libuv loop and back, with nothing done.
const loopWakeFloorUs = (roundTrips) => nativeBench('loop_wake_floor_bench', roundTrips);

function formatMs(ms) {
  if (ms >= 1) return `${ms.toFixed(2)} ms`;
  if (ms >= 0.001) return `${(ms * 1000).toFixed(1)} us`;
  return `${(ms * 1e6).toFixed(0)} ns`;
}

const results = [];

// Whether this host runs V8 without its JIT (kestrel-host --jitless). The app's engine
// and the script engine share that V8 here, so both lose it; on a device only the script
// engine runs without its JIT. Every figure line of such a run says so.
const jitless = process.execArgv.includes('--jitless');
const modeLabel = jitless
  ? 'jitless: both engines without their JIT (on a device only the script engine loses it)'
  : 'with the JIT in both engines';
// A goal that differs with and without the JIT.
const byJit = (withJit, withoutJit) => (jitless ? withoutJit : withJit);

// One line per figure: goal number, what was measured, the figure, and when there is a
// ratio, the ratio with its limit and whether it holds.
function report(goal, what, text, ratio, limit) {
  if (jitless) what = `${what} [jitless]`;
  let line = `goal ${goal} | ${what}: ${text}`;
  if (ratio !== undefined) {
    const met = limit === undefined ? undefined : ratio <= limit;
    line += ` -> ${ratio.toFixed(2)}x`;
    if (limit !== undefined) line += ` (goal <= ${limit}x: ${met ? 'met' : 'NOT met'})`;
    results.push({ goal, what, ratio, limit, met });
  }
  console.log(line);
}

// The reference a figure line names: the clone of the same value.
const againstClone = (cloneMs) => `v8.serialize + deserialize ${formatMs(cloneMs)}`;

// The two figures of one value crossing, host -> script and script -> host, each against
// v8.serialize + deserialize of the same value.
function reportAgainstClone(goal, name, { cloneMs, toScriptMs, toHostMs }, limit) {
  const against = againstClone(cloneMs);
  report(goal, `${name}, host -> script`, `${formatMs(toScriptMs)}; ${against}`, toScriptMs / cloneMs, limit);
  report(goal, `${name}, script -> host`, `${formatMs(toHostMs)}; ${against}`, toHostMs / cloneMs, limit);
}

function note(goal, text) {
  console.log(`goal ${goal} | ${jitless ? '[jitless] ' : ''}${text}`);
}

// The engines' own floor of one direction of a crossing: an empty call, the sending
// engine's JSON.stringify of the value and the receiving engine's JSON.parse of the text.
// Notes its parts; returns it.
function noteJsonFloor(goal, what, { emptyMs, stringifyName, stringifyMs, parseName, parseMs, cloneMs }) {
  const floorMs = emptyMs + stringifyMs + parseMs;
  note(goal, `${what}: the engines' JSON floor ${formatMs(floorMs)} (empty call ${formatMs(emptyMs)} + ` +
    `${stringifyName} ${formatMs(stringifyMs)} + ${parseName} ${formatMs(parseMs)}) = ` +
    `${(floorMs / cloneMs).toFixed(2)}x the clone`);
  return floorMs;
}

// The four parts of both directions' JSON floors for one value: the script's stringify
// and the host's parse (script -> host), the host's stringify and the script's parse
// (host -> script). The script holds the value at values[key] and its text at texts[key].
function measureJsonFloor(rt, key, value, calls) {
  const json = JSON.stringify(value);
  return [
    async () => rt.timePerRun(`JSON.stringify(v.${key})`, calls, 'const v = values;'),
    async () => timePerCall(() => JSON.parse(json), calls),
    async () => timePerCall(() => JSON.stringify(value), calls),
    async () => rt.timePerRun(`JSON.parse(t.${key})`, calls, 'const t = texts;'),
  ];
}

// The platform floor of one direction of a crossing: an empty call, reading the value in
// the sending engine and making it in the receiving one. Notes its parts; returns it.
function noteFloor(goal, what, { emptyMs, readName, readMs, makeName, makeMs, cloneMs }) {
  const floorMs = emptyMs + readMs + makeMs;
  note(goal, `${what}: platform floor ${formatMs(floorMs)} (empty call ${formatMs(emptyMs)} + ` +
    `${readName} ${formatMs(readMs)} + ${makeName} ${formatMs(makeMs)}) = ${(floorMs / cloneMs).toFixed(2)}x the clone`);
  return floorMs;
}

module.exports = {
  // The module, loaded when a section first reads it: run.js, which only collects the
  // figures, loads nothing.
  get kestrel() {
    return loadKestrel();
  },
  BenchRuntime,
  nowMs,
  median,
  interleaved,
  timePerCall,
  timeClone,
  emptyCallMs,
  hostValues,
  loadBenchAddon,
  cvPingPongUs,
  loopWakeFloorUs,
  formatMs,
  report,
  againstClone,
  reportAgainstClone,
  note,
  noteFloor,
  noteJsonFloor,
  measureJsonFloor,
  jitless,
  modeLabel,
  byJit,
  results,
};
