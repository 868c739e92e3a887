'use strict';
// The shapes apps send, crossing between the engines, against v8.serialize +
// v8.deserialize of the same value in the host (the structured clone app developers know
// from postMessage) and against the platform floor (values_floor.cpp): arrays of 100,
// 1,000 and 100,000 records {id, name, tags: ['a', 'b'], score, active}, and a nested
// configuration object (objects six deep, with strings, numbers, booleans and arrays).
//
// Host to script: a script calls a host function that returns the value (a result).
// Script to host: a script passes the value to a host function (an argument).
//
// A figure is only printed for a value that arrived whole: before anything is timed, each
// shape crosses once each way and the receiver checks it (every record's fields, or the
// configuration's JSON text). A value that arrived in part is printed as "cut", one whose
// crossing threw as "error", and its goal as not met.
//
// Last, the wall time of one call that carries 100,000 records whole, as an argument and
// as a result, as the script sees it, against the 3-second wait of a call.
//
//   build/bin/kestrel-host --expose-gc bench/records_crossing.js

const {
  BenchRuntime, interleaved, timeClone, emptyCallMs, hostValues, loadBenchAddon, formatMs, report, againstClone, note,
  noteFloor, noteJsonFloor, measureJsonFloor, byJit, jitless, results,
} = require('./harness');

const recordsSource = (n) =>
  `Array.from({ length: ${n} }, (_, i) => ({ id: i, name: 'user-' + i, tags: ['a', 'b'], score: i * 0.5, ` +
  'active: i % 2 === 0 }))';

// A service's settings: every section has a few scalars, two arrays and, down to the
// fifth level, a primary subsection and an array of fallbacks (one a full section).
const configSource = `(() => {
  const section = (depth) => {
    const node = {
      name: 'section-' + depth, enabled: depth % 2 === 0, retries: depth * 3, timeout: 1.5 * depth,
      hosts: ['alpha.example.com', 'beta.example.com', 'gamma.example.com'], ports: [80, 443, 8080 + depth],
    };
    if (depth < 5) {
      node.primary = section(depth + 1);
      node.fallbacks = [section(depth + 1), { name: 'fallback-' + depth, weight: depth / 4, regions: ['eu', 'us'] }];
    }
    return node;
  };
  return { version: 3, service: 'orders', locale: 'en-GB', root: section(1) };
})()`;

// What the receiver tells of a value that arrived: "whole", or "cut (...)" saying what is
// missing. The same source runs in both engines.
const checkSource = `((key, value) => {
  const kind = (v) => (v === null ? 'null' : Array.isArray(v) ? 'an array' : typeof v);
  if (key === 'config') {
    const expected = JSON.stringify(${configSource});
    return JSON.stringify(value) === expected ? 'whole' : 'cut (arrived as ' + kind(value) + ', not equal)';
  }
  const n = Number(key.slice('records'.length));
  if (!Array.isArray(value)) return 'cut (arrived as ' + kind(value) + ')';
  let whole = 0;
  for (let i = 0; i < value.length; i++) {
    const r = value[i];
    if (r !== null && typeof r === 'object' && r.id === i && r.name === 'user-' + i && Array.isArray(r.tags) &&
        r.tags.length === 2 && r.tags[0] === 'a' && r.tags[1] === 'b' && r.score === i * 0.5 &&
        r.active === (i % 2 === 0)) {
      whole++;
    }
  }
  if (value.length === n && whole === n) return 'whole';
  return 'cut (' + value.length + ' elements, ' + whole + ' of ' + n + ' records whole)';
})`;

const errorText = (error) =>
  `error (${error && error.code !== undefined ? error.code : error && error.name}: ${error && error.message})`;

const shapes = [
  { name: '100 records', key: 'records100', source: recordsSource(100), calls: 200 },
  { name: '1,000 records', key: 'records1000', source: recordsSource(1000), calls: 20 },
  { name: '100,000 records', key: 'records100000', source: recordsSource(100000), calls: 2 },
  { name: 'nested configuration', key: 'config', source: configSource, calls: 200 },
];

