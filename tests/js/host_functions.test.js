'use strict';
const fs = require('node:fs');
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log, waitFor } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { CollectionWatch } = require('./helpers/gc');

const kestrel = loadModule('kestrel');
const underAddressSanitizer = fs.readFileSync('/proc/self/maps', 'utf8').includes('libasan');

// What a script sees when its call throws: [code, message].
const caught = (call) => `try { ${call}; report("no throw") } catch (e) { report([e.code, e.message]) }`;

test('host failures are thrown into the script with their code and message', async () => {
  const r = new ScriptRuntime(kestrel);
  const cases = [
    { name: 'coded', fn: () => { throw Object.assign(new Error('disk full'), { code: 'E_FULL' }); },
      expected: ['E_FULL', 'disk full'] },
    { name: 'numericCode', fn: () => { throw Object.assign(new Error('bad'), { code: 7 }); },
      expected: ['GENERAL_ERROR', 'bad'] },
    { name: 'plainError', fn: () => { throw new RangeError('out of range'); }, expected: ['GENERAL_ERROR', 'out of range'] },
    { name: 'number', fn: () => { throw 5; }, expected: ['GENERAL_ERROR', 'Unknown error'] },
    { name: 'objectWithStrings', fn: () => { throw { code: 'C', message: 'M' }; }, expected: ['C', 'M'] },
  ];
  for (const c of cases) kestrel.registerFunction(r.id, c.name, c.fn);
  for (const c of cases) {
    const from = log.mark();
    assert.deepEqual(await r.eval(caught(`${c.name}()`)), c.expected, c.name);
    const [line] = log.find('NT:JSVMCallFunction run failed: napi_call_function failed', from);
    assert.ok(line, c.name);
    if (c.fn.toString().includes('Error(')) assert.match(line, /failed\n\w*Error: /, c.name);
  }
  r.destroy();
});

test('arguments arrive in order, without the script\'s this, and results come back', async () => {
  const r = new ScriptRuntime(kestrel);
  const seen = [];
  kestrel.registerFunction(r.id, 'probe', function (...args) {
    seen.push({ count: args.length, args, self: this });
    return args.length;
  });
  assert.equal(await r.eval('report(probe())'), 0);
  assert.equal(await r.eval('report(probe.call({ mine: 1 }, "a", 2, [3]))'), 3);
  assert.deepEqual(seen, [{ count: 0, args: [], self: undefined }, { count: 3, args: ['a', 2, [3]], self: undefined }]);
  kestrel.registerFunction(r.id, 'nothing', () => undefined);
  assert.equal(await r.eval('report(nothing() === undefined)'), true);
  r.destroy();
});

test('registering a name again rebinds it, and the replaced function refuses calls', async () => {
  const r = new ScriptRuntime(kestrel);
  kestrel.registerFunction(r.id, 'version', () => 1);
  r.run('globalThis.oldVersion = version');
  assert.equal(await r.eval('report(version())'), 1);
  kestrel.registerFunction(r.id, 'version', () => 2);
  assert.equal(await r.eval('report(version())'), 2);
  assert.deepEqual(await r.eval(caught('oldVersion()')),
    ['CALLBACK_INVALID', 'callback has been replaced or destroyed']);
  // The global stays a hidden, read-only function.
  assert.deepEqual(await r.eval('{ const d = Object.getOwnPropertyDescriptor(globalThis, "version"); ' +
    'report([typeof d.value, d.writable, d.enumerable]) }'), ['function', false, false]);
  r.destroy();
});

