'use strict';
// Differential: a plain object or array that a script hands to the app crosses as JSON
// text (the script engine's JSON.stringify, under a check, and the app's JSON.parse);
// everything else crosses piece by piece. Every way must give the same value. A third of
// the values are plain but for one near miss of a clause of "plain" (helpers/
// differential_values.js), each met by the default run in both directions. The suite
// runs the same seeded cases in three kestrel-host processes: one as the product runs
// here (Proxies told apart), one with KESTREL_VALUE_PATH=written (each value written as
// it is checked, as where the platform cannot tell a Proxy) and one with
// KESTREL_VALUE_PATH=general (every value read and made piece by piece: no JSON text
// either way, so that what the app hands to a script, which the script engine makes from
// JSON text where it is plain, is compared too); the switch is read when the module
// loads and no app reaches it. It compares what arrived, case by case: kinds,
// -0, holes, prototypes, attributes, identity, key order, errors, and how often the
// value's getters and toJSON ran. Every place a value crosses takes part, both ways: a
// call's arguments, what evaluate completes with, a result, an app promise's value, a
// script function's arguments.
// KESTREL_PROPERTY_SEED and KESTREL_PROPERTY_RUNS choose another seed or more cases.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { nearMisses, makeValue, describeValue } = require('./helpers/differential_values');

const firstSeed = Number(process.env.KESTREL_PROPERTY_SEED || 20261217);
const runs = Number(process.env.KESTREL_PROPERTY_RUNS || 120);
const defaultRun = !process.env.KESTREL_PROPERTY_SEED && !process.env.KESTREL_PROPERTY_RUNS;
const missNames = Object.keys(nearMisses(() => 0, () => false, () => 'k')).sort();

// The near misses the values of one direction held, by name (makeValue counts the one a
// value holds in its counts).
function reachedFrom(reached, counts) {
  for (const key of Object.keys(counts)) {
    if (key.startsWith('near miss: ')) reached.add(key.slice('near miss: '.length));
  }
}
const maxDepth = 512;

// What the script changes in its own engine right before it sends a value, and puts
// back right after.
const pollutions = ['none', 'toJSON on Object.prototype', 'toJSON on Array.prototype',
  'enumerable property on Object.prototype', 'value on Object.prototype', 'element on Array.prototype',
  'replaced builtins'];

// ---- one process: runs every case and prints one line per case ----------------------
async function runCases() {
  const { loadModule } = require('./helpers/kestrel');
  const { ScriptRuntime } = require('./helpers/runtime');
  // Counts the app's JSON.parse calls; the module takes this one when it loads.
  const parses = { count: 0 };
  const parse = JSON.parse;
  JSON.parse = function countedParse(text, reviver) {
    parses.count++;
    return parse(text, reviver);
  };
  const kestrel = loadModule('kestrel');
  const r = new ScriptRuntime(kestrel);
  const out = [];
  const describe = (v) => JSON.stringify(describeValue(v));

  r.run(`${nearMisses.toString()}\n${makeValue.toString()}\n${describeValue.toString()}\n${pollute.toString()}\n` +
    `globalThis.makeValue = makeValue; globalThis.describeValue = describeValue; globalThis.pollute = pollute;`);

  // Which route a plain value took: the JSON route hands the app text for its JSON.parse
  // (taken when the module loaded), where the piece-by-piece route makes a value this
  // small property by property. And whether a Proxy answered the check: the JSON route
  // asks a Proxy for its properties' descriptors where Proxies cannot be told apart.
  kestrel.registerFunction(r.id, 'route', () => undefined);
  const parsesBefore = parses.count;
  await r.eval('route({ a: 1 }); report(0);');
  const route = parses.count > parsesBefore ? 'json' : 'pieces';
  const proxy = await r.eval(`{ let asked = false;
    route(new Proxy({ a: 1 }, { getOwnPropertyDescriptor(t, k) { asked = true; return Reflect.getOwnPropertyDescriptor(t, k); } }));
    report(asked ? 'asked' : 'not asked'); }`);
  out.push(`route ${route}, a Proxy ${proxy}`);

  // Script → app: a call's arguments.
  const toApp = new Set();
  const toScript = new Set();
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
      reachedFrom(toApp, JSON.parse(sent).counts);
    }
  }

  // Script → app: what evaluate completes with (no pollution: it would have to be put
  // back after the value crossed, when the script is over).
  for (let i = 0; i < runs; i++) {
    const seed = firstSeed + i;
    let completion;
    try {
      completion = describe(await kestrel.evaluate(r.id,
        `{ globalThis.lastCounts = {}; makeValue(${seed}, lastCounts, ${maxDepth}); }`));
    } catch (e) {
      completion = [String(e.code), String(e.message)].join(' ');
    }
    const ran = await r.eval('report(JSON.stringify(lastCounts));');
    out.push(`evaluate ${seed} ${ran} ${completion}`);
    reachedFrom(toApp, JSON.parse(ran));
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
    reachedFrom(toScript, counts);
  }
  out.push(`near misses script to app ${JSON.stringify([...toApp].sort())}`);
  out.push(`near misses app to script ${JSON.stringify([...toScript].sort())}`);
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
    case 'value on Object.prototype':
      // Not enumerable, so the value stays plain; a property descriptor without a value
      // of its own (an accessor's) then inherits one.
      replace(Object.prototype, 'value', 'from Object.prototype');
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
      replace(Set.prototype, 'clear', hostile);
      replace(Map.prototype, 'get', hostile);
      replace(Map.prototype, 'set', hostile);
      replace(Array, 'isArray', hostile);
      replace(Array.prototype, 'push', hostile);
      replace(Array.prototype, Symbol.iterator, hostile);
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
    // As the product runs (Proxies told apart here), as it runs where the platform cannot
    // tell a Proxy (each value written as it is checked), and piece by piece.
    const told = run('json');
    const written = run('written');
    const pieces = run('general');
    assert.equal(told[0], 'route json, a Proxy not asked', 'a plain value took the JSON route, a Proxy did not');
    assert.equal(written[0], 'route json, a Proxy asked', 'KESTREL_VALUE_PATH=written checks Proxies too');
    assert.equal(pieces[0], 'route pieces, a Proxy not asked', 'KESTREL_VALUE_PATH=general reads every value piece by piece');
    // Each near miss of "plain" sat in a value plain otherwise, in both directions.
    if (defaultRun) {
      for (const direction of ['script to app', 'app to script']) {
        const line = pieces.find((l) => l.startsWith(`near misses ${direction} `));
        assert.deepEqual(JSON.parse(line.slice(`near misses ${direction} `.length)), missNames,
          `the default run meets every near miss, ${direction}`);
      }
    }
    for (const [way, lines] of [['json', told], ['written', written]]) {
      assert.equal(lines.length, pieces.length);
      for (let i = 1; i < lines.length; i++) {
        // The line names the place, the pollution and the seed that reproduce a difference.
        assert.equal(lines[i], pieces[i], `the ${way} way differs`);
      }
    }
  });
}
