'use strict';
// Differential: a plain object or array that a script hands to the app crosses as JSON
// text (the script engine's JSON.stringify, under a check, and the app's JSON.parse);
// everything else crosses piece by piece. Both ways must give the same value. The suite
// runs the same seeded cases in two kestrel-host processes, one as the product runs and
// one with KESTREL_VALUE_PATH=general (every value piece by piece, a switch read when
// the module loads that no app reaches), and compares what arrived, case by case: kinds,
// -0, holes, prototypes, attributes, identity, key order, errors, and how often the
// value's getters and toJSON ran. Every place a value crosses takes part, both ways: a
// call's arguments, a result, an app promise's value, a script function's arguments.
// KESTREL_PROPERTY_SEED and KESTREL_PROPERTY_RUNS choose another seed or more cases.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { makeValue, describeValue } = require('./helpers/differential_values');

const firstSeed = Number(process.env.KESTREL_PROPERTY_SEED || 20261217);
const runs = Number(process.env.KESTREL_PROPERTY_RUNS || 120);
const maxDepth = 512;

// What the script changes in its own engine right before it sends a value, and puts
// back right after.
const pollutions = ['none', 'toJSON on Object.prototype', 'toJSON on Array.prototype',
  'enumerable property on Object.prototype', 'element on Array.prototype', 'replaced builtins'];

// ---- one process: runs every case and prints one line per case ----------------------
async function runCases() {
  const { loadModule } = require('./helpers/kestrel');
  const { ScriptRuntime } = require('./helpers/runtime');
  const kestrel = loadModule('kestrel');
  const r = new ScriptRuntime(kestrel);
  const out = [];
  const describe = (v) => JSON.stringify(describeValue(v));

  r.run(`${makeValue.toString()}\n${describeValue.toString()}\n${pollute.toString()}\n` +
    `globalThis.makeValue = makeValue; globalThis.describeValue = describeValue; globalThis.pollute = pollute;`);

  // Which route a plain value took: the JSON route asks a Proxy for its properties'
  // descriptors, the piece-by-piece route only for its keys and values.
  kestrel.registerFunction(r.id, 'route', () => undefined);
  out.push(`route ${await r.eval(`{ let asked = false;
    route(new Proxy({ a: 1 }, { getOwnPropertyDescriptor(t, k) { asked = true; return Reflect.getOwnPropertyDescriptor(t, k); } }));
    report(asked ? 'json' : 'pieces'); }`)}`);

  // Script → app: a call's arguments.
  let arrived = [];
  kestrel.registerFunction(r.id, 'take', (...args) => { arrived = args.map(describe); });
  for (const pollution of pollutions) {
    for (let i = 0; i < runs; i++) {
      const seed = firstSeed + i;
      const sent = await r.eval(`{ const counts = {}; const v = makeValue(${seed}, counts, ${maxDepth});
        const other = makeValue(${seed + 7919}, counts, ${maxDepth});
        const undo = pollute(${JSON.stringify(pollution)}, counts); let error = null;
        try { take(v, other); } catch (e) { error = [String(e.code), String(e.message)]; } finally { undo(); }
        report(JSON.stringify({ counts, error })); }`);
      out.push(`argument ${pollution} ${seed} ${sent} ${arrived.join(' ')}`);
      arrived = [];
    }
  }

  // App → script: a result, an app promise's value, a script function's arguments.
  let counts = {};
  kestrel.registerFunction(r.id, 'give', (seed) => makeValue(seed, counts, maxDepth));
  kestrel.registerFunction(r.id, 'giveLater', (seed) => Promise.resolve(makeValue(seed, counts, maxDepth)));
  let receiver;
  kestrel.registerFunction(r.id, 'hand', (fn) => { receiver = fn; });
  r.run(`hand(function (v) { report(JSON.stringify(describeValue(v))); });`);
  await r.reported(r.reports.length);
  for (let i = 0; i < runs; i++) {
    const seed = firstSeed + i;
    counts = {};
    const result = await r.eval(`{ let d; try { d = JSON.stringify(describeValue(give(${seed}))); }
      catch (e) { d = [String(e.code), String(e.message)].join(' '); } report(d); }`);
    const later = await r.eval(`giveLater(${seed}).then((v) => report(JSON.stringify(describeValue(v))),
      (e) => report([String(e.code), String(e.message)].join(' ')));`);
    const before = r.reports.length;
    let argument;
    try {
      receiver(makeValue(seed, counts, maxDepth));
      await r.reported(before + 1);
      argument = r.reports[before];
    } catch (e) {
      argument = [String(e.code), String(e.message)].join(' ');
    }
    out.push(`result ${seed} ${result} ${later} ${argument} ${JSON.stringify(counts)}`);
  }
  r.destroy();
  process.stdout.write(`${out.join('\n')}\n`);
}

