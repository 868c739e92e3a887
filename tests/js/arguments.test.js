'use strict';
// The exported functions test each argument's kind before reading it, and a runtime id
// names a runtime only when it is exactly one that was handed out.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { scriptThreadDone } = require('./helpers/calls');

const kestrel = loadModule('kestrel');
const r = new ScriptRuntime(kestrel);
test.after(() => r.destroy());

// Values that run code of the app as soon as anything reads, coerces or enumerates them.
function hostileValues() {
  const thrower = () => { throw new Error('hostile read'); };
  return {
    'throwing getter': { get length() { return thrower(); }, get name() { return thrower(); } },
    'throwing Proxy': new Proxy({}, { get: thrower, ownKeys: thrower, getOwnPropertyDescriptor: thrower, has: thrower }),
    'throwing toString and valueOf': { toString: thrower, valueOf: thrower, [Symbol.toPrimitive]: thrower },
    'sparse array of length 1e9': (() => { const a = []; a.length = 1e9; a[5e8] = 'x'; return a; })(),
  };
}

test('ids that were never handed out reach no runtime', async () => {
  const id = r.id;
  const cases = [id + 2 ** 32, id - 2 ** 32, id + 0.9, id - 0.5, id + 2 ** 31, NaN, Infinity, -Infinity];
  for (const bad of cases) {
    const from = log.mark();
    kestrel.runJavaScript(bad, 'report("ran with a bad id")');
    kestrel.registerFunction(bad, 'badId', () => 'registered with a bad id');
    kestrel.openInspector(bad, false);
    kestrel.closeInspector(bad);
    kestrel.destroy(bad);
    await scriptThreadDone(kestrel);
    const refused = log.find('was never handed out', from).length + log.find('is not a number', from).length;
    assert.equal(refused, 5, `five refusals for ${bad}`);
    assert.equal(await r.eval('report(typeof badId)'), 'undefined', `registerFunction with ${bad}`);
  }
  // The runtime lived through every destroy above, and no script of a bad id ran.
  assert.ok(!r.reports.includes('ran with a bad id'));
  assert.equal(await r.eval('report("alive")'), 'alive');
});

test('function names must be strings without NUL', async () => {
  const cases = [
    { what: 'a NUL inside', name: 'a\0b', log: 'function name contains NUL' },
    { what: 'only a NUL', name: '\0', log: 'function name contains NUL' },
    { what: 'a number', name: 42, log: 'function name is not a string' },
    ...Object.entries(hostileValues()).map(([what, value]) => ({ what, name: value, log: 'function name is not a string' })),
  ];
  for (const c of cases) {
    const from = log.mark();
    assert.equal(kestrel.registerFunction(r.id, c.name, () => 'registered'), undefined);
    assert.equal(log.find(`NT:RegisterFunction ${c.log}, nothing registered`, from).length, 1, c.what);
  }
  assert.deepEqual(await r.eval('report([typeof a, typeof globalThis["a\\0b"], typeof globalThis["\\0"]])'),
    ['undefined', 'undefined', 'undefined']);
});

test('hostile arguments of runJavaScript are refused by kind, quickly and without throwing', async () => {
  for (const [what, value] of Object.entries(hostileValues())) {
    const from = log.mark();
    const started = Date.now();
    assert.equal(kestrel.runJavaScript(value, 'report("ran with a hostile id")'), undefined, what);
    assert.equal(kestrel.runJavaScript(r.id, value), undefined, what);
    const named = r.eval('report(new Error().stack.includes("noname_"))', value);
    // No value may stall the app thread; the bound leaves room for a busy machine.
    assert.ok(Date.now() - started < 10000, `${what} took ${Date.now() - started} ms`);
    assert.equal(await named, true, what);
    assert.equal(log.find('NT:RunJavaScript runtime id is not a number, script dropped', from).length, 1, what);
    assert.equal(log.find('NT:RunJavaScript script name is not a string', from).length, 1, what);
    assert.ok(!r.reports.includes('ran with a hostile id'), what);
  }
});

test('hostile ids of the other functions are refused without throwing', async () => {
  for (const [what, value] of Object.entries(hostileValues())) {
    assert.equal(kestrel.destroy(value), undefined, what);
    assert.equal(kestrel.openInspector(value, value), undefined, what);
    assert.equal(kestrel.closeInspector(value), undefined, what);
    assert.equal(kestrel.registerFunction(value, 'hostileId', () => 1), undefined, what);
  }
  await scriptThreadDone(kestrel);
  assert.equal(await r.eval('report(typeof hostileId)'), 'undefined');
});
