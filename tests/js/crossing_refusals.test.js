'use strict';
// Hostile values, each sent both ways through every place a value crosses (the
// argument and the result of an app function, what evaluate resolves with, an app
// promise's value, the argument of a script function), in a child host of its own, where a crossing that exhausts the
// receiver would end the process. None may: each either crosses whole or is refused
// with its code, and the sender learns it (the script's call throws, its promise is
// rejected, the app's call throws). How long a refusal takes is measured in the bench
// (bench/refusal_bench.js), not here.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadModule } = require('./helpers/kestrel');

const sanitized = loadModule('leak_probe').sanitized;
const child = path.join(__dirname, 'helpers', 'crossing_child.js');
const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-crossing-'));
test.after(() => fs.rmSync(logDir, { recursive: true, force: true }));

const MiB = 1 << 20;
const tooLarge = (what) => ({ code: 'VALUE_TOO_LARGE', message: `value too large to cross whole: ${what}` });
const notCloneable = (what) => ({ code: 'VALUE_NOT_CLONEABLE', message: what });
const units = (limit) => tooLarge(`more than ${limit} units (a value 1, an object or array 4)`);

const smallScale = { flags: ['--max-old-space-size=64'], env: { KESTREL_VALUE_STRING_LIMIT: String(16 * MiB) } };

const scriptToApp = ['app function argument', 'evaluate result'];
const appToScript = ['app function result', 'app promise value', 'script function argument'];
const bothWays = [...scriptToApp, ...appToScript];

// What each place comes to when the value is refused with refusal, or crosses and the
// receiver's check of it says summary.
function refusedAt(place, { code, message }) {
  switch (place) {
    case 'app function argument': return { outcome: ['threw', code, `argument 1: ${message}`], received: [] };
    case 'app function result': return { outcome: ['threw', code, message] };
    case 'evaluate result':
    case 'app promise value': return { outcome: ['rejected', code, message] };
    default: return { outcome: ['threw', code, `argument 1: ${message}`], received: [] };
  }
}
function crossedAt(place, summary) {
  switch (place) {
    case 'app function argument': return { outcome: ['ok', 'taken'], received: [summary] };
    case 'app function result':
    case 'evaluate result':
    case 'app promise value': return { outcome: ['ok', summary] };
    default: return { outcome: ['ok', null], received: [['called', summary]] };
  }
}

// A value whose pieces are all shared or cyclic, with an array behind a Proxy: what
// arrives tells whether identities and the array survived.
const linked = `() => {
  const shared = { n: 1 };
  const v = { a: shared, b: shared, list: new Proxy([1, 2], {}) };
  v.self = v;
  return v;
}`;
const linkedCheck = '(v) => [v.self === v, v.a === v.b, v.a.n, Array.isArray(v.list) ? v.list.join() : typeof v.list]';
const breakBuiltins = `
  Map.prototype.get = function () { return 1; };
  Map.prototype.set = function () { return this; };
  globalThis.Map = undefined;
  Array.isArray = () => false;
  globalThis.Array = function NotArray() {};
`;

