'use strict';
// The phases of the steady figures (steady_figures.js runs this file in a process of its
// own): per shape, a structured clone of the value in the host, the value crossing host
// -> script (a script calls `give`, which returns it) and script -> host (a script passes
// it to `take`), and a call that carries nothing, each `calls` times in a row.
//
//   kestrel-host --expose-gc [--jitless] bench/steady_phases.js time [shape keys...]
//     prints one JSON line: per shape and phase, the milliseconds of each round
//   valgrind --tool=callgrind ... kestrel-host ... bench/steady_phases.js count [keys...]
//     marks each phase in the count (callgrind_marks.cpp) as `<key>:<phase>:<round>`; the
//     counts are in callgrind's dumps, which steady_figures.js reads
//
// Before it is timed or counted, each shape crosses once each way and the receiver
// compares it with its own copy; a value that does not arrive equal stops the run.

const v8 = require('node:v8');
const { BenchRuntime, loadBenchAddon, nowMs } = require('./harness');
const { recordsSource, configSource } = require('./records_crossing');

const shapes = [
  { key: 'records100', name: '100 records', source: recordsSource(100), calls: 20 },
  { key: 'records1000', name: '1,000 records', source: recordsSource(1000), calls: 4 },
  { key: 'config', name: 'nested settings', source: configSource, calls: 20 },
  {
    key: 'object1k', name: 'flat object of 1,000 properties', calls: 10,
    source: '(() => { const o = {}; for (let i = 0; i < 1000; i++) o["k" + i] = i; return o; })()',
  },
  {
    key: 'numbers100k', name: '100,000 numbers', calls: 2,
    source: '(() => { const a = []; for (let i = 0; i < 100000; i++) a.push(i * 0.5); return a; })()',
  },
  {
    key: 'small1m', name: 'one million small objects {i, s}', calls: 1, big: true,
    source: "Array.from({ length: 1000000 }, (_, i) => ({ i, s: 's' + (i % 1000) }))",
  },
];

// The crossings, and what they are held against: the clone, and the floors each direction
// stands on (reading the value through Node-API with the fewest calls, values_floor.cpp;
// the engines' own JSON.stringify and JSON.parse of it).
const phases = ['clone', 'toScript', 'toHost', 'empty', 'hostRead', 'hostReadTracked', 'hostStringify', 'scriptParse',
  'scriptStringify', 'hostParse'];
// values_floor.cpp reads a value twice per count asked (once unmeasured).
const readsPerCall = { hostRead: 2, hostReadTracked: 2 };

