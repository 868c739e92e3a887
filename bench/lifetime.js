'use strict';
// How fast runtimes end when their owner lets them go, measured in one run next to a
// reference from the same run (the round trip of an idle runtime: a script that calls
// back into the app):
//  - destroy() of a runtime whose script loops over app calls: time until another
//    runtime answers, and how many app calls came after destroy returned;
//  - workers terminated while their runtimes loop over calls into them (five workers,
//    five rounds): the slowest terminate(), and the main runtime's answer after it;
//  - a worker whose runtime runs `for (;;) {}`: terminate(), then process.exit(0)
//    ending the process (a process of its own, since its script thread stays held);
//  - 12,000 create() calls: how long they take, how many were refused, and the
//    longest the app's own loop waited meanwhile;
//  - `await WebAssembly.instantiate(bytes)` in a runtime with no inspector and no
//    further app call: time until it reports back;
//  - 200,000 re-registrations of one name, then 100,000 script functions handed to the
//    app and dropped, with no gc() anywhere: the highest RSS above the start, with the
//    VM's heap beside it;
//  - 3,000 runs of one 100 KB script without a name: the VM's used heap before and
//    after.
//
//   build/bin/kestrel-host --expose-gc bench/lifetime.js   (bench/run.js 5 runs it too)

const { spawn } = require('node:child_process');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { loadKestrel } = require('./load_kestrel');

const now = () => Number(process.hrtime.bigint()) / 1e6;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(cond, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (!cond()) {
    if (Date.now() > deadline) throw new Error('timed out');
    await sleep(1);
  }
}

// A worker: a runtime whose script loops over calls into this worker, or never returns.
if (!isMainThread) {
  const kestrel = loadKestrel();
  const id = kestrel.create();
  const counter = new Int32Array(workerData.calls);
  kestrel.registerFunction(id, 'tick', () => Atomics.add(counter, 0, 1));
  kestrel.runJavaScript(id, workerData.endless ? 'tick(); for (;;) {}' : 'for (;;) tick()');
  parentPort.postMessage('started');
  return;
}

function startWorker(endless) {
  const calls = new SharedArrayBuffer(4);
  const worker = new Worker(__filename, { workerData: { calls, endless } });
  return { worker, counter: new Int32Array(calls) };
}

// Runs source in a fresh runtime of kestrel and resolves with what the script reported.
function answer(kestrel, id, source) {
  return new Promise((resolve) => {
    kestrel.registerFunction(id, 'report', resolve);
    kestrel.runJavaScript(id, source);
  });
}

async function referenceRoundTripMs(kestrel) {
  const id = kestrel.create();
  await answer(kestrel, id, 'report(0)');
  const times = [];
  for (let i = 0; i < 20; i++) {
    const t0 = now();
    await answer(kestrel, id, `report(${i})`);
    times.push(now() - t0);
  }
  kestrel.destroy(id);
  return times.sort((a, b) => a - b)[10];
}

async function destroyOfALoop(kestrel) {
  const other = kestrel.create();
  await answer(kestrel, other, 'report(0)');
  const looping = kestrel.create();
  let calls = 0;
  kestrel.registerFunction(looping, 'f', () => { calls += 1; });
  kestrel.runJavaScript(looping, 'for (;;) f()');
  await until(() => calls >= 100);
  const t0 = now();
  kestrel.destroy(looping);
  const atDestroy = calls;
  await answer(kestrel, other, 'report(1)');
  const ms = now() - t0;
  kestrel.destroy(other);
  return { ms, callsAfter: calls - atDestroy };
}

async function terminatedWorkers(kestrel) {
  const main = kestrel.create();
  await answer(kestrel, main, 'report(0)');
  let slowestTerminate = 0;
  let slowestAnswer = 0;
  for (let round = 0; round < 5; round++) {
    const workers = Array.from({ length: 5 }, () => startWorker(false));
    await Promise.all(workers.map((w) => new Promise((resolve) => w.worker.once('message', resolve))));
    await until(() => workers.some((w) => Atomics.load(w.counter, 0) >= 20));
    const t0 = now();
    await Promise.all(workers.map((w) => w.worker.terminate()));
    const terminated = now() - t0;
    await answer(kestrel, main, `report(${round})`);
    slowestTerminate = Math.max(slowestTerminate, terminated);
    slowestAnswer = Math.max(slowestAnswer, now() - t0);
  }
  kestrel.destroy(main);
  return { slowestTerminate, slowestAnswer };
}

