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
    { call: () => kestrel.registerFunction(77, 'f', () => {}), message: 'JT:RegisterFunction get runtime failed', id: 77 },
    { call: () => kestrel.destroy(55), message: 'JT:Destroy get runtime failed', id: 55 },
    { call: () => kestrel.openInspector(66, false), message: 'JT:OpenInspector get runtime failed', id: 66 },
    { call: () => kestrel.closeInspector(88), message: 'JT:CloseInspector get runtime failed', id: 88 },
  ];
  for (const c of cases) {
    const from = log.mark();
    assert.equal(c.call(), undefined);
    await log.waitFor(c.message, { from });
    assert.equal(log.find(`get runtime failed: ${c.id}`, from).length, 1, c.message);
  }
  keep.destroy();
});

// Ids no create returned are refused on the spot with the line that says so; nothing
// reaches the script thread.
test('ids that are not runtime ids are refused with a line naming the function', async () => {
  const keep = new ScriptRuntime(kestrel);
  const cases = [
    { call: () => kestrel.destroy(0), line: 'NT:Destroy runtime id 0 was never handed out' },
    { call: () => kestrel.destroy(-5), line: 'NT:Destroy runtime id -5 was never handed out' },
    { call: () => kestrel.destroy('1'), line: 'NT:Destroy runtime id is not a number' },
    { call: () => kestrel.destroy(1.5), line: 'NT:Destroy runtime id 1.5 was never handed out' },
    { call: () => kestrel.openInspector(-1, false), line: 'NT:OpenInspector runtime id -1 was never handed out' },
    { call: () => kestrel.openInspector({}, false), line: 'NT:OpenInspector runtime id is not a number' },
    { call: () => kestrel.closeInspector(), line: 'NT:CloseInspector runtime id is not a number' },
    { call: () => kestrel.closeInspector(2 ** 32 + 1), line: 'NT:CloseInspector runtime id 4294967297 was never handed out' },
    { call: () => kestrel.registerFunction(keep.id, 'f', 42), line: 'NT:RegisterFunction function is not a function, its calls will fail' },
    { call: () => kestrel.runJavaScript(keep.id, 42), line: 'NT:RunJavaScript source is not a string, running an empty script' },
  ];
  await keep.eval('report(0)');
  for (const c of cases) {
    const from = log.mark();
    assert.equal(c.call(), undefined);
    const lines = log.find(/NT:|JT:|<-/, from).map((l) => l.replace(/^\[OrvoAppRuntime\]\[\d+\] /, ''));
    assert.deepEqual(lines, [c.line]);
    await heap();
    assert.deepEqual(log.find(/get runtime failed|<-/, from), [], c.line);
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

test('create refuses runtimes beyond the most the process holds: it returns 0 and says why', async () => {
  const from = log.mark();
  const ids = [];
  let refused = 0;
  for (let i = 0; i < 12000; i++) {
    const id = kestrel.create();
    if (id === 0) refused += 1;
    else ids.push(id);
  }
  assert.ok(refused > 0, 'some were refused');
  assert.ok(ids.length >= 1000 && ids.length + refused === 12000, `${ids.length} created`);
  const lines = log.find('NT:Create refused', from);
  assert.equal(lines.length, refused);
  assert.match(lines[0], /NT:Create refused: \d+ runtimes exist, the most the process holds at once; destroy one first$/);
  // The ones handed out work, and the app goes on.
  const last = ids[ids.length - 1];
  let answer = null;
  kestrel.registerFunction(last, 'answer', (v) => { answer = v; });
  kestrel.runJavaScript(last, 'answer(6 * 7)');
  await waitFor(() => answer !== null, { timeoutMs: 120000, what: 'the last runtime answering' });
  assert.equal(answer, 42);
  // Destroyed, their places are free again.
  for (const id of ids) kestrel.destroy(id);
  await waitFor(async () => (await rejection(heap())).reason === undefined, { timeoutMs: 120000, what: 'VM released' });
  const again = new ScriptRuntime(kestrel);
  assert.notEqual(again.id, 0);
  assert.equal(await again.eval('report("again")'), 'again');
  again.destroy();
});
