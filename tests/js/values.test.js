'use strict';
// Values crossing between the engines: script values reaching the host as arguments of
// a host function, and host values reaching scripts as a host function's result.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');
const r = new ScriptRuntime(kestrel);
let given;
kestrel.registerFunction(r.id, 'give', () => given);
test.after(() => r.destroy());

// What a script makes of the host value: its description, computed in the script.
async function scriptSees(value, describe) {
  given = value;
  return r.eval(`{ const v = give(); report((${describe})(v)); }`);
}

test('script values reach the host', async () => {
  const cases = [
    ['undefined', undefined],
    ['null', null],
    ['true', true],
    ['-1.5', -1.5],
    ['"a\\u0000b"', 'a\u0000b'],
    ['"grüße 世界 🌍"', 'grüße 世界 🌍'],
    ['[1, "a", null, true]', [1, 'a', null, true]],
    // Holes stay holes, present elements keep their indices.
    ['(() => { const a = []; a[2] = 3; return a; })()', [, , 3]],
    ['(() => { class List extends Array {} const l = new List(); l.push(1, 2); return l; })()', [1, 2]],
    // Elements that are there but hidden from enumeration are elements all the same.
    ['Object.defineProperty([1, 2, 3], 1, { value: 5, enumerable: false })', [1, 5, 3]],
    ['Object.defineProperty([1, 2], 1, { value: 5, enumerable: false })', [1, 5]],
    ['Object.assign([1, , 3], { tag: "t" })', [1, , 3]],
    ['new Uint8Array([1, 2, 3])', new Uint8Array([1, 2, 3])],
    ['new Float64Array([0.5, -2])', new Float64Array([0.5, -2])],
    ['new DataView(new Uint8Array([1, 2, 3, 4]).buffer, 1, 2)', new DataView(new Uint8Array([1, 2, 3, 4]).buffer, 1, 2)],
    ['{ a: { b: [ { c: "deep" } ] }, n: 0 }', { a: { b: [{ c: 'deep' }] }, n: 0 }],
    ['Object.defineProperty({ shown: 1 }, "hidden", { value: 2, enumerable: false })', { shown: 1, hidden: 2 }],
    ['Object.assign(Object.create({ inherited: 1 }), { own: 2 })', { own: 2 }],
    ['{ [Symbol("s")]: 1, plain: 2 }', { plain: 2 }],
    // Met on two paths: one object, on both (structurally the same; identity is checked
    // by the property-based suite).
    ['(() => { const s = { v: 1 }; return { a: s, b: [s] }; })()', { a: { v: 1 }, b: [{ v: 1 }] }],
  ];
  for (const [source, expected] of cases) {
    const got = await r.eval(`report(${source})`);
    assert.deepEqual(got, expected, source);
  }
});

test('long script arrays keep their holes, also with elements on the prototype chain', async () => {
  const holey = '(() => { const a = Array.from({ length: 100 }, (_, i) => i); delete a[50]; a.length = 120; return a; })()';
  const describe = (v) => [v.length, Object.keys(v).length, 50 in v, v[49], v[51], 99 in v, 100 in v];
  const expected = [120, 99, false, 49, 51, true, false];
  assert.deepEqual(describe(await r.eval(`report(${holey})`)), expected);
  assert.deepEqual(describe(await r.eval(`Array.prototype[50] = 'inherited'; report(${holey})`)), expected);
  await r.eval('delete Array.prototype[50]; report(0)');
  const shrinking = await r.eval(`{
    const a = Array.from({ length: 100 }, (_, i) => i);
    Object.defineProperty(a, 1, { get() { a.length = 2; return 'getter'; }, enumerable: true });
    report(a);
  }`);
  assert.deepEqual([shrinking.length, shrinking[0], shrinking[1], 2 in shrinking], [100, 0, 'getter', false]);
});

test("a wide script value reaches the app whole after the app replaced JSON.parse", async () => {
  const original = JSON.parse;
  JSON.parse = () => {
    throw new Error('replaced');
  };
  let got;
  try {
    got = await r.eval('report(Array.from({ length: 20 }, (_, i) => ({ i, s: "v" + i })))');
  } finally {
    JSON.parse = original;
  }
  assert.deepEqual(got, Array.from({ length: 20 }, (_, i) => ({ i, s: `v${i}` })));
});

