'use strict';
// ArrayBuffers, typed arrays and DataViews cross as what they are, with a copy of their
// bytes, as a structured clone makes them: the same kind of view, at the same place in a
// buffer of the same bytes; views on one buffer stay on one buffer. Their bytes count
// against the byte limit, here lowered to 1,024 (KESTREL_VALUE_BYTE_LIMIT, read when the
// module loads); past it the receiver gets VALUE_TOO_LARGE and none of the value.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { isIndex, encode, hostToScript, scriptToHost, toSource } = require('./helpers/value_model');

const byteLimit = 1024;
process.env.KESTREL_VALUE_BYTE_LIMIT = String(byteLimit);
const kestrel = loadModule('kestrel');

const r = new ScriptRuntime(kestrel);
test.after(() => r.destroy());
r.run(`const isIndex = ${isIndex.toString()}; ${encode.toString()}`);

const tooLarge = `value too large to cross whole: more than ${byteLimit} bytes of buffers`;
const caught = (call) => `{ try { report(["ok", ${call}]); } catch (e) { report(["threw", e.code, e.message]); } }`;

// Source texts, built the same way on both sides.
const views = [
  'new Uint8Array([1, 2, 3])',
  'new Int8Array([-1, 2])',
  'new Uint8ClampedArray([0, 255])',
  'new Int16Array([-300, 300])',
  'new Uint16Array([65535])',
  'new Int32Array([-1, 7])',
  'new Uint32Array([4294967295])',
  'new Float32Array([0.5, -1.25])',
  'new Float64Array([NaN, -0, Infinity])',
  'new BigInt64Array([-5n])',
  'new BigUint64Array([5n])',
  'new DataView(new Uint8Array([9, 8, 7, 6]).buffer, 1, 2)',
  // A view on the middle of a larger buffer brings the whole buffer, as a clone does.
  'new Int16Array(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]).buffer, 2, 2)',
  'new Uint8Array(0)',
  // Two views on one buffer, and the buffer itself: one buffer on arrival.
  '(() => { const b = new Uint8Array([1, 2, 3, 4]).buffer; return [new Uint8Array(b, 1, 2), new DataView(b), b]; })()',
  // A buffer of exactly the limit, shared by two views, counts once.
  `(() => { const b = new ArrayBuffer(${byteLimit}); return { a: new Uint8Array(b), b: new Float64Array(b) }; })()`,
];

test('typed arrays and DataViews arrive as the same kind of view on a copy of their bytes, both ways', async () => {
  let current;
  kestrel.registerFunction(r.id, 'give', () => current);
  for (const source of views) {
    // eslint-disable-next-line no-eval
    current = (0, eval)(source);
    const seen = await r.eval('report(JSON.stringify(encode(give())))');
    assert.deepEqual(JSON.parse(seen), hostToScript(current), `app to script: ${source}`);
    const received = await r.eval(`report(${source})`);
    assert.deepEqual(encode(received), scriptToHost(current), `script to app: ${source}`);
  }
});

test('the copy is the receiver\'s own: writing it leaves the sender\'s bytes as they were', async () => {
  const bytes = new Uint8Array([1, 2, 3]);
  kestrel.registerFunction(r.id, 'giveBytes', () => bytes);
  assert.deepEqual(await r.eval('{ const v = giveBytes(); v[0] = 99; report([...v]); }'), [99, 2, 3]);
  assert.deepEqual([...bytes], [1, 2, 3]);
});

test('buffers past the byte limit do not cross, whichever way and whatever carries them', async () => {
  const over = [
    `new Uint8Array(${byteLimit + 1})`,
    `new Float64Array(${byteLimit / 8 + 1})`,
    `[new Uint8Array(${byteLimit / 2}), new Uint8Array(${byteLimit / 2 + 1})]`,
    `new DataView(new ArrayBuffer(${byteLimit * 4}), 0, 1)`,
  ];
  for (const source of over) {
    // eslint-disable-next-line no-eval
    const value = (0, eval)(source);
    kestrel.registerFunction(r.id, 'giveBig', () => value);
    assert.deepEqual(await r.eval(caught('giveBig()')), ['threw', 'VALUE_TOO_LARGE', tooLarge], source);
    const taken = [];
    kestrel.registerFunction(r.id, 'take', (v) => taken.push(v));
    assert.deepEqual(await r.eval(caught(`take(${source})`)),
      ['threw', 'VALUE_TOO_LARGE', `argument 1: ${tooLarge}`], source);
    assert.deepEqual(taken, []);
    const fn = await r.eval('report((v) => report("called"))');
    assert.throws(() => fn(value), (e) => e.code === 'VALUE_TOO_LARGE' && e.message === `argument 1: ${tooLarge}`);
  }
  assert.equal(await r.eval('report("after")'), 'after');
  assert.ok(!r.reports.includes('called'));
});

test('a view of every kind keeps its kind, place and bytes in a model check of the sources', () => {
  // The sources above, rebuilt from their descriptions, describe the same: the model's
  // source form of a view is exact.
  for (const source of views.slice(0, 13)) {
    // eslint-disable-next-line no-eval
    const v = (0, eval)(source);
    // eslint-disable-next-line no-eval
    assert.deepEqual(encode((0, eval)(toSource(v))), encode(v), source);
  }
});

test('a view on shared memory cannot cross as what it is, and the receiver is told', async () => {
  const shared = new Uint8Array(new SharedArrayBuffer(4));
  kestrel.registerFunction(r.id, 'giveShared', () => shared);
  const notCloneable = 'a view on shared memory cannot cross';
  assert.deepEqual(await r.eval(caught('giveShared()')), ['threw', 'VALUE_NOT_CLONEABLE', notCloneable]);
  const taken = [];
  kestrel.registerFunction(r.id, 'takeShared', (v) => taken.push(v));
  assert.deepEqual(await r.eval(caught('takeShared(new Int32Array(new SharedArrayBuffer(8)))')),
    ['threw', 'VALUE_NOT_CLONEABLE', `argument 1: ${notCloneable}`]);
  assert.deepEqual(taken, []);
});