test('replaced registrations go once their function is collected; one a script keeps still refuses calls', async () => {
  const r = new ScriptRuntime(kestrel);
  const fn = () => 1;
  kestrel.registerFunction(r.id, 'again', fn);
  r.run('globalThis.kept = again');
  const reRegister = async (count) => {
    for (let done = 0; done < count; done += 1000) {
      for (let i = 0; i < 1000; i++) kestrel.registerFunction(r.id, 'again', fn);
      assert.equal(await r.eval('gc(); report(again())'), 1);
    }
  };
  const figures = async () => {
    global.gc();
    await r.eval('gc(); report(0)');
    const stats = await kestrel.getHeapStatistics();
    return { rss: process.memoryUsage().rss, heap: stats.usedHeapSize, handles: stats.usedGlobalHandlesSize };
  };
  await reRegister(20000);
  const before = await figures();
  await reRegister(40000);
  const after = await figures();
  const keptCall = await r.eval(caught('kept()'));
  r.destroy();

  assert.deepEqual(keptCall, ['CALLBACK_INVALID', 'callback has been replaced or destroyed']);
  const grown = `${JSON.stringify(before)} -> ${JSON.stringify(after)}`;
  // AddressSanitizer holds freed memory back in quarantine, so RSS only tells in a
  // normal build.
  if (!underAddressSanitizer) {
    assert.ok(after.rss - before.rss < 4 * 1024 * 1024, `RSS stays within a few MB: ${grown}`);
  }
  assert.ok(after.heap - before.heap < 1024 * 1024, `the engine heap stays flat: ${grown}`);
  assert.ok(after.handles - before.handles < 16 * 1024, `global handles stay flat: ${grown}`);
});

test('a non-function registers, and every call of it fails with GENERAL_ERROR', async () => {
  const r = new ScriptRuntime(kestrel);
  kestrel.registerFunction(r.id, 'notCallable', { some: 'object' });
  assert.deepEqual(await r.eval(caught('notCallable()')), ['GENERAL_ERROR', 'Unknown error']);
  r.destroy();
});

test('a host function slower than the time limit throws CALL_TIMEOUT into the script and still completes', async () => {
  const r = new ScriptRuntime(kestrel);
  let completed = false;
  // Its late answer is a rejected promise that nobody bridges any more: dropping it must
  // not surface as an unhandled rejection, which would end this process.
  kestrel.registerFunction(r.id, 'slow', () => {
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 3500);
    completed = true;
    return Promise.reject(new Error('too late'));
  });
  const from = log.mark();
  assert.deepEqual(await r.eval(caught('slow()'), 'slow.js'),
    ['CALL_TIMEOUT', 'the app did not answer within 3 seconds; its late answer is dropped']);
  assert.equal(completed, true);
  assert.equal(log.find('SendSyncTask: timeout', from).length, 1);
  assert.equal(await r.eval('report("alive")'), 'alive');
  r.destroy();
});

test('registering into an unknown runtime logs and lets the host function go', async () => {
  const keep = new ScriptRuntime(kestrel);
  const watch = new CollectionWatch();
  const from = log.mark();
  (() => {
    const fn = () => {};
    watch.watch(fn, 'orphan');
    kestrel.registerFunction(12345, 'orphan', fn);
  })();
  await log.waitFor('JT:RegisterFunction get runtime failed', { from });
  await watch.collectedAll(['orphan']);
  keep.destroy();
});

test('destroy releases the registered host functions to the collector', async () => {
  const watch = new CollectionWatch();
  const r = new ScriptRuntime(kestrel);
  (() => {
    for (const name of ['one', 'two', 'three']) {
      const fn = () => name;
      watch.watch(fn, name);
      kestrel.registerFunction(r.id, name, fn);
    }
  })();
  assert.equal(await r.eval('report(one() + two() + three())'), 'onetwothree');
  const from = log.mark();
  r.destroy();
  await watch.collectedAll(['one', 'two', 'three']);
  assert.equal(log.find('napi_delete_reference', from).length, 0);
});

test('heap statistics carry the thirteen figures in order', async () => {
  const r = new ScriptRuntime(kestrel);
  const keys = ['totalHeapSize', 'totalHeapSizeExecutable', 'totalPhysicalSize', 'totalAvailableSize',
    'usedHeapSize', 'heapSizeLimit', 'mallocedMemory', 'externalMemory', 'peakMallocedMemory',
    'numberOfNativeContexts', 'numberOfDetachedContexts', 'totalGlobalHandlesSize', 'usedGlobalHandlesSize'];
  const [a, b] = await Promise.all([kestrel.getHeapStatistics(), kestrel.getHeapStatistics('ignored', 1)]);
  for (const stats of [a, b]) {
    assert.deepEqual(Object.keys(stats), keys);
    for (const key of keys) assert.equal(typeof stats[key], 'number', key);
    assert.ok(stats.usedHeapSize > 0 && stats.heapSizeLimit >= stats.usedHeapSize);
  }
  assert.notEqual(a, b);
  r.destroy();
  await waitFor(() => kestrel.getHeapStatistics().then(() => false, (reason) => reason === undefined),
    { what: 'statistics refused once the VM is gone' });
});
