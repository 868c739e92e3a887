'use strict';
// An app that ends its process while the script thread is busy, run as a child host:
//   kestrel-host --expose-gc app.js <ending> <state> <seed>
// <state> says what the script thread is doing (states below), <ending> how the
// process ends (endings below), <seed> how long after the state is reached (0 to 40 ms).
// The same file runs as the worker of the endings that put the work in a worker.
// Prints "ready" once the state is reached; the parent checks the exit status.

const { isMainThread, parentPort, workerData, Worker } = require('node:worker_threads');
const { loadModule } = require('../helpers/kestrel');

const kestrel = loadModule('kestrel');

// The heavy states are smaller in the sanitizer builds, where each object costs several
// times as much; they still keep the script thread busy well past the end.
const big = process.env.KESTREL_PROCESS_END_SMALL ? 100000 : 1000000;

// Runs source in a new runtime whose script calls ready() once; resolves then.
function runUntilReady(source, functions = {}) {
  return new Promise((resolve) => {
    const id = kestrel.create();
    kestrel.registerFunction(id, 'ready', () => resolve(id));
    for (const [name, fn] of Object.entries(functions)) kestrel.registerFunction(id, name, fn);
    kestrel.runJavaScript(id, source);
  });
}

// What the script thread is doing when the process ends. Each resolves once the script
// thread is at it.
const states = {
  // A script that never returns, calling into the engine's clock (and, once hot, its
  // optimising compiler).
  async clockLoop() {
    await runUntilReady('ready(); for (;;) Date.now();');
  },
  // A script that never returns, allocating all the time (young and old collections).
  async allocatingLoop() {
    await runUntilReady(`ready();
      const keep = [];
      for (let i = 0; ; i++) keep[i & 4095] = { i, at: Date.now(), text: 'x' + i, list: [i, i + 1] };`);
  },
  // 300 runtimes being closed one after the other.
  async destroysDraining() {
    const ids = [];
    for (let i = 0; i < 300; i++) ids.push(kestrel.create());
    // Tasks run in order: once the last runtime's script runs, all 300 exist.
    await runUntilReady('ready()');
    for (const id of ids) kestrel.destroy(id);
  },
  // A script that received an app promise of a large array, then collecting garbage
  // while the runtime is destroyed.
  async collectingAfterBigPromise() {
    // Settled after the script has attached to it: the array crosses when it arrives.
    const list = () => new Promise((resolve) => {
      setTimeout(() => resolve(Array.from({ length: big }, (_, i) => ({ i }))), 10);
    });
    const id = await runUntilReady(`
      list().then((items) => { ready(items.length); items = null; gc(); gc(); });`, { list });
    kestrel.destroy(id);
  },
  // A runtime with a large heap being destroyed.
  async destroyingBigHeap() {
    const id = await runUntilReady(`
      globalThis.kept = Array.from({ length: ${big} }, (_, i) => ({ i, text: 'v' + i }));
      ready();`);
    kestrel.destroy(id);
  },
  // Timers ticking on the script thread's loop.
  async pendingTimers() {
    await runUntilReady(`
      let ticks = 0;
      for (let i = 0; i < 200; i++) setInterval(() => { ticks += 1; }, 1 + (i % 5));
      setTimeout(() => ready(), 0);
      setTimeout(() => {}, 100000);`);
  },
  // A worker's runtimes being closed: the worker has 20 of them, each with timers and a
  // pending host promise; the caller ends the worker.
  async workerRuntimesClosing() {
    const ids = [];
    for (let i = 0; i < 20; i++) {
      ids.push(await runUntilReady(`
        for (let i = 0; i < 20; i++) setInterval(() => {}, 1);
        pending().then(() => {});
        globalThis.kept = Array.from({ length: 20000 }, (_, i) => ({ i }));
        ready();`, { pending: () => new Promise(() => {}) }));
    }
  },
};

const after = (seed) => new Promise((resolve) => setTimeout(resolve, (Number(seed) * 37) % 201));

// The ways to end: where the state is set up, and how the process ends after it.
// Each names the status the process must end with.
const endings = {
  // process.exit on the main thread.
  mainExit: { inWorker: false, status: 7, async end(seed) { await after(seed); process.exit(7); } },
  // process.exit on a worker that holds the runtimes; the main thread ends the process
  // with the worker's status at once.
  workerExit: { inWorker: true, status: 5, async end(seed, worker) { worker.postMessage({ exit: 5, seed }); } },
  // An exception nobody catches, on the main thread.
  uncaught: {
    inWorker: false,
    status: 1,
    async end(seed) {
      await after(seed);
      setImmediate(() => { throw new Error('the app fails'); });
    },
  },
  // The worker that holds the runtimes is terminated; the main thread has nothing left
  // to do and the process ends by itself.
  naturalEnd: { inWorker: true, status: 0, async end(seed, worker) { await after(seed); worker.terminate(); } },
};

function startWorker(state) {
  const worker = new Worker(__filename, { workerData: { state } });
  const ready = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  return { worker, ready };
}

async function main() {
  const [endingName, stateName, seed = '0'] = process.argv.slice(2);
  const ending = endings[endingName];
  const state = states[stateName];
  if (!ending || !state) throw new Error(`usage: app.js <${Object.keys(endings)}> <${Object.keys(states)}> <seed>`);
  if (ending.inWorker || stateName === 'workerRuntimesClosing') {
    const { worker, ready } = startWorker(stateName);
    worker.on('exit', (code) => {
      if (endingName === 'workerExit') process.exit(code);
    });
    await ready;
    console.log('ready');
    if (ending.inWorker) {
      await ending.end(seed, worker);
    } else {
      // The main thread ends the worker, then the process while the worker's runtimes close.
      worker.terminate();
      await ending.end(seed);
    }
  } else {
    await state();
    console.log('ready');
    await ending.end(seed);
  }
}

if (isMainThread && require.main === module) {
  main().catch((e) => {
    console.error(e);
    process.exit(90);
  });
} else if (!isMainThread && workerData && workerData.state) {
  states[workerData.state]().then(() => {
    parentPort.on('message', async ({ exit, seed }) => {
      await after(seed);
      process.exit(exit);
    });
    parentPort.postMessage('ready');
  });
}

module.exports = { states, endings };
