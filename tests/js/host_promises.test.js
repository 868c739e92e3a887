'use strict';
// Host functions that return promises: the script's call returns a script promise at
// once, which settles with the host promise's outcome, converted; when the runtime goes
// first, it is rejected with RUNTIME_DESTROYED and a later settlement only logs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./helpers/kestrel');
const { runtimes, destroyAndWait, entries, scriptThreadDone } = require('./helpers/calls');

const kestrel = loadModule('kestrel');

test.afterEach(() => runtimes.destroyLeftovers(kestrel));

const later = (settle) => new Promise((resolve, reject) => setImmediate(() => settle(resolve, reject)));

// Reports [index, whether the call returned a script promise, how it settled, ...]:
// 'resolved' and the value, 'rejected' and the value, or 'rejected error' with the
// code and message of an Error.
const outcome = `
  globalThis.outcome = (index, promise) => promise.then(
    (value) => report([index, promise instanceof Promise, 'resolved', value]),
    (e) => report([index, promise instanceof Promise].concat(
      e instanceof Error ? ['rejected error', e.code, e.message] : ['rejected', e])));`;

test('the script promise settles with the host promise\'s outcome, converted', async () => {
  const r = runtimes.open(kestrel);
  const withCode = () => Object.assign(new Error('disk full'), { code: 'E_FULL' });
  const cases = [
    { name: 'resolved with 42', fn: () => later((resolve) => resolve(42)), expected: ['resolved', 42] },
    { name: 'already resolved', fn: () => Promise.resolve('now'), expected: ['resolved', 'now'] },
    { name: 'resolved with a value', fn: async () => ({ list: [1, 'two'], flag: true }),
      expected: ['resolved', { list: [1, 'two'], flag: true }] },
    { name: 'resolved with nothing', fn: () => later((resolve) => resolve()), expected: ['resolved', undefined] },
    { name: 'Error with a string code', fn: () => later((_, reject) => reject(withCode())),
      expected: ['rejected error', 'E_FULL', 'disk full'] },
    { name: 'Error without a code', fn: () => later((_, reject) => reject(new TypeError('wrong type'))),
      expected: ['rejected error', 'ERROR', 'wrong type'] },
    { name: 'Error with a numeric code', fn: () => later((_, reject) => reject(Object.assign(new Error('n'), { code: 7 }))),
      expected: ['rejected error', 'ERROR', 'n'] },
    { name: 'Error without a string message',
      fn: () => later((_, reject) => reject(Object.assign(new Error('x'), { message: 7, code: 'E_MSG' }))),
      expected: ['rejected error', 'E_MSG', 'Unknown error'] },
    // Rejected before the bridge is attached: an async function failing before its
    // first await, and Promise.reject.
    { name: 'async throw', fn: async () => { throw withCode(); }, expected: ['rejected error', 'E_FULL', 'disk full'] },
    { name: 'already rejected', fn: () => Promise.reject(new Error('early')), expected: ['rejected error', 'ERROR', 'early'] },
    { name: 'a string', fn: () => later((_, reject) => reject('nope')), expected: ['rejected', 'nope'] },
    { name: 'a number', fn: () => Promise.reject(13), expected: ['rejected', 13] },
    { name: 'an object that is no Error', fn: () => later((_, reject) => reject({ code: 'C', message: 'M' })),
      expected: ['rejected', { code: 'C', message: 'M' }] },
    { name: 'nothing', fn: () => later((_, reject) => reject()), expected: ['rejected', undefined] },
  ];
  // The resolve callback handed to a promise's own then() may be called without an
  // argument at all.
  let thenCalls = 0;
  cases.push({
    name: 'resolve called without an argument',
    fn: () => {
      const promise = new Promise(() => {});
      promise.then = (onResolved) => {
        thenCalls += 1;
        setImmediate(() => onResolved());
      };
      return promise;
    },
    expected: ['resolved', undefined],
  });
  cases.forEach((c, i) => kestrel.registerFunction(r.id, `case${i}`, c.fn));
  r.run(outcome);
  // All calls in one script, so that the settlements overlap.
  r.run(cases.map((_, i) => `outcome(${i}, case${i}())`).join('; '));
  const reports = (await r.reported(cases.length)).slice().sort((a, b) => a[0] - b[0]);
  cases.forEach((c, i) => assert.deepEqual(reports[i], [i, true, ...c.expected], c.name));
  assert.equal(thenCalls, 1, 'the promise\'s own then() is called once');
  assert.deepEqual(entries.find(/ <- /), []);
  await destroyAndWait(kestrel, r);
});

