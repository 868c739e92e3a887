'use strict';
// Soak: thousands of runtime lifetimes in one process, each one
//   create -> register host functions (one name registered twice) -> a script that calls
//   the host while the host calls a script function back, with calls still in flight ->
//   destroy,
// where every fourth runtime is destroyed from inside a host call that then blocks for
// a moment, so the destroy waits behind it. An anchor runtime lives throughout, so the
// VM is the same one from start to end and its figures can be compared.
//
// Printed at the start and end of each thousand cycles: the process RSS, the VM's used
// heap, its used global handles and its native contexts (after collecting garbage in
// both engines); at the end, the last thousand's end figures against its start (flat
// after warm-up means ratios near 1 and the same number of native contexts).
//
//   build/bin/kestrel-host --expose-gc bench/soak.js [cycles]   (default 3000)

const { loadKestrel } = require('./load_kestrel');

const kestrel = loadKestrel();

const cycles = Number(process.argv[2] || 3000);
const perBlock = Math.min(1000, cycles);
const cycleTimeoutMs = 20000;
const blockMs = 3;

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));
const sleepCell = new Int32Array(new SharedArrayBuffer(4));
const blockHostThread = (ms) => Atomics.wait(sleepCell, 0, 0, ms);

function deadline(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`soak: timed out waiting for ${what}`)), cycleTimeoutMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Settles once every task queued for the script thread before it has run.
const scriptThreadDone = () => kestrel.getHeapStatistics().then(() => undefined, () => undefined);

// The anchor: keeps the VM alive and collects its garbage on request.
const anchor = kestrel.create();
let anchorReport = null;
kestrel.registerFunction(anchor, 'report', (v) => {
  const r = anchorReport;
  anchorReport = null;
  if (r) r(v);
});
const anchorRun = (source) => deadline(new Promise((resolve) => {
  anchorReport = resolve;
  kestrel.runJavaScript(anchor, source);
}), 'the anchor runtime');

async function figures() {
  for (let i = 0; i < 3; i++) {
    global.gc();
    await anchorRun('gc(); report(0)');
    await nextTurn();
  }
  const stats = await kestrel.getHeapStatistics();
  return {
    rss: process.memoryUsage().rss,
    hostHeap: process.memoryUsage().heapUsed,
    heap: stats.usedHeapSize,
    handles: stats.usedGlobalHandlesSize,
    contexts: stats.numberOfNativeContexts,
  };
}

const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const show = (f) => `RSS ${mb(f.rss)}, used heap ${mb(f.heap)}, global handles ${kb(f.handles)}, ` +
  `native contexts ${f.contexts} (host heap ${mb(f.hostHeap)})`;

// One runtime's life. Resolves once the runtime is gone and the script thread is done with it.
async function cycle(n) {
  const id = kestrel.create();
  const blocking = n % 4 === 3;
  let finish;
  const finished = new Promise((resolve) => { finish = resolve; });
  let scriptFn = null;
  let calledBack = 0;

  kestrel.registerFunction(id, 'echo', (x) => -x);
  // Registered again: the script sees only the second one.
  kestrel.registerFunction(id, 'echo', (x) => x);
  kestrel.registerFunction(id, 'take', (fn) => {
    scriptFn = fn;
    // Host -> script calls queued while the script is still inside this host call.
    for (let i = 0; i < 3; i++) scriptFn({ i, text: 'x'.repeat(i * 10) });
    return [1, 'two', { three: 3 }];
  });
  kestrel.registerFunction(id, 'done', (sum) => {
    calledBack = sum;
    finish();
  });
  kestrel.registerFunction(id, 'block', (x) => {
    // Destroyed from inside its own host call; the script thread waits on this call.
    kestrel.destroy(id);
    blockHostThread(blockMs);
    finish();
    return x;
  });

  kestrel.runJavaScript(id, `{
    let seen = 0;
    const back = take(function (v) { seen += v.i; });
    if (back.length !== 3) throw new Error('take');
    let sum = 0;
    for (let i = 0; i < 5; i++) sum += echo(i);
    Promise.resolve().then(() => { ${blocking ? 'block(sum);' : ''} done(sum + seen); });
  }`);
  await deadline(finished, `cycle ${n}`);
  if (!blocking) {
    // More host -> script calls, still queued when the destroy arrives.
    if (scriptFn) for (let i = 0; i < 3; i++) scriptFn({ i });
    kestrel.destroy(id);
  }
  scriptFn = null;
  await deadline(scriptThreadDone(), `the end of cycle ${n}`);
  return calledBack;
}

(async () => {
  const t0 = Date.now();
  let first = null;
  let answered = 0;
  let last = null;
  for (let start = 0; start < cycles; start += perBlock) {
    const begin = await figures();
    if (first === null) first = begin;
    for (let n = start; n < Math.min(cycles, start + perBlock); n++) {
      // The second registration of echo answers: 0 + 1 + 2 + 3 + 4. A cycle whose
      // runtime is destroyed inside its own host call (block) reaches the app no more:
      // its done() throws in the script instead.
      const expected = n % 4 === 3 ? 0 : 10;
      if ((await cycle(n)) === expected) answered += 1;
    }
    const end = await figures();
    console.log(`soak cycles ${start + 1}-${Math.min(cycles, start + perBlock)}: start ${show(begin)}`);
    console.log(`soak cycles ${start + 1}-${Math.min(cycles, start + perBlock)}:   end ${show(end)}`);
    last = { begin, end };
  }
  const ratio = (key) => (last.end[key] / last.begin[key]).toFixed(3);
  console.log(`soak: ${answered} of ${cycles} cycles answered as expected (by the re-registered host function, or not at all after destroy)`);
  if (answered !== cycles) process.exitCode = 1;
  console.log(`soak: ${cycles} cycles in ${((Date.now() - t0) / 1000).toFixed(1)} s; last thousand end/start: ` +
    `RSS ${ratio('rss')}, used heap ${ratio('heap')}, global handles ${ratio('handles')}, ` +
    `native contexts ${last.begin.contexts} -> ${last.end.contexts}; ` +
    `whole run: RSS ${mb(first.rss)} -> ${mb(last.end.rss)}`);
  kestrel.destroy(anchor);
  await scriptThreadDone();
})().catch((e) => {
  console.error(e);
  process.exitCode = 1;
  kestrel.destroy(anchor);
});