async function main() {
  const [mode, ...keys] = process.argv.slice(2);
  if (mode !== 'time' && mode !== 'count') throw new Error('usage: steady_phases.js time|count [shape keys...]');
  const chosen = keys.length === 0 ? shapes : shapes.filter((shape) => keys.includes(shape.key));
  const marks = mode === 'count' ? loadBenchAddon('libcallgrind_marks_bench.so') : null;
  // Counts repeat to within about 1 % (a clone's less: a collection may fall in it), so
  // two rounds show the spread; wall-clock times swing more, and take the median of five.
  // A big value's rounds are long: one counted, three timed.
  const roundsOf = (shape) => (mode === 'count' ? (shape.big ? 1 : 2) : (shape.big ? 3 : 5));

  const rt = new BenchRuntime();
  const floor = loadBenchAddon('libvalues_floor_bench.so');
  // eslint-disable-next-line no-eval
  const values = Object.fromEntries(chosen.map((shape) => [shape.key, (0, eval)(shape.source)]));
  const texts = Object.fromEntries(chosen.map((shape) => [shape.key, JSON.stringify(values[shape.key])]));
  let current = null;
  let taken;
  rt.register('give', () => current);
  rt.register('take', (value) => {
    taken = value;
  });
  rt.register('empty', () => 0);
  await rt.run(`globalThis.values = {}; ${chosen.map((s) => `values.${s.key} = ${s.source};`).join(' ')}
    globalThis.texts = {}; for (const key in values) texts[key] = JSON.stringify(values[key]); report(0);`);

  for (const shape of chosen) {
    const text = texts[shape.key];
    current = values[shape.key];
    const arrived = await rt.run(`{ let same; try { same = JSON.stringify(give()) === JSON.stringify(values.${shape.key}); }
      catch (error) { same = String(error && error.message); } report(same); }`);
    taken = undefined;
    const sent = await rt.run(`{ let failure = 0; try { take(values.${shape.key}); }
      catch (error) { failure = String(error && error.message); } report(failure); }`);
    if (arrived !== true || sent !== 0 || JSON.stringify(taken) !== text) {
      throw new Error(`${shape.name} did not arrive equal (host -> script: ${arrived}; script -> host: ` +
        `${sent !== 0 ? sent : JSON.stringify(taken) === text})`);
    }
    taken = undefined;
  }

  // A crossing that throws (a call past the wait, a value refused) ends the run with
  // what it threw: a figure of crossings that did not happen would be no figure.
  const loop = (body, calls) => `{
    let failure = 0;
    try {
      const v = values;
      for (let i = 0; i < ${calls}; i++) ${body};
    } catch (error) {
      failure = String(error && error.message);
    }
    report(failure);
  }`;
  const script = async (shape, body) => {
    const failure = await rt.run(loop(body, shape.calls));
    if (failure !== 0) throw new Error(`${shape.name}: ${body} threw: ${failure}`);
  };
  const run = {
    clone: async (shape) => {
      const value = values[shape.key];
      for (let i = 0; i < shape.calls; i++) v8.deserialize(v8.serialize(value));
    },
    toScript: async (shape) => {
      current = values[shape.key];
      await script(shape, 'give()');
      current = null;
    },
    toHost: async (shape) => {
      await script(shape, `take(v.${shape.key})`);
      taken = undefined;
    },
    empty: async (shape) => script(shape, 'empty()'),
    hostRead: async (shape) => floor.hostRead(values[shape.key], shape.calls, false),
    hostReadTracked: async (shape) => floor.hostRead(values[shape.key], shape.calls, true),
    hostStringify: async (shape) => {
      for (let i = 0; i < shape.calls; i++) JSON.stringify(values[shape.key]);
    },
    scriptParse: async (shape) => script(shape, `JSON.parse(texts.${shape.key})`),
    scriptStringify: async (shape) => script(shape, `JSON.stringify(v.${shape.key})`),
    hostParse: async (shape) => {
      for (let i = 0; i < shape.calls; i++) JSON.parse(texts[shape.key]);
    },
  };

  const figures = {};
  for (const shape of chosen) {
    figures[shape.key] = Object.fromEntries(phases.map((phase) => [phase, []]));
    // One uncounted round first: what runs once per process (compiling, the first
    // crossing's set-up) is then no part of any phase. A big value's round is long
    // enough to be its own warm-up.
    if (!shape.big) for (const phase of phases) await run[phase](shape);
    for (let round = 0; round < roundsOf(shape); round++) {
      for (const phase of phases) {
        // Timed phases start from a collected heap, so that none pays for the garbage of
        // the one before. Counted ones do not: a full collection also drops the maps
        // that copies of a large object were made with, and the next copy then counts
        // the cost of making them again, in some rounds and not in others.
        if (mode === 'time' || (round === 0 && phase === phases[0])) global.gc();
        await new Promise((resolve) => setImmediate(resolve));
        if (marks) marks.mark('-');
        const start = nowMs();
        await run[phase](shape);
        const ms = nowMs() - start;
        if (marks) marks.mark(`${shape.key}:${phase}:${round}`);
        figures[shape.key][phase].push(ms / shape.calls / (readsPerCall[phase] || 1));
      }
    }
  }
  rt.destroy();
  floor.endVm();
  console.log(JSON.stringify({ figures }));
}

module.exports = { shapes, phases, readsPerCall };

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    // The runtime a failed run leaves behind would keep the process waiting.
    process.exit(1);
  });
}
