'use strict';
// Timers and microtasks in a runtime, with the web's rules, on the script thread's loop.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log, sleep } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { scriptThreadId, wakeUps, IDLE_AFTER_MS } = require('./helpers/script_thread');

const kestrel = loadModule('kestrel');
const r = new ScriptRuntime(kestrel);
test.after(() => r.destroy());

test('timers fire by due time, then in the order they were set, with their extra arguments', async () => {
  // Delays far apart: a script descheduled between two lines still sets them in order.
  const order = await r.eval(`{
    const out = [];
    const ids = [];
    ids.push(setTimeout((a, b) => out.push('150:' + a + b), 150, 'x', 'y'));
    ids.push(setTimeout(() => out.push('50a'), 50));
    ids.push(setTimeout(() => out.push('50b'), 50));
    ids.push(setTimeout((...rest) => out.push('0:' + rest.length), 0));
    ids.push(setTimeout(() => out.push('neg'), -5));
    ids.push(setTimeout(() => out.push('nan'), NaN));
    ids.push(setTimeout(() => { out.push('last'); report({ out, ids }) }, 300));
    out.push('sync');
  }`);
  assert.deepEqual(order.out, ['sync', '0:0', 'neg', 'nan', '50a', '50b', '150:xy', 'last']);
  assert.ok(order.ids.every((id) => Number.isInteger(id) && id > 0), String(order.ids));
  assert.deepEqual([...order.ids].sort((a, b) => a - b), order.ids, 'ids grow');
  assert.equal(new Set(order.ids).size, order.ids.length, 'ids are distinct');
});

test('queueMicrotask runs in order with promise reactions, before any timer', async () => {
  const order = await r.eval(`{
    const out = [];
    setTimeout(() => { out.push('timeout'); report(out) }, 0);
    queueMicrotask(() => { out.push('m1'); queueMicrotask(() => out.push('m1-nested')) });
    Promise.resolve().then(() => out.push('p1'));
    queueMicrotask(() => out.push('m2'));
    out.push('sync');
  }`);
  assert.deepEqual(order, ['sync', 'm1', 'p1', 'm2', 'm1-nested', 'timeout']);
});

test('clearing: before the timer is due, from another callback, an interval from its own, and any kind by id', async () => {
  const result = await r.eval(`{
    const out = [];
    const never = setTimeout(() => out.push('cleared before due'), 5);
    clearTimeout(never);
    let victim;
    setTimeout(() => clearTimeout(victim), 20);
    victim = setTimeout(() => out.push('cleared by an earlier callback'), 20);
    const crossed = setInterval(() => out.push('interval cleared with clearTimeout'), 3);
    clearTimeout(crossed);
    const crossed2 = setTimeout(() => out.push('timeout cleared with clearInterval'), 3);
    clearInterval(crossed2);
    for (const junk of [undefined, null, 'abc', -1, 0, 1.5, {}, 2 ** 40]) { clearTimeout(junk); clearInterval(junk) }
    let ticks = 0;
    const interval = setInterval(() => {
      if (++ticks < 3) return;
      clearInterval(interval);
      // Every cleared timer was due long before this one.
      setTimeout(() => report({ out, ticks }), 60);
    }, 25);
  }`);
  assert.deepEqual(result, { out: [], ticks: 3 });
});

test('queueMicrotask keeps its order when a script puts a "then" accessor on Object.prototype', async () => {
  const h = new ScriptRuntime(kestrel);
  const order = await h.eval(`{
    const out = [];
    Object.defineProperty(Object.prototype, 'then', { get() { out.push('then read') }, set() { out.push('then set') } });
    queueMicrotask(() => out.push('m1'));
    Promise.resolve().then(() => out.push('p'));
    queueMicrotask(() => out.push('m2'));
    setTimeout(() => report(out), 0);
  }`);
  assert.deepEqual(order, ['m1', 'p', 'm2']);
  h.destroy();
});

test('bad callbacks throw at the call, as the web does', async () => {
  const cases = ['setTimeout("report(1)", 1)', 'setInterval()', 'setTimeout({}, 1)', 'queueMicrotask(1)',
    'queueMicrotask()'];
  for (const call of cases) {
    const result = await r.eval(`try { ${call}; report('no error') } catch (e) { report(e instanceof TypeError) }`);
    assert.equal(result, true, call);
  }
});

test('a callback that throws is logged like an uncaught exception of a script, and the rest go on', async () => {
  const from = log.mark();
  r.run([
    'function failLater() { throw new RangeError("late failure") }',
    'setTimeout(failLater, 1)',
    'let n = 0; const i = setInterval(() => { if (++n === 2) { clearInterval(i); report("interval went on") } throw new Error("each tick " + n) }, 1)',
    'queueMicrotask(() => { throw new TypeError("micro failure") })',
  ].join('\n'), 'throwing.js');
  await r.reported(r.reports.length + 1);
  const [timeout] = await log.waitFor('JT:setTimeout callback failed', { from });
  assert.match(timeout, new RegExp(`JT:setTimeout callback failed in runtime ${r.id}: RangeError: late failure\\\\n\\s+at failLater \\(throwing\\.js:1:30\\)`));
  const ticks = await log.waitFor(`JT:setInterval callback failed in runtime ${r.id}: Error: each tick`, { from, count: 2 });
  assert.equal(ticks.length, 2);
  const [micro] = await log.waitFor('JT:queueMicrotask callback failed', { from });
  assert.match(micro, /JT:queueMicrotask callback failed in runtime \d+: TypeError: micro failure\\n\s+at throwing\.js:4:/);
  assert.equal(await r.eval('report("still usable")'), 'still usable');
});

test('a destroyed runtime\'s timers never fire', async () => {
  const doomed = new ScriptRuntime(kestrel);
  const witness = new ScriptRuntime(kestrel);
  // Console lines, not reports: a destroyed runtime's calls of the app are refused anyway.
  assert.equal(await doomed.eval(`
    setTimeout(() => console.log('doomed timeout'), 40);
    setInterval(() => console.log('doomed interval'), 10);
    queueMicrotask(() => setTimeout(() => console.log('doomed from a microtask'), 40));
    report('armed')`), 'armed');
  doomed.destroy();
  // The destroy runs on the script thread before the witness's script, whose timer is
  // due well after the doomed ones would have been.
  const from = log.mark();
  assert.equal(await witness.eval('console.log("witness start"); setTimeout(() => report("later"), 150)'), 'later');
  const after = log.messages().slice(from);
  const start = after.findIndex((m) => m.includes('witness start'));
  assert.ok(start >= 0);
  assert.deepEqual(after.slice(start).filter((m) => m.includes('doomed')), []);
  witness.destroy();
});

test('the script thread wakes for due timers only: none pending, nobody is woken', async () => {
  const tid = await scriptThreadId(r);

  assert.equal(await r.eval('globalThis.ticking = setInterval(() => {}, 20); report("ticking")'), 'ticking');
  const ticking = await wakeUps(tid, 300);
  assert.ok(ticking >= 5 && ticking <= 60, `an interval of 20 ms: ${ticking} wake-ups in 300 ms`);

  assert.equal(await r.eval('clearInterval(ticking); setTimeout(() => report("ran"), 1)'), 'ran');
  await sleep(IDLE_AFTER_MS); // the VM's own turns after the last activity
  assert.equal(await wakeUps(tid, 300), 0, 'no timer pending: nothing wakes the thread');
});