// [what, case for the child, what each place comes to, when to skip]
const cases = [
  // At an eighth of the real scale (a string limit of 16 MiB instead of 128, a heap of
  // 64 MB instead of 448 MB), so that the copies within the limit stay well inside the
  // 3-second wait of a call on a busy machine: twelve 8 MiB strings are 96 MiB, more
  // than the heap.
  ['one 8 MiB string, 12 times in an array (string limit 16 MiB, heap 64 MB)', {
    make: `() => Array(12).fill('k'.repeat(${8 * MiB}))`,
    check: '(v) => v.length',
    places: bothWays,
    ...smallScale,
  }, (place) => refusedAt(place, tooLarge(`more than ${16 * MiB} bytes of strings`))],
  ['one 8 MiB property name, in 12 objects (string limit 16 MiB, heap 64 MB)', {
    make: `() => { const k = 'k'.repeat(${8 * MiB}); return Array.from({ length: 12 }, () => ({ [k]: 1 })); }`,
    check: '(v) => v.length',
    places: bothWays,
    ...smallScale,
  }, (place) => refusedAt(place, tooLarge(`more than ${16 * MiB} bytes of strings`))],
  ['one 8 MiB string twice, at the limit, crosses (string limit 16 MiB, heap 64 MB)', {
    make: `() => { const s = 'k'.repeat(${8 * MiB}); return [s, s]; }`,
    check: '(v) => [v.length, v[0].length, v[1].length, v[0].slice(-2)]',
    places: bothWays,
    ...smallScale,
  }, (place) => crossedAt(place, [2, 8 * MiB, 8 * MiB, 'kk'])],
  // The string is made flat before the cap, so that reading it takes no memory of the
  // engine's: only the crossing's copy of it is left to fail.
  ['a 64 MiB string whose copy finds no memory (address space capped)', {
    make: `() => { const s = 'k'.repeat(${64 * MiB}); %FlattenString(s); return [s]; }`,
    check: '(v) => v.length',
    places: bothWays,
    flags: ['--allow-natives-syntax'],
    // One malloc arena: a thread's first allocation then takes no new arena's address
    // space while the cap is on.
    env: { MALLOC_ARENA_MAX: '1' },
    capAddressSpace: 32 * MiB,
  }, (place) => refusedAt(place, tooLarge('no memory for a copy of the value')),
  sanitized && 'the sanitizers reserve more address space than a cap leaves, and abort on a failed allocation'],
  ['a Proxy of an array whose length claims 2^32 - 1 elements', {
    make: `() => new Proxy([], {
      get: (t, k) => (k === 'length' ? 2 ** 32 - 1 : /^[0-9]+$/.test(String(k)) ? 1 : Reflect.get(t, k)),
    })`,
    check: '(v) => v.length',
    places: bothWays,
  }, (place) => refusedAt(place, units(2 ** 24))],
  ['a Proxy whose ownKeys lists more keys than the budget (budget 4096)', {
    make: `() => {
      const keys = Array.from({ length: 10000 }, (_, i) => 'k' + i);
      return new Proxy({}, {
        ownKeys: () => keys,
        getOwnPropertyDescriptor: () => ({ value: 1, writable: true, enumerable: true, configurable: true }),
        get: () => 1,
      });
    }`,
    check: '(v) => Object.keys(v).length',
    places: bothWays,
    env: { KESTREL_VALUE_COST_LIMIT: '4096' },
  }, (place) => refusedAt(place, units(4096))],
  ['a cyclic, shared value after the app broke its Map, Array and Array.isArray', {
    make: linked, check: linkedCheck, places: appToScript, prepareApp: breakBuiltins,
  }, (place) => crossedAt(place, [true, true, 1, '1,2'])],
  ['a cyclic, shared value after the script broke its Map and Array', {
    make: linked, check: linkedCheck, places: scriptToApp, prepareScript: breakBuiltins,
  }, (place) => crossedAt(place, [true, true, 1, '1,2'])],
  ['a view past the end of its shrunk resizable buffer', {
    make: '() => { const b = new ArrayBuffer(8, { maxByteLength: 16 }); const v = new Uint8Array(b, 4, 4); b.resize(2); return [v]; }',
    check: '(v) => v.length',
    places: bothWays,
    flags: ['--harmony-rab-gsab'],
  }, (place) => refusedAt(place, notCloneable("a view out of its buffer's bounds cannot cross"))],
  ['a view whose shrunk resizable buffer ends inside it', {
    make: '() => { const b = new ArrayBuffer(8, { maxByteLength: 16 }); const v = new Uint16Array(b, 0, 4); b.resize(4); return [v]; }',
    check: '(v) => v.length',
    places: bothWays,
    flags: ['--harmony-rab-gsab'],
  }, (place) => refusedAt(place, notCloneable("a view out of its buffer's bounds cannot cross"))],
  ['a DataView whose shrunk resizable buffer ends inside it', {
    make: '() => { const b = new ArrayBuffer(8, { maxByteLength: 16 }); const v = new DataView(b, 2, 6); b.resize(4); return { v }; }',
    check: '(v) => Object.keys(v).length',
    places: bothWays,
    flags: ['--harmony-rab-gsab'],
  }, (place) => refusedAt(place, notCloneable("a view out of its buffer's bounds cannot cross"))],
  ['views on a detached buffer', {
    make: '() => { const b = new ArrayBuffer(8); const v = [new Uint8Array(b, 2), new DataView(b)]; %ArrayBufferDetach(b); return v; }',
    check: '(v) => v.length',
    places: bothWays,
    flags: ['--allow-natives-syntax'],
  }, (place) => refusedAt(place, notCloneable('a view on a detached buffer cannot cross'))],
  ['an empty view on an empty buffer still crosses', {
    make: '() => [new Uint8Array(0), new DataView(new ArrayBuffer(0))]',
    check: '(v) => v.map((x) => [x.constructor.name, x.byteLength])',
    places: bothWays,
  }, (place) => crossedAt(place, [['Uint8Array', 0], ['DataView', 0]])],
];

let childCount = 0;
function runChild(spec) {
  const { flags = [], env = {}, ...rest } = spec;
  const result = spawnSync(process.execPath, [...flags, child], {
    env: {
      ...process.env,
      ...env,
      KESTREL_CROSSING_CASE: JSON.stringify(rest),
      KESTREL_LOG_FILE: path.join(logDir, `child-${++childCount}.log`),
    },
    encoding: 'utf8',
    timeout: 300000,
    maxBuffer: 16 * MiB,
  });
  assert.ifError(result.error);
  return result;
}

for (const [what, spec, expected, skip] of cases) {
  const way = spec.places === bothWays ? 'both ways' : spec.places === scriptToApp ? 'script to app' : 'app to script';
  test(`${what}: ${way}, every place`,
    { skip }, () => {
      const result = runChild(spec);
      const lines = result.stdout.split('\n').filter((l) => l.startsWith('PLACE '));
      const seen = lines.map((l) => JSON.parse(l.slice('PLACE '.length)));
      assert.equal(result.signal, null, `ended by ${result.signal}; stdout:\n${result.stdout}\nstderr:\n${result.stderr.slice(-4000)}`);
      assert.equal(result.status, 0, `exit status ${result.status}; stdout:\n${result.stdout}\nstderr:\n${result.stderr.slice(-4000)}`);
      assert.deepEqual(seen.map((s) => s.place), spec.places);
      for (const { place, ...got } of seen) {
        assert.deepEqual(got, expected(place), `${what}, ${place}`);
      }
    });
}
