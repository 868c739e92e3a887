'use strict';
// An app made of seeded random operations that ends its process in a seeded random way
// at a seeded random moment, run as a child host:
//   kestrel-host --expose-gc fuzz_app.js <seed>
// The plan (plan(seed)) says which operations run where (the main thread, a worker),
// how the process ends and the status it must end with. The same file runs as the
// worker.

const { isMainThread, parentPort, workerData, Worker } = require('node:worker_threads');
const { loadModule } = require('../helpers/kestrel');

// mulberry32: a small seeded generator, the same sequence for a seed everywhere.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Operations on the module; each starts work on the script thread and returns at once.
// Those marked endless leave a script running that never returns.
const operations = {
  clockLoop: { endless: true, run: (k) => k.runJavaScript(k.create(), 'for (;;) Date.now();') },
  allocatingLoop: {
    endless: true,
    run: (k) => k.runJavaScript(k.create(), 'const a = []; for (let i = 0; ; i++) a[i & 1023] = { i, s: "x" + i };'),
  },
  hostCallLoop: {
    endless: true,
    run: (k) => {
      const id = k.create();
      k.registerFunction(id, 'answer', (x) => x + 1);
      k.runJavaScript(id, 'for (let i = 0; ; i = answer(i));');
    },
  },
  timers: {
    run: (k) => k.runJavaScript(k.create(), 'for (let i = 0; i < 50; i++) setInterval(() => {}, 1 + (i % 3));'),
  },
  createAndDestroy: { run: (k) => k.destroy(k.create()) },
  manyDestroyed: {
    run: (k) => {
      const ids = Array.from({ length: 40 }, () => k.create());
      for (const id of ids) k.destroy(id);
    },
  },
  bigHeapDestroyed: {
    run: (k) => {
      const id = k.create();
      k.runJavaScript(id, 'globalThis.kept = Array.from({ length: 100000 }, (_, i) => ({ i, s: "v" + i }));');
      k.destroy(id);
    },
  },
  collecting: { run: (k) => k.runJavaScript(k.create(), 'for (let i = 0; i < 20; i++) gc();') },
  pendingHostPromise: {
    run: (k) => {
      const id = k.create();
      k.registerFunction(id, 'later', () => new Promise(() => {}));
      k.runJavaScript(id, 'later().then(() => {});');
    },
  },
  evaluations: {
    run: (k) => {
      const id = k.create();
      for (let i = 0; i < 50; i++) k.evaluate(id, `[${i}, { n: ${i} }]`).catch(() => {});
    },
  },
  // The product's one debugger port: the suites that may hold it take turns
  // (tests/CMakeLists.txt).
  inspected: {
    run: (k) => {
      const id = k.create();
      k.openInspector(id, false);
      k.runJavaScript(id, 'setInterval(() => {}, 5);');
    },
  },
  heapStatistics: { run: (k) => { k.getHeapStatistics().catch(() => {}); } },
};

const endings = ['mainExit', 'workerExit', 'uncaught', 'naturalEnd'];

function plan(seed) {
  const next = generator(seed);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const names = Object.keys(operations);
  const ending = pick(endings);
  // A natural end needs a main thread with nothing left: its operations go to the worker
  // then, and so do those of a worker's exit.
  const inWorker = ending === 'workerExit' || ending === 'naturalEnd';
  const count = 1 + Math.floor(next() * 6);
  const main = [];
  const worker = [];
  for (let i = 0; i < count; i++) {
    const name = pick(names);
    (inWorker || next() < 0.3 ? worker : main).push(name);
  }
  const status = { mainExit: 2 + Math.floor(next() * 7), workerExit: 3, uncaught: 1, naturalEnd: 0 }[ending];
  return { ending, status, main, worker, delayMs: Math.floor(next() * 120) };
}

function runAll(kestrel, names) {
  for (const name of names) operations[name].run(kestrel);
}

async function main(seed) {
  const p = plan(seed);
  const kestrel = loadModule('kestrel');
  let worker = null;
  if (p.worker.length > 0) {
    worker = new Worker(__filename, { workerData: { operations: p.worker } });
    await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    worker.on('exit', (code) => {
      if (p.ending === 'workerExit') process.exit(code);
    });
  }
  runAll(kestrel, p.main);
  await new Promise((resolve) => setTimeout(resolve, p.delayMs));
  console.log('ready');
  switch (p.ending) {
    case 'mainExit':
      process.exit(p.status);
      break;
    case 'uncaught':
      throw new Error('the app fails');
    case 'workerExit':
      worker.postMessage('exit');
      break;
    default:
      if (worker) worker.terminate();
  }
}

if (isMainThread && require.main === module) {
  main(Number(process.argv[2] || '1')).catch((e) => {
    if (e.message !== 'the app fails') console.error(e);
    // An exception nobody catches: thrown again, outside the promise chain.
    setImmediate(() => { throw e; });
  });
} else if (!isMainThread && workerData && workerData.operations) {
  const kestrel = loadModule('kestrel');
  runAll(kestrel, workerData.operations);
  parentPort.on('message', () => process.exit(3));
  parentPort.postMessage('ready');
}

module.exports = { plan, operations };