// Long arrays of numbers are made whole on the other side, every number bit for bit
// (-0, NaN and the infinities, which JSON cannot carry, too), as plain arrays that no
// builtin the receiving side replaced and no element accessor on its prototypes reaches.
const numberSources = [
  'Array.from({ length: 300 }, (_, i) => [-0, NaN, Infinity, -Infinity, 5e-324, Number.MAX_VALUE, 2 ** 53, -1.5][i % 8] + (i > 7 ? i * 0.25 : 0))',
  'Array.from({ length: 100000 }, (_, i) => i * 0.5)',
  'Array.from({ length: 128 }, (_, i) => -i)',
];
const describeNumbers = `(v) => [Array.isArray(v), Object.getPrototypeOf(v) === Array.prototype, Object.isExtensible(v),
  v.length, Object.keys(v).length, v.map((n) => (Object.is(n, -0) ? '-0' : String(n))).join()]`;
const disturb = `{
  const was = { values: Object.values, iterator: Array.prototype[Symbol.iterator], Float64Array };
  Object.values = () => { throw new Error('replaced'); };
  Array.prototype[Symbol.iterator] = function* () { yield 'replaced'; };
  globalThis.Float64Array = null;
  const trap = { get() { return 'inherited'; }, set() { throw new Error('setter reached'); }, configurable: true };
  Object.defineProperty(Array.prototype, 3, trap);
  Object.defineProperty(Object.prototype, 5, trap);
  globalThis.restore = () => {
    Object.values = was.values;
    Array.prototype[Symbol.iterator] = was.iterator;
    globalThis.Float64Array = was.Float64Array;
    delete Array.prototype[3];
    delete Object.prototype[5];
  };
}`;

test('long number arrays cross whole both ways, whatever the receiver did to its builtins', async () => {
  const describe = eval(describeNumbers);
  for (const source of numberSources) {
    const expected = describe(eval(source));
    assert.deepEqual(describe(await r.eval(`report(${source})`)), expected, `to the app: ${source}`);
    assert.deepEqual(await scriptSees(eval(source), describeNumbers), expected, `to the script: ${source}`);
    eval(disturb);
    try {
      assert.deepEqual(describe(await r.eval(`report(${source})`)), expected, `to a disturbed app: ${source}`);
    } finally {
      globalThis.restore();
    }
    await r.eval(`${disturb} report(0)`);
    try {
      assert.deepEqual(await scriptSees(eval(source), describeNumbers), expected, `to a disturbed script: ${source}`);
    } finally {
      await r.eval('restore(); report(0)');
    }
  }
});

test('script strings keep embedded NUL and multi-byte text byte for byte', async () => {
  const got = await r.eval('report("x\\u0000y\\u0000" + "€𝄞")');
  assert.equal(got.length, 7);
  assert.equal(Buffer.from(got).toString('hex'), Buffer.from('x\u0000y\u0000€𝄞').toString('hex'));
});

test('array buffers cross as copies of their bytes', async () => {
  const got = await r.eval('{ const b = new ArrayBuffer(4); new Uint8Array(b).set([1, 2, 254, 255]); report(b); }');
  assert.ok(got instanceof ArrayBuffer);
  assert.deepEqual([...new Uint8Array(got)], [1, 2, 254, 255]);
  const empty = await r.eval('report(new ArrayBuffer(0))');
  assert.equal(empty.byteLength, 0);

  const bytes = new Uint8Array([9, 8, 7]);
  assert.deepEqual(await scriptSees(bytes.buffer, 'v => [v instanceof ArrayBuffer, ...new Uint8Array(v)]'),
    [true, 9, 8, 7]);
  // The script got a copy: writing to it does not touch the host's bytes.
  await scriptSees(bytes.buffer, 'v => { new Uint8Array(v)[0] = 0; return 0; }');
  assert.equal(bytes[0], 9);
});

test('a getter runs once per conversion', async () => {
  const before = r.reports.length;
  r.run('{ let n = 0; report({ get g() { return ++n; } }); report(n); }');
  const reports = await r.reported(before + 2);
  assert.deepEqual(reports.slice(before), [{ g: 1 }, 1]);
});

