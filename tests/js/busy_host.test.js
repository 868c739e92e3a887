'use strict';
// A host thread that is busy (here a worker blocked in Atomics.wait) holds nothing of
// the script thread: the answers that go back to it without the script waiting for
// them (heap statistics, a destroy's release of host references) are posted, and the
// other runtimes' work goes on meanwhile. The busy thread gets its answers once free.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const { loadModule, log, waitFor } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');

// The worker does what a case asks, says 'busy' and blocks its thread until the main
// thread opens the gate (or for far longer than the script thread would ever wait).
const workerSource = `
  const { parentPort, workerData } = require('node:worker_threads');
  const { loadModule } = require(${JSON.stringify(path.join(__dirname, 'helpers', 'kestrel.js'))});
  const kestrel = loadModule('kestrel');
  const gate = new Int32Array(workerData.gate);
  const cases = {
    heapStatistics() {
      kestrel.getHeapStatistics().then(
        (s) => parentPort.postMessage({ settled: typeof s.usedHeapSize }),
        (e) => parentPort.postMessage({ settled: String(e) }));
    },
    // Registered for certain before the destroy, which drops work still queued.
    async destroyWithRegistrations() {
      const id = kestrel.create();
      await new Promise((resolve) => {
        kestrel.registerFunction(id, 'ready', resolve);
        kestrel.registerFunction(id, 'other', () => 1);
        kestrel.runJavaScript(id, 'ready()');
      });
      // Out of the host call first: it answers the script once this task is over.
      await new Promise((resolve) => setImmediate(resolve));
      kestrel.destroy(id);
    },
  };
  parentPort.on('message', async (what) => {
    await cases[what]();
    parentPort.postMessage('busy');
    Atomics.wait(gate, 0, 0, 60000);
    parentPort.postMessage('free');
  });
`;

const cases = [
  { name: 'heap statistics', work: 'heapStatistics', after: { settled: 'number' } },
  { name: "a destroy's release of host references", work: 'destroyWithRegistrations', after: null },
];

for (const c of cases) {
  test(`a busy app thread does not hold the script thread: ${c.name}`, async (t) => {
    const r = new ScriptRuntime(kestrel);
    t.after(() => r.destroy());
    assert.equal(await r.eval('report(1)'), 1);
    const gate = new Int32Array(new SharedArrayBuffer(4));
    const worker = new Worker(workerSource, { eval: true, workerData: { gate: gate.buffer } });
    t.after(() => worker.terminate());
    const messages = [];
    worker.on('message', (m) => messages.push(m));
    const from = log.mark();
    worker.postMessage(c.work);
    await waitFor(() => messages.includes('busy'), { what: 'the worker to be busy' });
    // Queued behind the worker's work on the script thread, answered while the worker
    // is still blocked: the script thread did not wait for it.
    assert.equal(await r.eval('report(2)'), 2);
    assert.equal(messages.includes('free'), false, 'the worker was let go before the script answered');
    assert.deepEqual(log.find('SendSyncTask: timeout', from), []);
    Atomics.store(gate, 0, 1);
    Atomics.notify(gate, 0);
    await waitFor(() => messages.includes('free'), { what: 'the worker to be free' });
    if (c.after) {
      await waitFor(() => messages.find((m) => m.settled), { what: "the worker's answer" });
      assert.deepEqual(messages.find((m) => m.settled), c.after);
    }
    // The script thread never gave up waiting for anyone.
    assert.deepEqual(log.find('SendSyncTask: timeout', from), []);
  });
}