// A process of its own: its worker's runtime holds the script thread for good.
function endlessWorkerProcess() {
  const source = `
    const { Worker } = require('node:worker_threads');
    const now = () => Number(process.hrtime.bigint()) / 1e6;
    const w = new Worker(${JSON.stringify(__filename)}, { workerData: { calls: new SharedArrayBuffer(4), endless: true } });
    w.once('message', async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
      const t0 = now();
      await w.terminate();
      process.stdout.write(String(now() - t0) + '\\n' + String(now()) + '\\n');
      process.exit(0);
    });`;
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', source], { stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('exit', (code, signal) => {
      const exitedAt = now();
      clearTimeout(timer);
      const [terminateMs, exitCalledAt] = output.trim().split('\n').map(Number);
      resolve({ code, signal, terminateMs, exitMs: exitedAt - exitCalledAt });
    });
  });
}

async function manyCreates(kestrel) {
  let longestGap = 0;
  let last = now();
  let running = true;
  const watch = (async () => {
    while (running) {
      await new Promise((resolve) => setImmediate(resolve));
      const t = now();
      longestGap = Math.max(longestGap, t - last);
      last = t;
    }
  })();
  const t0 = now();
  const ids = [];
  let refused = 0;
  for (let i = 0; i < 12000; i++) {
    const id = kestrel.create();
    if (id === 0) refused += 1;
    else ids.push(id);
    if (i % 500 === 0) await new Promise((resolve) => setImmediate(resolve));
  }
  const createMs = now() - t0;
  const reply = await answer(kestrel, ids[ids.length - 1], 'report("alive")');
  const aliveMs = now() - t0;
  for (const id of ids) kestrel.destroy(id);
  running = false;
  await watch;
  // Their places are free once the script thread has closed them: the VM goes with the
  // last, and its statistics are refused then.
  for (let released = false; !released;) {
    released = await kestrel.getHeapStatistics().then(() => false, () => true);
    if (!released) await sleep(10);
  }
  return { createMs, refused, created: ids.length, reply, aliveMs, longestGap };
}

// The smallest WebAssembly module with an exported function that adds.
const WASM_ADD = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
  0x01, 0x07, 0x01, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f, 0x03, 0x02, 0x01, 0x00,
  0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00,
  0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b];

async function wasmInIdleRuntime(kestrel) {
  const id = kestrel.create();
  await answer(kestrel, id, 'report(0)');
  // Past the window in which the script thread still pumps the VM after its last task.
  await sleep(1500);
  const times = [];
  let unanswered = 0;
  for (let i = 0; i < 5; i++) {
    const t0 = now();
    const sum = await Promise.race([
      answer(kestrel, id, `WebAssembly.instantiate(new Uint8Array(${JSON.stringify(WASM_ADD)}))
        .then(({ instance }) => report(instance.exports.add(40, 2)))`),
      sleep(5000).then(() => null)]);
    if (sum === null) unanswered += 1;
    else if (sum !== 42) throw new Error(`wasm answered ${sum}`);
    times.push(now() - t0);
    await sleep(1500);
  }
  kestrel.destroy(id);
  return { times: times.sort((a, b) => a - b), unanswered };
}

const heapOf = (kestrel) => kestrel.getHeapStatistics();
const mb = (bytes) => (bytes / 1048576).toFixed(1);

async function leftovers(kestrel) {
  const id = kestrel.create();
  await answer(kestrel, id, 'report(0)');
  const rss0 = process.memoryUsage().rss;
  const heap0 = await heapOf(kestrel);
  let peak = 0;
  const sample = () => { peak = Math.max(peak, process.memoryUsage().rss - rss0); };
  const noop = () => {};
  for (let i = 0; i < 200000; i++) {
    kestrel.registerFunction(id, 'f', noop);
    if (i % 2000 === 1999) {
      await answer(kestrel, id, 'report(typeof f)');
      sample();
    }
  }
  const afterRegistrations = await heapOf(kestrel);
  const peakRegistrations = peak;
  kestrel.registerFunction(id, 'take', noop);
  for (let i = 0; i < 100; i++) {
    await answer(kestrel, id, 'for (let i = 0; i < 1000; i++) take(function () { return i; }); report(0)');
    sample();
  }
  const afterFunctions = await heapOf(kestrel);
  kestrel.destroy(id);
  return { peakRegistrations, peak, heap0, afterRegistrations, afterFunctions };
}