// Runs in the script engine: changes one thing of the engine's builtins, and returns
// what puts it back. Written with syntax alone, as what it replaces may be in use.
function pollute(kind, counts) {
  const undo = [];
  const getDescriptor = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const replace = (object, key, value, enumerable) => {
    const old = getDescriptor(object, key);
    define(object, key, { value, writable: true, enumerable: !!enumerable, configurable: true });
    undo[undo.length] = () => { if (old) define(object, key, old); else delete object[key]; };
  };
  const hostile = function () { counts.hostile = (counts.hostile || 0) + 1; throw new Error('replaced'); };
  switch (kind) {
    case 'toJSON on Object.prototype':
      replace(Object.prototype, 'toJSON', function () { counts.protoToJSON = (counts.protoToJSON || 0) + 1; return 'o'; });
      break;
    case 'toJSON on Array.prototype':
      replace(Array.prototype, 'toJSON', function () { counts.arrayToJSON = (counts.arrayToJSON || 0) + 1; return 'a'; });
      break;
    case 'enumerable property on Object.prototype':
      replace(Object.prototype, 'inherited', 'from Object.prototype', true);
      break;
    case 'element on Array.prototype':
      replace(Array.prototype, '1', 'from Array.prototype', true);
      break;
    case 'replaced builtins':
      replace(globalThis, 'JSON', { stringify: hostile, parse: hostile });
      replace(Object, 'keys', hostile);
      replace(Object, 'getOwnPropertyNames', hostile);
      replace(Object, 'getOwnPropertyDescriptor', hostile);
      replace(Object, 'getPrototypeOf', hostile);
      replace(globalThis, 'Map', hostile);
      replace(globalThis, 'Set', hostile);
      replace(Set.prototype, 'add', hostile);
      replace(Set.prototype, 'has', hostile);
      replace(Array, 'isArray', hostile);
      replace(Array.prototype, 'push', hostile);
      replace(Array.prototype, 'map', hostile);
      replace(Array.prototype, 'forEach', hostile);
      replace(Function.prototype, 'call', hostile);
      replace(Function.prototype, 'bind', hostile);
      break;
    default:
      break;
  }
  return () => { for (let i = undo.length - 1; i >= 0; i--) undo[i](); };
}

if (process.env.KESTREL_DIFFERENTIAL_CHILD) {
  runCases().catch((e) => { process.stderr.write(`${e.stack}\n`); process.exit(1); });
} else {
  // Both processes run the same cases; each logs into a file of its own.
  const run = (path) => {
    const logFile = process.env.KESTREL_LOG_FILE ? `${process.env.KESTREL_LOG_FILE}.${path}` : undefined;
    const env = { ...process.env, KESTREL_DIFFERENTIAL_CHILD: '1', KESTREL_VALUE_PATH: path };
    if (logFile) env.KESTREL_LOG_FILE = logFile;
    const child = spawnSync(process.execPath, [...process.execArgv, __filename],
      { env, encoding: 'utf8', maxBuffer: 1 << 30 });
    assert.equal(child.status, 0, `the ${path} run failed:\n${child.stderr}`);
    return child.stdout.split('\n').filter((l) => l.length > 0);
  };

  test(`plain values cross as JSON text exactly as they cross piece by piece (seeds ${firstSeed}..${firstSeed + runs - 1})`, () => {
    const json = run('json');
    const pieces = run('general');
    assert.equal(json[0], 'route json', 'a plain value took the JSON route');
    assert.equal(pieces[0], 'route pieces', 'KESTREL_VALUE_PATH=general reads every value piece by piece');
    assert.equal(json.length, pieces.length);
    for (let i = 1; i < json.length; i++) {
      // The line names the place, the pollution and the seed that reproduce a difference.
      assert.equal(json[i], pieces[i]);
    }
  });
}
