'use strict';
// Values whose reading runs code that throws (getters, Proxy traps, element getters),
// arrays whose length says far more than they hold, and values with shared
// substructure, crossing both ways. A property that cannot be read is left out, other
// unreadable parts arrive as undefined, the call that carried it has one outcome, and
// nothing of it reaches the next call or escapes into the host. Run with a conversion
// budget of 2^16 units, so that values past it are refused quickly also under the
// sanitizers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

process.env.KESTREL_VALUE_COST_LIMIT = String(2 ** 16);
const kestrel = loadModule('kestrel');

const escaped = [];
process.on('uncaughtException', (e) => escaped.push(['uncaughtException', e]));
process.on('unhandledRejection', (e) => escaped.push(['unhandledRejection', e]));

const r = new ScriptRuntime(kestrel);
const other = new ScriptRuntime(kestrel);
test.after(() => { r.destroy(); other.destroy(); });

const boom = () => { throw new Error('hostile read'); };

// [what, make(): a hostile host value, what a script sees of it (JSON of a description)]
const hostileHostValues = [
  ['a throwing getter', () => ({ before: 1, get bad() { return boom(); }, after: 2 }),
    { before: 1, after: 2 }],
  ['a Proxy whose ownKeys throws', () => new Proxy({ a: 1 }, { ownKeys: boom }), undefined],
  ['a Proxy whose get throws', () => new Proxy({ a: 1, b: 2 }, { get: boom }), {}],
  ['an array with a throwing element getter',
    () => Object.defineProperty([1, 2, 3], 1, { get: boom, enumerable: true }), [1, undefined, 3]],
  ['a nested throwing getter', () => ({ inner: { get bad() { return boom(); } }, ok: true }),
    { inner: {}, ok: true }],
];

// How a script describes what it received: JSON keeps undefined visible as null in
// arrays and drops it from objects, so the description lists keys explicitly.
const describeInScript = `function describe(v) {
  if (Array.isArray(v)) return v.map(describe);
  if (v && typeof v === 'object') { const o = {}; for (const k of Object.keys(v)) o[k] = describe(v[k]); return o; }
  return v === undefined ? '<undefined>' : v;
}`;
function describeInHost(v) {
  if (Array.isArray(v)) return v.map(describeInHost);
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).map((k) => [k, describeInHost(v[k])]));
  return v === undefined ? '<undefined>' : v;
}

test('a hostile value returned by a host function: unreadable parts are undefined, the next call is clean', async () => {
  let current = null;
  kestrel.registerFunction(r.id, 'hostile', () => current());
  kestrel.registerFunction(r.id, 'ok', () => 42);
  kestrel.registerFunction(other.id, 'ok', () => 43);
  r.run(describeInScript);
  for (const [what, make, expected] of hostileHostValues) {
    current = make;
    const from = log.mark();
    const got = await r.eval('{ let v; try { v = describe(hostile()); } catch (e) { v = "threw " + e.message; } ' +
      'let next; try { next = ok(); } catch (e) { next = "next threw " + e.message; } report([v, next]); }');
    assert.deepEqual(got, [describeInHost(expected), 42], what);
    assert.ok(log.find('reading the value threw', from).length >= 1, what);
    // Nothing is left for the app's next call into the module either.
    assert.equal(await other.eval('report(ok())'), 43, what);
  }
});

test('a hostile value as a host promise outcome settles the script promise and leaves the host running', async () => {
  let current = null;
  // Wrapped, so that the host promise's own resolution does not look for a then() in it.
  kestrel.registerFunction(r.id, 'resolving', () => Promise.resolve().then(() => [current()]));
  kestrel.registerFunction(r.id, 'rejecting', () => Promise.resolve().then(() => { throw current(); }));
  kestrel.registerFunction(r.id, 'ok', () => 42);
  r.run(describeInScript);
  for (const [what, make, expected] of hostileHostValues) {
    current = make;
    const resolved = await r.eval('resolving().then((v) => report(describe(v)), (e) => report("rejected " + e))');
    assert.deepEqual(resolved, [describeInHost(expected)], what);
    const rejected = await r.eval('rejecting().then(() => report("resolved"), (e) => report(["rejected", describe(e)]))');
    assert.deepEqual(rejected, ['rejected', describeInHost(expected)], what);
    assert.equal(await r.eval('report(ok())'), 42, what);
  }
  assert.deepEqual(escaped, []);
});