async function unnamedRuns(kestrel) {
  const id = kestrel.create();
  await answer(kestrel, id, 'report(0)');
  const body = `var table = [${Array.from({ length: 14000 }, (_, i) => i * 7).join(',')}];`;
  const source = `${body.padEnd(100 * 1024, ' ')}\n`;
  const before = await heapOf(kestrel);
  let done = 0;
  kestrel.registerFunction(id, 'done', () => { done += 1; });
  for (let i = 0; i < 3000; i++) {
    kestrel.runJavaScript(id, `${source}done()`);
    if (i % 100 === 99) await until(() => done === i + 1);
  }
  await answer(kestrel, id, 'report(0)');
  const after = await heapOf(kestrel);
  kestrel.destroy(id);
  return { before, after };
}

(async () => {
  const kestrel = loadKestrel();
  // Keeps the app alive while a section waits on the script thread alone.
  const keepAlive = setInterval(() => {}, 1000);
  // Sections by name (all when none is given): destroy workers endless creates wasm leftovers unnamed.
  const wanted = process.argv.slice(2);
  const want = (name) => wanted.length === 0 || wanted.includes(name);
  const reference = await referenceRoundTripMs(kestrel);
  console.log(`reference: idle runtime round trip (median)       ${reference.toFixed(2)} ms`);
  if (want('destroy')) {
    const d = await destroyOfALoop(kestrel);
    console.log(`destroy of a loop over app calls -> other answers  ${d.ms.toFixed(2)} ms (goal < 1000), app calls after destroy: ${d.callsAfter}`);
  }
  if (want('workers')) {
    const w = await terminatedWorkers(kestrel);
    console.log(`5 workers x 5 rounds terminated while looping:     slowest terminate ${w.slowestTerminate.toFixed(1)} ms, main answered within ${w.slowestAnswer.toFixed(1)} ms (goal < 1000 each)`);
  }
  if (want('endless')) {
    const e = await endlessWorkerProcess();
    console.log(`worker running for (;;) {}: terminate              ${e.terminateMs.toFixed(1)} ms, process.exit to exit ${e.exitMs.toFixed(1)} ms (goal < 2000), exit code ${e.code}${e.signal ? ` signal ${e.signal}` : ''}`);
  }
  if (want('creates')) {
    const c = await manyCreates(kestrel);
    console.log(`12,000 create(): ${c.created} created, ${c.refused} refused in ${c.createMs.toFixed(1)} ms; the last answered "${c.reply}" after ${c.aliveMs.toFixed(1)} ms; longest app loop gap ${c.longestGap.toFixed(1)} ms`);
  }
  if (want('wasm')) {
    const wasm = await wasmInIdleRuntime(kestrel);
    console.log(`await WebAssembly.instantiate in an idle runtime:  median ${wasm.times[2].toFixed(1)} ms, slowest ${wasm.times[4].toFixed(1)} ms (goal < 100), ${wasm.unanswered} of 5 unanswered after 5 s; reference round trip ${reference.toFixed(2)} ms`);
  }
  if (want('leftovers')) {
    const l = await leftovers(kestrel);
    console.log(`200,000 re-registrations, no gc(): RSS peak +${mb(l.peakRegistrations)} MB; VM heap used ${mb(l.heap0.usedHeapSize)} -> ${mb(l.afterRegistrations.usedHeapSize)} MB, external ${mb(l.afterRegistrations.externalMemory || 0)} MB`);
    console.log(`then 100,000 script functions dropped: RSS peak +${mb(l.peak)} MB (goal <= 64); VM heap used ${mb(l.afterFunctions.usedHeapSize)} MB, external ${mb(l.afterFunctions.externalMemory || 0)} MB`);
  }
  if (want('unnamed')) {
    const u = await unnamedRuns(kestrel);
    console.log(`3,000 unnamed runs of a 100 KB script: VM heap used ${mb(u.before.usedHeapSize)} -> ${mb(u.after.usedHeapSize)} MB (goal: within 10 MB)`);
  }
  clearInterval(keepAlive);
  process.exit(0);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
