'use strict';
// The check that tells a plain value (kestrel/values/plain_json_check.js), run under plain
// Node, without the library: what it passes and what text it makes, case by case, as the
// library runs it where the platform tells a Proxy (told: the engine's JSON.stringify
// writes the text) and where it cannot (written: the check writes the text itself). What
// only the platform can tell (is this a Proxy, a buffer, a view) is given to it, as the
// library gives it its native isExotic. Each case runs in a context of its own (its own
// Object.prototype, as each runtime has), and counts every piece of the value's code that
// ran (getters, toJSON, valueOf, traps): none may run, whatever the check answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { types } = require('node:util');

const source = fs.readFileSync(path.join(__dirname, '..', '..', 'kestrel', 'values', 'plain_json_check.js'), 'utf8');
const containerCost = 3;
const minNumbersApart = 128;
const limits = { depth: 16, units: 10000, chars: 100000, text: 1000000 };

const binary = (v) => types.isArrayBuffer(v) || types.isTypedArray(v) || types.isDataView(v);
// The platform's answers, as libkestrel's isExotic gives them.
const platforms = {
  told: { told: true, isExotic: (v) => types.isProxy(v) || binary(v) },
  written: { told: false, isExotic: binary },
};

// Runs before: what a script did to its engine before it sent the value (the writer is
// made first, as a runtime makes it before any script ran). value: the value sent, where
// ran(name) counts code of the value's that ran. told and written: the text expected
// from each way, or undefined for a value the check refuses (then read piece by piece).
// A string 'json' stands for JSON.stringify of the value, in its context, before it is
// sent.
const cases = [
  // Plain values.
  { name: 'an object of scalars', value: '({ a: 1, b: "x", c: true, d: null, e: 1.5 })', told: 'json', written: 'json' },
  { name: 'nested objects and arrays', value: '({ list: [{ id: 1, tags: ["a"] }, { id: 2, tags: [] }], n: {} })', told: 'json', written: 'json' },
  { name: 'strings JSON escapes', value: '({ "k\\"ey": "a\\u2028\\n\\"\\ud800" })', told: 'json', written: 'json' },
  { name: 'a __proto__ key of its own', value: 'JSON.parse(\'{"__proto__": 1, "a": [2]}\')', told: 'json', written: 'json' },
  { name: 'an own toJSON of an object that is not a function (written as a property)', value: '({ toJSON: "text" })', told: 'json', written: 'json' },
  { name: 'an array of 127 numbers', value: 'Array.from({ length: 127 }, (_, i) => i)', told: 'json', written: 'json' },
  { name: 'an array of 128 strings', value: 'Array.from({ length: 128 }, String)', told: 'json', written: 'json' },

  // An array's own properties other than its elements: left alone, none read, none copied;
  // an own toJSON of any kind refuses it.
  { name: 'an array with an own toJSON', value: 'Object.assign([1, 2], { toJSON() { ran("toJSON"); return "x"; } })' },
  { name: 'an array with an own toJSON that is not a function', value: 'Object.assign([1, 2], { toJSON: 5 })' },
  { name: 'an array with an own toJSON getter', value: 'Object.defineProperty([1, 2], "toJSON", { get() { ran("get toJSON"); } })' },
  { name: 'an array with a hidden own toJSON', value: 'Object.defineProperty([1, 2], "toJSON", { value() { ran("toJSON"); return "x"; } })' },
  { name: 'an array inside an object, with an own toJSON', value: '({ list: Object.assign([1], { toJSON() { ran("toJSON"); return "x"; } }) })' },
  { name: 'an array with an extra key', value: 'Object.assign([1, 2], { extra: "e" })', told: '[1,2]', written: '[1,2]' },
  { name: 'an array with a getter at a name', value: 'Object.defineProperty([1, 2], "named", { get() { ran("get named"); return 3; }, enumerable: true })', told: '[1,2]', written: '[1,2]' },
  { name: 'an array with a hidden extra key', value: 'Object.defineProperty([1], "hidden", { value: 1 })', told: '[1]', written: '[1]' },
  { name: 'an array with a key past the last index', value: 'Object.assign([1], { 4294967295: "not an index" })', told: '[1]', written: '[1]' },

  // toJSON on the prototypes, as a script may put it there.
  { name: 'toJSON on Object.prototype', before: 'Object.prototype.toJSON = function () { ran("toJSON"); return "o"; };', value: '({ a: 1 })' },
  { name: 'toJSON on Array.prototype', before: 'Array.prototype.toJSON = function () { ran("toJSON"); return "a"; };', value: '[1]' },
  { name: 'a hidden toJSON getter on Object.prototype', before: 'Object.defineProperty(Object.prototype, "toJSON", { get() { ran("get toJSON"); } });', value: '[[]]' },
  { name: 'Array.prototype on another prototype', before: 'Object.setPrototypeOf(Array.prototype, { toJSON() { ran("toJSON"); return "p"; } });', value: '[1]' },
  { name: 'an enumerable property on Object.prototype', before: 'Object.prototype.inherited = 1;', value: '({ a: 1 })' },

  // Accessors at indices and names, holes, numbers JSON cannot carry.
  { name: 'a getter element', value: 'Object.defineProperty([1, 2], 1, { get() { ran("get 1"); return 2; }, enumerable: true })' },
  { name: 'a getter property', value: '({ get a() { ran("get a"); return 1; } })' },
  { name: 'a setter property', value: '({ set a(v) { ran("set a"); } })' },
  { name: 'a hole', value: '[1, , 3]' },
  { name: 'a hole at 0 of a long array, with a getter there on Array.prototype', before: 'Object.defineProperty(Array.prototype, 0, { get() { ran("get 0"); return 1; }, configurable: true });', value: 'Object.assign(new Array(200), { 1: 1 })' },
  { name: '-0', value: '[-0]' },
  { name: 'NaN', value: '({ n: NaN })' },
  { name: 'Infinity', value: '[Infinity]' },
  { name: 'undefined', value: '({ u: undefined })' },
  { name: 'a function', value: '[function f() { ran("f"); }]' },
  { name: 'a hidden element', value: 'Object.defineProperty([1, 2], 0, { value: 1, enumerable: false })' },
  { name: 'an array of 128 numbers (crosses as their bytes)', value: 'Array.from({ length: 128 }, (_, i) => i)' },

  // Symbol and hidden keys.
  { name: 'a symbol key, left alone', value: '({ a: 1, [Symbol("s")]: 2 })', told: '{"a":1}', written: '{"a":1}' },
  { name: 'a symbol-keyed getter, left alone', value: 'Object.defineProperty({ a: 1 }, Symbol("s"), { get() { ran("get symbol"); }, enumerable: true })', told: '{"a":1}', written: '{"a":1}' },
  { name: 'an own Symbol.toStringTag getter', value: '({ get [Symbol.toStringTag]() { ran("get tag"); return "T"; } })', written: '{}' },
  { name: 'a Symbol.toStringTag getter on Object.prototype', before: 'Object.defineProperty(Object.prototype, Symbol.toStringTag, { get() { ran("get tag"); return "T"; } });', value: '({})' },
  { name: 'a hidden property', value: 'Object.defineProperty({ a: 1 }, "b", { value: 2 })' },

  // Prototypes and kinds other than a plain object's.
  { name: 'a class instance', value: 'new (class Point { constructor() { this.x = 1; } })()' },
  { name: 'an array subclass', value: 'new (class List extends Array {})(1, 2)' },
  { name: 'a null prototype', value: 'Object.assign(Object.create(null), { a: 1 })' },
  { name: 'an array on Object.prototype', value: 'Object.setPrototypeOf([1], Object.prototype)' },
  { name: 'an object on Array.prototype', value: 'Object.create(Array.prototype)' },
  { name: 'a Number object on Object.prototype', before: 'Object.prototype.valueOf = function () { ran("valueOf"); return 7; };', value: '({ n: Object.setPrototypeOf(new Number(5), Object.prototype) })', written: '{"n":{}}' },
  { name: 'a Boolean object on Object.prototype', value: '[Object.setPrototypeOf(new Boolean(false), Object.prototype)]', written: '[{}]' },
  { name: 'a BigInt object on Object.prototype', value: '[Object.setPrototypeOf(Object(1n), Object.prototype)]', written: '[{}]' },
  { name: 'a typed array on Object.prototype', value: '({ bytes: Object.setPrototypeOf(new Uint8Array(2), Object.prototype) })' },
  { name: 'an ArrayBuffer on Object.prototype', value: '[Reflect.construct(ArrayBuffer, [4], Object)]' },
  { name: 'a DataView on Object.prototype', value: '[Object.setPrototypeOf(new DataView(new ArrayBuffer(1)), Object.prototype)]' },

  // Shared and cyclic parts.
  { name: 'an object met twice', value: '(() => { const o = { a: 1 }; return [o, o]; })()' },
  { name: 'a cycle', value: '(() => { const o = { a: 1 }; o.self = o; return o; })()' },

  // Proxies: refused before any trap runs where they are told; read through their traps,
  // once, where they are not.
  { name: 'a Proxy of a plain object', value: 'new Proxy({ a: 1 }, { ownKeys(t) { ran("ownKeys"); return Reflect.ownKeys(t); } })', written: '{"a":1}', writtenRuns: { ownKeys: 1 } },
  { name: 'a Proxy of an array, inside an object', value: '({ p: new Proxy([1], { get(t, k, r) { ran("get"); return Reflect.get(t, k, r); } }) })', written: '{"p":[1]}', writtenRuns: { get: 2 } },
  { name: 'a Proxy whose get answers otherwise', value: 'new Proxy({ a: 1 }, { get() { ran("get"); return 2; } })', writtenRuns: { get: 1 } },
  { name: 'a revoked Proxy', value: '(() => { const p = Proxy.revocable({}, {}); p.revoke(); return [p.proxy]; })()' },

  // Limits.
  { name: 'nested to the depth limit', value: `${'['.repeat(16)}1${']'.repeat(16)}`, told: 'json', written: 'json' },
  { name: 'nested past the depth limit', value: `${'['.repeat(17)}1${']'.repeat(17)}` },
  { name: 'more units than a reading takes', value: 'Array.from({ length: 10000 }, () => "s")' },

  // Builtins a script replaced after the writer was made reach none of it.
  {
    name: 'replaced builtins',
    before: 'JSON.stringify = () => ran("stringify"); Object.getOwnPropertyNames = () => ran("names"); ' +
      'Object.getOwnPropertyDescriptor = () => ran("descriptor"); Array.isArray = () => ran("isArray"); ' +
      'Set.prototype.add = () => ran("add"); Map.prototype.get = () => ran("get"); Function.prototype.call = () => ran("call"); ' +
      'Object.prototype.toString = () => ran("toString");',
    value: '({ a: [1, { b: "c" }] })',
    told: '{"a":[1,{"b":"c"}]}',
    written: '{"a":[1,{"b":"c"}]}',
  },
];