test('script symbols and bigints arrive as undefined with a log line', async () => {
  const from = log.mark();
  assert.deepEqual(await r.eval('report([Symbol("s"), 10n])'), [undefined, undefined]);
  assert.equal(log.find('. fromJSVMValue: type[5] not supported', from).length, 1);
  assert.equal(log.find('. fromJSVMValue: type[9] not supported', from).length, 1);
});

test('host values reach scripts', async () => {
  const proto = { inherited: 'yes' };
  const withInherited = Object.assign(Object.create(proto), { own: 1 });
  const hidden = Object.defineProperty({ shown: 1 }, 'hidden', { value: 2, enumerable: false });
  const shared = { name: 's' };
  const cases = [
    [undefined, 'v => v === undefined', true],
    [null, 'v => v === null', true],
    [false, 'v => v === false', true],
    [2.5, 'v => v', 2.5],
    ['n\u0000ul', 'v => [v.length, v.charCodeAt(1)]', [4, 0]],
    ['€𝄞', 'v => v', '€𝄞'],
    [[1, , 3], 'v => [v.length, 1 in v, v[1] === undefined]', [3, false, true]],
    [Object.defineProperty([1, 2, 3], 2, { value: 5, enumerable: false }), 'v => [v.length, 2 in v, v[2]]',
      [3, true, 5]],
    [Object.assign([, 2], { tag: 't' }), 'v => [v.length, 0 in v, v[1], v.tag]', [2, false, 2, undefined]],
    [new Uint16Array([7, 8]), 'v => [v instanceof Uint16Array, v.length, v[1]]', [true, 2, 8]],
    [{ a: { b: ['c'] } }, 'v => v.a.b[0]', 'c'],
    [withInherited, 'v => Object.keys(v).sort()', ['inherited', 'own']],
    [hidden, 'v => Object.keys(v)', ['shown']],
    [() => 1, 'v => v === undefined', true],
    [Promise.resolve(1), 'v => Object.keys(v)', []],
    // One object on two paths arrives as one object, as a structured clone makes it.
    [{ a: shared, b: [shared] }, 'v => [v.a.name, v.b[0].name, v.a === v.b[0]]', ['s', 's', true]],
  ];
  for (const [value, describe, expected] of cases) {
    assert.deepEqual(await scriptSees(value, describe), expected, describe);
  }
});

test('long host arrays keep their holes, also with elements on the prototype chain', async () => {
  const holey = Array.from({ length: 100 }, (_, i) => i);
  delete holey[50];
  holey.length = 120;
  const describe = 'v => [v.length, Object.keys(v).length, 50 in v, v[49], v[51], 99 in v, 100 in v]';
  const expected = [120, 99, false, 49, 51, true, false];
  assert.deepEqual(await scriptSees(holey, describe), expected);
  Array.prototype[50] = 'inherited';
  try {
    assert.deepEqual(await scriptSees(holey, describe), expected);
  } finally {
    delete Array.prototype[50];
  }
  // A getter that empties the array as it is read: what is gone reads as undefined.
  const shrinking = Array.from({ length: 100 }, (_, i) => i);
  Object.defineProperty(shrinking, 1, { get() { shrinking.length = 2; return 'getter'; }, enumerable: true });
  assert.deepEqual(await scriptSees(shrinking, 'v => [v.length, v[0], v[1], v[2], v[99]]'),
    [100, 0, 'getter', undefined, undefined]);
});

test('host property attributes are honoured in the script', async () => {
  const describe = 'v => Object.getOwnPropertyDescriptor(v, "p")';
  const plain = await scriptSees({ p: 1 }, describe);
  assert.deepEqual(plain, { value: 1, writable: true, enumerable: true, configurable: true });
  const frozen = await scriptSees(Object.freeze({ p: 1 }), describe);
  assert.deepEqual(frozen, { value: 1, writable: false, enumerable: true, configurable: false });
  const sealed = await scriptSees(Object.seal({ p: 1 }), describe);
  assert.deepEqual(sealed, { value: 1, writable: true, enumerable: true, configurable: false });
  const readOnly = await scriptSees(Object.defineProperty({}, 'p', { value: 1, enumerable: true, configurable: true }),
    describe);
  assert.deepEqual(readOnly, { value: 1, writable: false, enumerable: true, configurable: true });
  // One property out of the ordinary leaves its ordinary siblings as they are.
  const mixed = await scriptSees(Object.defineProperty({ a: 1, p: 0, z: 2 }, 'p', { writable: false }),
    'v => ["a", "p", "z"].map((k) => Object.getOwnPropertyDescriptor(v, k).writable)');
  assert.deepEqual(mixed, [true, false, true]);
});

