'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log, waitFor } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');

const heap = () => kestrel.getHeapStatistics();
const rejection = (promise) => promise.then(() => assert.fail('expected a rejection'), (reason) => ({ reason }));

test('ids count up from 1 and are never reused; a script right after create runs in the new runtime', async () => {
  const first = new ScriptRuntime(kestrel);
  assert.equal(first.id, 1);
  assert.equal(await first.eval('report(typeof report)'), 'function');
  first.destroy();
  const second = new ScriptRuntime(kestrel);
  assert.equal(second.id, 2);
  assert.equal(await second.eval('report(1 + 1)'), 2);
  second.destroy();
});

test('runtimes are independent environments that share one VM', async () => {
  const a = new ScriptRuntime(kestrel);
  const b = new ScriptRuntime(kestrel);
  a.run('globalThis.shared = "a"');
  assert.equal(await b.eval('report(typeof shared)'), 'undefined');
  assert.equal(await a.eval('report(shared)'), 'a');
  const withTwo = await heap();
  assert.ok(withTwo.numberOfNativeContexts >= 2);

  // Destroying one runtime leaves the VM to the other one.
  a.destroy();
  assert.equal(await b.eval('report("still here")'), 'still here');
  const withOne = await heap();
  assert.ok(withOne.numberOfNativeContexts >= 1);
  b.destroy();
  // The last one takes the VM with it: statistics are refused with undefined.
  assert.deepEqual(await rejection(heap()), { reason: undefined });
});

test('a runtime destroyed before its creation task ran is created and then closed', async () => {
  const id = kestrel.create();
  kestrel.destroy(id);
  assert.deepEqual(await rejection(heap()), { reason: undefined });
  // The next create builds a fresh VM.
  const next = new ScriptRuntime(kestrel);
  assert.equal(next.id, id + 1);
  assert.equal(await next.eval('report("fresh")'), 'fresh');
  next.destroy();
});

test('unknown ids only log', async () => {
  const keep = new ScriptRuntime(kestrel);
  const cases = [
    { call: () => kestrel.runJavaScript(999, 'report(1)'), message: 'JT:RunJavaScript get runtime failed', id: 999 },
    { call: () => kestrel.destroy(0), message: 'JT:Destroy get runtime failed', id: 0 },
    { call: () => kestrel.destroy(-5), message: 'JT:Destroy get runtime failed', id: -5 },
    { call: () => kestrel.registerFunction(77, 'f', () => {}), message: 'JT:RegisterFunction get runtime failed', id: 77 },
    { call: () => kestrel.openInspector(-1, false), message: 'JT:OpenInspector get runtime failed', id: -1 },
    { call: () => kestrel.closeInspector(), message: 'JT:CloseInspector get runtime failed', id: 0 },
  ];
  for (const c of cases) {
    const from = log.mark();
    assert.equal(c.call(), undefined);
    await log.waitFor(c.message, { from });
    assert.equal(log.find(`get runtime failed: ${c.id}`, from).length, 1, c.message);
  }
  keep.destroy();
});

test('destroying a runtime twice closes it once', async () => {
  const r = new ScriptRuntime(kestrel);
  await r.eval('report(0)');
  const from = log.mark();
  r.destroy();
  r.destroy();
  await log.waitFor('JT:Destroy get runtime failed', { from });
  assert.equal(log.find('close runtime failed', from).length, 0);
});

test('many runtimes come and go with the VM following the registry', async () => {
  const start = kestrel.create();
  kestrel.destroy(start);
  for (let round = 0; round < 3; round++) {
    const live = Array.from({ length: 20 }, () => new ScriptRuntime(kestrel));
    const answers = await Promise.all(live.map((r, i) => r.eval(`report(${i} * 2)`)));
    assert.deepEqual(answers, live.map((_, i) => i * 2));
    const stats = await heap();
    assert.ok(stats.numberOfNativeContexts >= 20);
    for (const r of live) r.destroy();
    assert.deepEqual(await rejection(heap()), { reason: undefined });
  }
  const last = kestrel.create();
  assert.equal(last, start + 61);
  kestrel.destroy(last);
});

test('create after a destroyed runtime answers heap statistics again', async () => {
  const r = new ScriptRuntime(kestrel);
  await r.eval('report(1)');
  const stats = await heap();
  assert.ok(stats.usedHeapSize > 0);
  r.destroy();
  await waitFor(async () => (await rejection(heap())).reason === undefined, { what: 'VM released' });
});