// Records and nested objects against the clone: script -> host at most 1.5x (2x without
// the JIT), host -> script at most 2x (2.5x without it). The bridge at most 1.2x its
// platform floor, and at most 1.3x the engines' JSON floor (an empty call, the sender's
// JSON.stringify and the receiver's JSON.parse).
const cloneLimit = { toHost: byJit(1.5, 2), toScript: byJit(2, 2.5) };
const floorLimit = 1.2;
const jsonFloorLimit = 1.3;
// The longest a host call may take before the script stops waiting for it.
const callWaitMs = 3000;

// A figure that could not be taken, because the value did not arrive whole: printed with
// its goal, and counted as not met.
function notTimed(what, verdict, limit) {
  console.log(`goal 1 | ${what}: ${verdict}, not timed (goal <= ${limit}x: NOT met)`);
  results.push({ goal: 1, what, ratio: NaN, limit, met: false });
}

// A call the script stopped waiting for is no crossing, whatever the app received.
function settled(ms, verdict) {
  if (ms < callWaitMs) return { ms, verdict };
  return { ms, verdict: `late (the script stopped waiting after ${ms} ms; the receiver found it ${verdict})` };
}

async function run() {
  const rt = new BenchRuntime();
  const floor = loadBenchAddon('libvalues_floor_bench.so');
  // eslint-disable-next-line no-eval
  const check = (0, eval)(checkSource);
  const values = hostValues(shapes);
  let current = null;
  let taken;
  rt.register('give', () => current);
  rt.register('take', () => undefined);
  rt.register('keep', (value) => {
    taken = value;
  });
  rt.register('empty', () => 0);
  await rt.run(`globalThis.check = ${checkSource}; globalThis.errorText = ${errorText.toString()};
    globalThis.values = {}; ${shapes.map((s) => `values.${s.key} = ${s.source};`).join(' ')}
    globalThis.texts = {}; for (const key in values) texts[key] = JSON.stringify(values[key]); report(0);`);

  // One call that carries the value, timed by the script; the receiver's verdict on what
  // arrived.
  const crossOnce = {
    async toScript(shape) {
      current = values[shape.key];
      const out = await rt.run(`{
        let verdict;
        const start = Date.now();
        try {
          const value = give();
          verdict = check(${JSON.stringify(shape.key)}, value);
        } catch (error) {
          verdict = errorText(error);
        }
        report({ ms: Date.now() - start, verdict });
      }`);
      current = null;
      return settled(out.ms, out.verdict);
    },
    async toHost(shape) {
      taken = undefined;
      const out = await rt.run(`{
        let failure = '';
        const start = Date.now();
        try {
          keep(values.${shape.key});
        } catch (error) {
          failure = errorText(error);
        }
        report({ ms: Date.now() - start, failure });
      }`);
      const verdict = out.failure !== '' ? out.failure : check(shape.key, taken);
      taken = undefined;
      return settled(out.ms, verdict);
    },
  };

  const timedLoop = (body, n) => rt.timePerRun(body, n, 'const v = values;');
  const emptyMs = await emptyCallMs(timedLoop);

  for (const shape of shapes) {
    const value = values[shape.key];
    const toScript = await crossOnce.toScript(shape);
    const toHost = await crossOnce.toHost(shape);
    const whole = { toScript: toScript.verdict === 'whole', toHost: toHost.verdict === 'whole' };
    const json = JSON.stringify(value);
    const fastest = (made) => Math.min(made.pieces, made.json, made.numbers);
    const measurements = [
      async () => timeClone(value, shape.calls),
      async () => {
        if (!whole.toScript) return NaN;
        current = value;
        const ms = await timedLoop('give()', shape.calls);
        current = null;
        return ms;
      },
      async () => (whole.toHost ? timedLoop(`take(v.${shape.key})`, shape.calls) : NaN),
      async () => floor.hostRead(value, shape.calls),
      async () => fastest(floor.scriptMake(value, json, shape.calls)),
      async () => floor.scriptRead(shape.source, shape.calls),
      async () => fastest(floor.hostMake(value, json, shape.calls)),
      ...measureJsonFloor(rt, shape.key, value, shape.calls),
    ];
    for (const warmUp of measurements.slice(0, 3)) await warmUp();
    const [cloneMs, toScriptMs, toHostMs, hostReadMs, scriptMakeMs, scriptReadMs, hostMakeMs, scriptStringifyMs,
      hostParseMs, hostStringifyMs, scriptParseMs] = await interleaved(3, measurements, { collected: true });
    const against = againstClone(cloneMs);
    const directions = [
      ['host -> script', whole.toScript, toScript.verdict, toScriptMs, hostReadMs, 'host read', scriptMakeMs,
        'script make', cloneLimit.toScript,
        { stringifyName: 'host stringify', stringifyMs: hostStringifyMs, parseName: 'script parse', parseMs: scriptParseMs }],
      ['script -> host', whole.toHost, toHost.verdict, toHostMs, scriptReadMs, 'script read', hostMakeMs,
        'host make', cloneLimit.toHost,
        { stringifyName: 'script stringify', stringifyMs: scriptStringifyMs, parseName: 'host parse', parseMs: hostParseMs }],
    ];
    for (const [direction, arrived, verdict, bridgeMs, readMs, readName, makeMs, makeName, limit, json] of directions) {
      const what = `${shape.name}, ${direction}`;
      if (arrived) {
        report(1, what, `${formatMs(bridgeMs)}; ${against}`, bridgeMs / cloneMs, limit);
      } else {
        notTimed(what, verdict, limit);
      }
      const jsonFloorMs = noteJsonFloor(1, what, { emptyMs, cloneMs, ...json });
      if (arrived) {
        report(1, `${what}, bridge against the engines' JSON floor`,
          `${formatMs(bridgeMs)}; JSON floor ${formatMs(jsonFloorMs)}`, bridgeMs / jsonFloorMs, jsonFloorLimit);
      } else {
        notTimed(`${what}, bridge against the engines' JSON floor`, verdict, jsonFloorLimit);
      }
      const floorMs = noteFloor(1, what, { emptyMs, readName, readMs, makeName, makeMs, cloneMs });
      if (arrived) {
        report(1, `${what}, bridge against the platform floor`, `${formatMs(bridgeMs)}; floor ${formatMs(floorMs)}`,
          bridgeMs / floorMs, floorLimit);
      } else {
        notTimed(`${what}, bridge against the platform floor`, verdict, floorLimit);
      }
    }
  }
  note(1, `a call that carries nothing: ${formatMs(emptyMs)} (included in every figure above)`);

  // 100,000 records in one call each way, three times; the median wall time of the calls
  // that arrived whole, or what arrived instead.
  const large = shapes.find((shape) => shape.key === 'records100000');
  const wholeCalls = [
    ['as a result, host -> script', crossOnce.toScript],
    ['as an argument, script -> host', crossOnce.toHost],
  ];
  for (const [how, cross] of wholeCalls) {
    const tries = [];
    for (let i = 0; i < 3; i++) {
      if (typeof global.gc === 'function') global.gc();
      tries.push(await cross(large));
    }
    const failed = tries.find((t) => t.verdict !== 'whole');
    const what = `${large.name} in one call, ${how}${jitless ? ' [jitless]' : ''}`;
    if (failed) {
      console.log(`goal 1 | ${what}: ${failed.verdict} after ${failed.ms} ms, not timed ` +
        `(goal: whole within the ${callWaitMs} ms wait: NOT met)`);
      results.push({ goal: 1, what, ratio: NaN, met: false });
      continue;
    }
    const ms = tries.map((t) => t.ms).sort((a, b) => a - b)[1];
    const met = ms <= callWaitMs;
    console.log(`goal 1 | ${what}: whole, ${ms} ms (${tries.map((t) => t.ms).join(', ')}) ` +
      `(goal: whole within the ${callWaitMs} ms wait: ${met ? 'met' : 'NOT met'})`);
    results.push({ goal: 1, what, ratio: ms / callWaitMs, limit: 1, met });
  }
  rt.destroy();
  floor.endVm();
}

module.exports = { run, recordsSource, configSource };

if (require.main === module) {
  run().then(() => {
    const missed = results.filter((r) => r.met === false);
    console.log(missed.length === 0 ? 'all goals of this section met' : `not met: ${missed.map((r) => r.what).join('; ')}`);
  }).catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