test('host symbols and bigints arrive as undefined with a log line; functions without one', async () => {
  const from = log.mark();
  assert.deepEqual(await scriptSees([Symbol('s'), 5n, () => {}], 'v => v.map((e) => e === undefined)'),
    [true, true, true]);
  assert.equal(log.find('. fromNAPIValue: type[5] not supported', from).length, 1);
  assert.equal(log.find('. fromNAPIValue: type[9] not supported', from).length, 1);
  assert.equal(log.find('not supported', from).length, 2);
});

test('values nested past the depth limit do not cross, and the receiver is told why', async () => {
  const from = log.mark();
  const deepInScript = 'let v = {}; const top = v; for (let i = 0; i < 100000; i++) { v.next = {}; v = v.next; }';
  const refused = await r.eval(`{ ${deepInScript} try { report(top); } catch (e) { report([e.code, e.message]); } }`);
  assert.deepEqual(refused, ['VALUE_TOO_LARGE', 'argument 1: value nested deeper than 512 levels cannot cross']);
  assert.equal(log.find('. fromJSVMValue: value nested deeper than 512 levels', from).length, 1);

  // Exactly at the limit still crosses, both ways.
  const atLimit = await r.eval('{ let v = {}; const top = v; for (let i = 1; i < 512; i++) { v.next = {}; v = v.next; } ' +
    'report(top); }');
  let levels = 0;
  for (let v = atLimit; v && typeof v === 'object'; v = v.next) levels++;
  assert.equal(levels, 512);
  assert.equal(await scriptSees(atLimit, 'v => { let n = 0; for (; v && typeof v === "object"; v = v.next) n++; return n; }'),
    512);

  let host = {};
  const top = host;
  for (let i = 0; i < 100000; i++) { host.next = {}; host = host.next; }
  given = top;
  const seen = await r.eval('{ try { give(); report("crossed"); } catch (e) { report([e.code, e.message]); } }');
  assert.deepEqual(seen, ['VALUE_TOO_LARGE', 'value nested deeper than 512 levels cannot cross']);
});

test('a host object with ten thousand properties crosses whole', async () => {
  const big = {};
  for (let i = 0; i < 10000; i++) big[`key${i}`] = i;
  const got = await scriptSees(big, 'v => [Object.keys(v).length, v.key0, v.key9999]');
  assert.deepEqual(got, [10000, 0, 9999]);
});

test('an app array behind a Proxy reaches the script as an array, as Array.isArray says', async () => {
  const describe = 'v => [Array.isArray(v), v.length, Object.keys(v), v[0], v[2]]';
  const cases = [
    ['a plain Proxy', new Proxy([1, 2, 3], {}), [true, 3, ['0', '1', '2'], 1, 3]],
    ['a state wrapper that reads through get', new Proxy([1, , 3], { get: (t, k) => Reflect.get(t, k) }),
      [true, 3, ['0', '2'], 1, 3]],
    ['an empty one', new Proxy([], {}), [true, 0, [], undefined, undefined]],
    ['a Proxy of an object keyed "0"', new Proxy({ 0: 'x' }, {}), [false, undefined, ['0'], 'x', undefined]],
  ];
  for (const [what, value, expected] of cases) {
    assert.deepEqual(await scriptSees(value, describe), expected, what);
  }
});

// Plain objects are read by their own keys while nothing on their prototype chain has an
// enumerable property; once something has (an app that extends Object.prototype), its
// properties come along again, and stop when it is gone.
test('an enumerable property the app puts on Object.prototype reaches the script with plain objects', async () => {
  const plain = { own: 1 };
  const describe = 'v => Object.keys(v).sort()';
  assert.deepEqual(await scriptSees(plain, describe), ['own']);
  // eslint-disable-next-line no-extend-native
  Object.prototype.added = 'a';
  try {
    assert.deepEqual(await scriptSees(plain, describe), ['added', 'own']);
    assert.deepEqual(await scriptSees([{ x: 1 }], 'v => Object.keys(v[0]).sort()'), ['added', 'x']);
  } finally {
    delete Object.prototype.added;
  }
  assert.deepEqual(await scriptSees(plain, describe), ['own']);
});
