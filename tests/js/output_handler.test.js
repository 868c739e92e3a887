'use strict';
// setOutputHandler: what a runtime's scripts write and the errors nobody catches reach
// the app's handler, on the thread that created the runtime, main thread and worker alike.
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { loadModule, log, waitFor } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const scenarios = require('./workers/output_scenarios');

const kestrel = loadModule('kestrel');

// Runs a scenario in a worker of its own, which ends afterwards.
function inWorker(scenario, args) {
  const worker = new Worker(path.join(__dirname, 'workers', 'worker.js'), {
    workerData: { scenario, args },
  });
  return new Promise((resolve, reject) => {
    worker.once('message', (m) => {
      worker.postMessage('end');
      if (m.error) reject(new Error(m.error));
      else resolve({ ...m.result, workerThread: worker.threadId });
    });
    worker.once('error', reject);
  });
}

const places = [
  ['main thread', (scenario, args) => scenarios[scenario](kestrel, args)],
  ['worker', inWorker],
];

for (const [place, run] of places) {
  test(`${place}: console at every level and every unclaimed error reach the handler, and not the log`, async () => {
    const result = await run('outputEntries', { tag: place });
    assert.equal(result.set, true);
    assert.deepEqual(result.threads, [place === 'worker' ? result.workerThread : 0]);
    assert.deepEqual(result.consoleEntries, [
      [true, 'log', "log 1 { a: [ 1 ] } Map(1) { 'k' => 2 }"], [true, 'info', 'info'], [true, 'debug', 'debug'],
      [true, 'warn', 'warn 7'], [true, 'error', 'error'], [true, 'trace', 'Trace: trace'],
    ]);
    assert.match(result.trace, /^Trace: trace\n\s+at output\.js:2:/);
    assert.equal(result.logged, 0, 'without alsoLog nothing goes to HiLog');
    const stackOf = (name, message) => `${name}: ${message}`;
    assert.deepEqual(result.errors, [
      { source: 'unhandledRejection', text: '42', error: undefined },
      { source: 'runJavaScript', text: 'Error: uncaught in ' + place,
        error: { isError: true, name: 'Error', message: `uncaught in ${place}`, code: undefined,
          stack: stackOf('Error', `uncaught in ${place}`), frames: true } },
      { source: 'queueMicrotask', text: 'RangeError: from microtask',
        error: { isError: true, name: 'RangeError', message: 'from microtask', code: 'E_MICRO',
          stack: stackOf('RangeError', 'from microtask'), frames: true } },
      { source: 'runJavaScript', text: result.errors[3].text,
        error: { isError: true, name: 'SyntaxError', message: result.errors[3].error.message, code: undefined,
          stack: result.errors[3].error.stack, frames: result.errors[3].error.frames } },
      { source: 'setTimeout', text: 'TypeError: from timer',
        error: { isError: true, name: 'TypeError', message: 'from timer', code: undefined,
          stack: stackOf('TypeError', 'from timer'), frames: true } },
      { source: 'runJavaScript', text: 'a string', error: undefined },
      { source: 'unhandledRejection', text: "{ reason: 'plain', toString: [Function: toString] }", error: undefined },
    ]);
    assert.match(result.errors[3].text, /^SyntaxError: /);
  });

  test(`${place}: a flood loses entries and says how many; one entry over the bound arrives cut`, async () => {
    const lines = 3000;
    const result = await run('outputFlood', { lines });
    assert.ok(result.lost.length >= 1, 'entries were lost');
    for (const [count, text] of result.lost) {
      assert.ok(count >= 1);
      assert.equal(text, `${count} entries lost: the script wrote faster than the app took them`);
    }
    // What waited while the app's thread was held: at most the bound, after what the
    // first call took; every line is either delivered or counted lost.
    const lost = result.lost.reduce((n, [count]) => n + count, 0);
    assert.ok(result.delivered < lines, `${result.delivered} delivered`);
    assert.equal(result.delivered + result.others + lost, lines + 2, 'each entry delivered or counted lost');
    assert.equal(result.ordered, true, 'in the order the script wrote them');
    assert.ok(result.kinds.indexOf('lost') > 0, 'the loss is told after what was kept');
    if (result.cut) {
      assert.equal(result.cut.cut, true);
      assert.ok(result.cut.bytes < 64 * 1024, `${result.cut.bytes} bytes`);
      assert.equal(result.cut.marked, true);
    }
  });

  test(`${place}: after destroy the handler is called no more`, async () => {
    const result = await run('outputAfterDestroy', {});
    assert.ok(result.atDestroy >= 6);
    assert.equal(result.after, result.atDestroy);
  });
}

test('an entry over the byte bound arrives cut, with a mark', async () => {
  const r = new ScriptRuntime(kestrel);
  const entries = [];
  kestrel.setOutputHandler(r.id, (e) => entries.push(e));
  r.run('const e = new Error("x".repeat(200000)); e.code = "C".repeat(100000); throw e');
  await waitFor(() => entries.length === 1);
  const [entry] = entries;
  r.destroy();
  assert.equal(entry.cut, true);
  assert.ok(entry.error.message.endsWith(' …[line cut]'));
  assert.ok(entry.error.code.endsWith(' …[line cut]'));
  const bytes = ['message', 'stack', 'code', 'name'].reduce((n, k) => n + Buffer.byteLength(entry.error[k]), 0);
  assert.ok(bytes + Buffer.byteLength(entry.text) <= 64 * 1024, `${bytes} bytes`);
});

test('setOutputHandler refuses what it cannot honour, alsoLog keeps the log, null gives it back', async () => {
  const r = new ScriptRuntime(kestrel);
  assert.equal(kestrel.setOutputHandler(987654, () => {}), false);
  assert.equal(kestrel.setOutputHandler(r.id, 'not a function'), false);
  const entries = [];
  assert.equal(kestrel.setOutputHandler(r.id, (e) => entries.push(e), true), true);
  const from = log.mark();
  r.run('console.log("both")');
  await log.waitFor(`JT:Console ${r.id}: both`, { from });
  await waitFor(() => entries.length === 1);
  assert.equal(kestrel.setOutputHandler(r.id, null), true);
  r.run('console.log("log only"); throw new Error("logged again")');
  await log.waitFor(`JT:RunJavaScript noname_`, { from });
  await log.waitFor(`JT:Console ${r.id}: log only`, { from });
  assert.equal(entries.length, 1);
  // A handler that throws is logged; the next entries still come.
  const later = [];
  kestrel.setOutputHandler(r.id, (e) => {
    later.push(e.text);
    throw new Error('handler failure');
  });
  r.run('console.log("one"); console.log("two")');
  await waitFor(() => later.length === 2);
  await log.waitFor(`NT:output handler of runtime ${r.id} threw: handler failure`, { from });
  r.destroy();
});