// One case in a fresh context: the writer made there with the platform's answers, the
// script's changes made, the value written. What ran is counted by name.
function runCase(c, platform) {
  const context = vm.createContext({});
  const maker = vm.runInContext(source, context);
  const writePlain = maker(platform.told, platform.isExotic, containerCost, minNumbersApart);
  const stringify = vm.runInContext('JSON.stringify', context);
  const runs = {};
  context.ran = (name) => { runs[name] = (runs[name] || 0) + 1; };
  vm.runInContext(c.before || '', context);
  const value = vm.runInContext(c.value, context);
  let json;
  try {
    json = (c.before || '').includes('JSON.stringify') ? undefined : stringify(value);
  } catch {
    json = undefined;
  }
  for (const name of Object.keys(runs)) delete runs[name];
  const text = writePlain(value, limits.depth, limits.units, limits.chars, limits.text);
  return { text, json, runs };
}

for (const way of Object.keys(platforms)) {
  test(`the check, where ${way === 'told' ? 'the platform tells a Proxy' : 'it cannot tell one'}: what it passes, and the text`, () => {
    for (const c of cases) {
      const { text, json, runs } = runCase(c, platforms[way]);
      const expected = c[way] === 'json' ? json : c[way];
      assert.equal(text, expected, `${c.name}: the text`);
      assert.deepEqual(runs, (way === 'written' && c.writtenRuns) || {}, `${c.name}: the value's code that ran`);
      if (typeof expected === 'string') {
        // What the app's JSON.parse makes of it is what the value holds.
        assert.doesNotThrow(() => JSON.parse(expected), c.name);
      }
    }
  });
}

test('a platform that cannot tell what an object is refuses every container', () => {
  const unsure = { told: true, isExotic: () => true };
  for (const c of cases) {
    assert.equal(runCase(c, unsure).text, undefined, c.name);
  }
});

test('the check is made once per environment, and its writer is called many times over', () => {
  const context = vm.createContext({});
  const writePlain = vm.runInContext(source, context)(true, platforms.told.isExotic, containerCost, minNumbersApart);
  const stringify = vm.runInContext('JSON.stringify', context);
  const records = vm.runInContext('Array.from({ length: 300 }, (_, i) => ({ id: i, name: "n" + i, tags: ["a", "b"] }))', context);
  for (let i = 0; i < 3; i++) {
    assert.equal(writePlain(records, limits.depth, limits.units, limits.chars, limits.text), stringify(records));
  }
  for (const written of [false, true]) {
    const write = vm.runInContext(source, context)(!written, platforms.told.isExotic, containerCost, minNumbersApart);
    assert.equal(write(records.slice(0, 10), limits.depth, limits.units, limits.chars, limits.text),
      stringify(records.slice(0, 10)));
  }
});