test('a host function that throws an object with a throwing code getter gives the script one error', async () => {
  const thrown = [
    ['an Error with a throwing code getter', () => Object.defineProperty(new Error('with bad code'), 'code', { get: boom }),
      ['GENERAL_ERROR', 'with bad code']],
    ['an Error with a throwing message getter', () => Object.defineProperty(new Error('x'), 'message', { get: boom }),
      ['GENERAL_ERROR', 'Unknown error']],
    ['a Proxy', () => new Proxy({}, { get: boom, getPrototypeOf: boom }), ['GENERAL_ERROR', 'Unknown error']],
  ];
  let current = null;
  kestrel.registerFunction(r.id, 'throwing', () => { throw current(); });
  kestrel.registerFunction(r.id, 'ok', () => 42);
  for (const [what, make, expected] of thrown) {
    current = make;
    const got = await r.eval('{ let v; try { throwing(); v = "no throw"; } catch (e) { v = [e.code, e.message]; } ' +
      'report([v, ok()]); }');
    assert.deepEqual(got, [expected, 42], what);
  }
  assert.deepEqual(escaped, []);
});

test('a hostile script value passed to a host function: the function runs without its unreadable parts', async () => {
  const received = [];
  kestrel.registerFunction(r.id, 'take', (v) => { received.push(v); return 'taken'; });
  const cases = [
    ['({ before: 1, get bad() { throw new Error("hostile read"); }, after: 2 })', { before: 1, after: 2 }],
    ['new Proxy({ a: 1 }, { ownKeys() { throw new Error("hostile read"); } })', undefined],
    ['new Proxy([1, 2], { get(t, k) { if (k === "length") return 2; throw new Error("hostile read"); } })', [undefined, undefined]],
    ['Object.defineProperty([1, 2, 3], 1, { get() { throw new Error("hostile read"); }, enumerable: true })',
      [1, undefined, 3]],
    ['(() => { const o = {}; Object.defineProperty(o, "x", { get() { throw "a string"; }, enumerable: true }); return o; })()',
      {}],
  ];
  for (const [source, expected] of cases) {
    received.length = 0;
    const got = await r.eval(`{ let v; try { v = take(${source}); } catch (e) { v = "threw " + e.message; } report(v); }`);
    assert.equal(got, 'taken', source);
    assert.equal(received.length, 1, source);
    assert.deepEqual(describeInHost(received[0]), describeInHost(expected), source);
  }
});

test('hostile arguments of a script function called from the host arrive without their unreadable parts', async () => {
  r.run(describeInScript);
  const fn = await r.eval(`report((...args) => report(["called", ...args.map((a) => describe(a))]))`);
  for (const [what, make, expected] of hostileHostValues) {
    const before = r.reports.length;
    assert.equal(fn(make(), 'second'), undefined, what);
    await r.reported(before + 1);
    assert.deepEqual(r.reports[before], ['called', describeInHost(expected), 'second'], what);
  }
  assert.deepEqual(escaped, []);
});