test('the call hands the script its promise at once; it stays pending until the host promise settles', async () => {
  const r = runtimes.open(kestrel);
  let resolveIt = null;
  kestrel.registerFunction(r.id, 'wait', () => new Promise((resolve) => { resolveIt = resolve; }));
  assert.deepEqual(await r.eval(`globalThis.state = 'pending';
    const p = wait();
    p.then((v) => { state = 'resolved'; report(['resolved', v]) });
    report([p instanceof Promise, state])`), [true, 'pending']);
  // Round trips through both threads leave it pending.
  for (let i = 0; i < 3; i++) assert.equal(await r.eval('report(state)'), 'pending');
  const before = r.reports.length;
  resolveIt({ answer: 42 });
  assert.deepEqual((await r.reported(before + 1))[before], ['resolved', { answer: 42 }]);
  await destroyAndWait(kestrel, r);
});

test('a host promise still pending when its runtime goes: the script sees RUNTIME_DESTROYED, a late settlement only logs', async () => {
  const r = runtimes.open(kestrel);
  const other = runtimes.open(kestrel);
  const settlers = [];
  const pending = () => new Promise((resolve, reject) => settlers.push({ resolve, reject }));
  for (const runtime of [r, other]) {
    kestrel.registerFunction(runtime.id, 'pending', pending);
    runtime.run(outcome);
  }
  // The handlers of r's promises call the app only when they see the documented
  // rejection; anything else ends in a ReferenceError that calls no one.
  r.run(`for (let i = 0; i < 3; i++) pending().then(() => unexpected(),
    (e) => e instanceof Error && e.code === 'RUNTIME_DESTROYED'
      && e.message === 'Runtime destroyed before bridged Promise settled' ? report(['destroyed', i]) : unexpected())`);
  other.run('outcome(9, pending())');
  assert.equal(await other.eval('report("other alive")'), 'other alive');
  assert.deepEqual(await r.eval('report("alive")'), 'alive');
  assert.equal(settlers.length, 4);
  assert.deepEqual(r.reports, ['alive'], 'nothing settled while the runtime lives');

  // The runtime rejects what is pending while it closes, before its environment goes:
  // the handlers run then, but destroy has already cut the runtime off from the app,
  // so their calls throw in the script (logged once for the runtime) and reach no one.
  const from = entries.mark();
  await destroyAndWait(kestrel, r);
  assert.deepEqual(r.reports, ['alive'], 'a destroyed runtime reaches the app no more');
  assert.equal(entries.find('JT:JSVMCallFunction abort: runtime destroyed', from).length, 1,
    'the handlers ran and saw RUNTIME_DESTROYED');

  // Settling afterwards finds no runtime: two log lines each, nothing else.
  settlers[0].resolve('late');
  settlers[1].reject(new Error('late'));
  const lines = await entries.waitFor('JT:NAPIPromiseCallback get runtime failed', { from, count: 2 });
  assert.equal(lines.length, 2);
  await scriptThreadDone(kestrel);
  assert.equal(entries.find(`get runtime failed: ${r.id}`, from).length, 2);
  assert.equal(r.reports.length, 1);
  // settlers[2] never settles: nothing is waiting for it any more.

  // The other runtime's promise was left alone.
  settlers[3].resolve('still there');
  assert.deepEqual((await other.reported(2))[1], [9, true, 'resolved', 'still there']);
  await destroyAndWait(kestrel, other);
  assert.deepEqual(entries.find(/ <- /, from), []);
});