// Walking 2^32 - 1 indices would take minutes; the bound leaves room for the ASan build
// on a busy machine.
test('an array with a hostile length crosses both ways without walking its length', async () => {
  const last = 2 ** 32 - 2;
  const huge = [];
  huge.length = 2 ** 32 - 1;
  huge[last] = 'end';
  huge[7] = 'seven';
  kestrel.registerFunction(r.id, 'huge', () => huge);
  let started = Date.now();
  const seen = await r.eval(`{ const a = huge(); report([a.length, Object.keys(a), a[7], a[${last}]]); }`);
  assert.deepEqual(seen, [2 ** 32 - 1, ['7', String(last)], 'seven', 'end']);
  assert.ok(Date.now() - started < 15000, `host to script took ${Date.now() - started} ms`);

  started = Date.now();
  const back = await r.eval(`{ const a = []; a.length = 2 ** 32 - 1; a[3] = "three"; a[${last}] = "end"; report(a); }`);
  assert.equal(back.length, 2 ** 32 - 1);
  assert.deepEqual(Object.keys(back), ['3', String(last)]);
  assert.equal(back[last], 'end');
  assert.ok(Date.now() - started < 15000, `script to host took ${Date.now() - started} ms`);
});

test('a sparse array of length 1e6 crosses both ways holding its one element', async () => {
  // Most of the time here is the engines' own: making an array of that length, which
  // must stay well inside the 3-second wait of a call even in the ASan build on a busy
  // machine (at 1e7 it took 2.6 s in the normal build on a loaded machine).
  const sparse = new Array(1e6);
  sparse[5] = 'five';
  kestrel.registerFunction(r.id, 'sparse', () => sparse);
  assert.deepEqual(await r.eval('{ const a = sparse(); report([a.length, Object.keys(a), a[5]]); }'), [1e6, ['5'], 'five']);
  const back = await r.eval('{ const a = new Array(1e6); a[5] = 5; report(a); }');
  assert.deepEqual([back.length, Object.keys(back)], [1e6, ['5']]);
});

test('shared substructure past the conversion budget is refused both ways, and the receiver is told', async () => {
  let o = { leaf: 1 };
  for (let i = 0; i < 30; ++i) o = { l: o, r: o };
  kestrel.registerFunction(r.id, 'shared', () => o);
  kestrel.registerFunction(r.id, 'ok', () => 42);
  let from = log.mark();
  const refused = await r.eval('{ let v; try { v = shared(); } catch (e) { v = [e.code, e.message]; } report([v, ok()]); }');
  assert.equal(refused[0][0], 'VALUE_TOO_LARGE');
  assert.match(refused[0][1], /value too large to cross whole: more than 65536 units/);
  assert.equal(refused[1], 42);
  assert.equal(log.find('fromNAPIValue: value too large to cross whole', from).length, 1);

  from = log.mark();
  const calls = [];
  kestrel.registerFunction(r.id, 'take', (v) => calls.push(v));
  const back = await r.eval('{ let o = { leaf: 1 }; for (let i = 0; i < 30; ++i) o = { l: o, r: o }; ' +
    'try { take(o); report("taken"); } catch (e) { report([e.code, e.message]); } }');
  assert.deepEqual(back, ['VALUE_TOO_LARGE', 'argument 1: value too large to cross whole: more than 65536 units ' +
    '(a value 1, an object or array 4)']);
  assert.deepEqual(calls, []);
  assert.equal(log.find('fromJSVMValue: value too large to cross whole', from).length, 1);

  const fn = await r.eval('report((v) => report(["called", v]))');
  assert.throws(() => fn('first', o), (e) => e.code === 'VALUE_TOO_LARGE' && /^argument 2: /.test(e.message));
  assert.equal(await r.eval('report("nothing else ran")'), 'nothing else ran');
  assert.deepEqual(escaped, []);
});

test('a script that throws a value whose description throws leaves its runtime clean', async () => {
  const thrown = [
    '{ toString() { throw new Error("again"); } }',
    'Object.defineProperty(new Error("x"), "stack", { get() { throw new Error("again"); } })',
    'new Proxy({}, { get() { throw new Error("again"); }, getPrototypeOf() { throw new Error("again"); } })',
  ];
  const fn = await r.eval('report((source) => { throw eval("(" + source + ")"); })');
  for (const source of thrown) {
    r.run(`throw ${source}`);
    assert.equal(await r.eval('report("after a script")'), 'after a script', source);
    fn(source);
    assert.equal(await r.eval('report("after a call")'), 'after a call', source);
  }
  assert.deepEqual(escaped, []);
});
