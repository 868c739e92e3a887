'use strict';
// libkestrel loaded by more than one host environment: worker threads stand for ArkTS
// workers. Each environment has its own host side; the runtimes it creates are its
// own, and its end takes them along without disturbing anyone else's.
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const { Worker } = require('node:worker_threads');
const { loadModule, log, waitFor } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { scriptThreadDone } = require('./helpers/calls');
const { callsBothWays, expectedRound } = require('./workers/scenarios');

const kestrel = loadModule('kestrel');

const heap = () => kestrel.getHeapStatistics();
const rejection = (promise) => promise.then(() => assert.fail('expected a rejection'), (reason) => ({ reason }));

// A worker running a scenario (or, without one, only loading the module); ask() runs
// further scenarios in it.
function startWorker(scenario, args) {
  const worker = new Worker(path.join(__dirname, 'workers', 'worker.js'), { workerData: { scenario, args } });
  const messages = [];
  worker.on('message', (m) => messages.push(m));
  const exited = new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('exit', resolve);
  });
  const answer = async (index, what) => {
    const m = await waitFor(() => messages[index], { timeoutMs: 60000, what });
    if (m.error) throw new Error(`worker failed: ${m.error}`);
    return m.result;
  };
  return {
    worker,
    exited,
    result: () => answer(0, `the result of ${scenario}`),
    ask(next, nextArgs) {
      const index = messages.length;
      worker.postMessage({ scenario: next, args: nextArgs });
      return answer(index, `the result of ${next}`);
    },
  };
}

// Settles once no runtime exists in the process: the last one took the VM along.
async function noRuntimeLeft() {
  assert.deepEqual(await rejection(heap()), { reason: undefined });
}

const loadOnlyCases = [
  { name: 'before any runtime exists in the process', before: async () => null },
  { name: 'while the main thread has a runtime', before: async () => new ScriptRuntime(kestrel) },
];

for (const c of loadOnlyCases) {
  test(`a worker that only loads the module ends cleanly, ${c.name}`, async () => {
    const kept = await c.before();
    const w = startWorker();
    assert.equal(await w.exited, 0);
    if (kept) {
      assert.equal(await kept.eval('report("still here")'), 'still here');
      kept.destroy();
      await noRuntimeLeft();
    }
  });
}

test('runtimes in the main thread and in two workers at once each call their own environment', async () => {
  const rounds = 5;
  const workers = ['w1', 'w2'].map((tag) => startWorker('callsBothWays', { tag, rounds }));
  const [main, ...inWorkers] = await Promise.all([
    callsBothWays(kestrel, { tag: 'main', rounds }),
    ...workers.map((w) => w.result()),
  ]);
  const outcomes = [['main', main, 0], ['w1', inWorkers[0], workers[0].worker.threadId],
    ['w2', inWorkers[1], workers[1].worker.threadId]];
  for (const [tag, outcome, threadId] of outcomes) {
    assert.deepEqual(outcome.results, Array.from({ length: rounds }, (_, i) => expectedRound(tag, i)), tag);
    assert.deepEqual(outcome.threads, [threadId], `${tag}: host functions ran on its own thread`);
  }
  assert.equal(new Set(outcomes.map(([, o]) => o.id)).size, 3, 'one id sequence for the process');
  for (const w of workers) {
    w.worker.postMessage('end');
    assert.equal(await w.exited, 0);
  }
  await noRuntimeLeft();
});

test('a worker terminated in the middle of host calls leaves the main thread runtime working', async () => {
  const main = new ScriptRuntime(kestrel);
  kestrel.registerFunction(main.id, 'twice', (x) => x * 2);
  const calls = new SharedArrayBuffer(4);
  const counter = new Int32Array(calls);
  const w = startWorker('busyCalls', { calls });
  await w.result();
  await waitFor(() => Atomics.load(counter, 0) >= 20, { what: 'host calls in the worker' });

  const from = log.mark();
  const terminated = w.worker.terminate();
  // The main runtime is served all along.
  const during = main.eval('report(twice(21))');
  assert.equal(await terminated, 1);
  assert.equal(await during, 42);
  const count = Atomics.load(counter, 0);
  assert.equal(await main.eval('report(twice(2))'), 4);
  assert.equal(Atomics.load(counter, 0), count, 'no host call of the ended worker ran afterwards');
  // The call in flight ended as a destroyed runtime's calls do, without reporting a
  // failure of the app function; the loop ended there.
  await scriptThreadDone(kestrel);
  assert.deepEqual(log.find(/JSVMCallFunction run failed/, from), []);

  main.destroy();
  await noRuntimeLeft();
});

test('workers terminated while their runtimes loop over calls into them end; the main runtime answers', async () => {
  const main = new ScriptRuntime(kestrel);
  kestrel.registerFunction(main.id, 'twice', (x) => x * 2);
  for (let round = 0; round < 5; round++) {
    const counters = [];
    const workers = [];
    for (let i = 0; i < 5; i++) {
      const calls = new SharedArrayBuffer(4);
      counters.push(new Int32Array(calls));
      workers.push(startWorker('busyCalls', { calls }));
    }
    await Promise.all(workers.map((w) => w.result()));
    // The runtimes share the script thread: the first loop holds it, the others wait.
    await waitFor(() => counters.some((c) => Atomics.load(c, 0) >= 5), { timeoutMs: 60000, what: 'a looping worker' });
    const codes = await Promise.all(workers.map((w) => w.worker.terminate()));
    assert.deepEqual(codes, [1, 1, 1, 1, 1], `round ${round}`);
    const counts = counters.map((c) => Atomics.load(c, 0));
    assert.equal(await main.eval(`report(twice(${round}))`), round * 2);
    assert.deepEqual(counters.map((c) => Atomics.load(c, 0)), counts, 'no call of an ended worker ran afterwards');
  }
  main.destroy();
  await noRuntimeLeft();
});

// A process of its own: its script thread stays held for good.
function runApp(source, extraEnv = {}) {
  const logFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-app-')), 'hilog.log');
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', source], {
      env: { ...process.env, KESTREL_LOG_FILE: logFile, KESTREL_WORKER: path.join(__dirname, 'workers', 'worker.js'), ...extraEnv },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); }, 60000);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    });
  });
}

test('a worker whose runtime runs a script that never returns terminates, and the process then exits', async () => {
  const { code, signal, output } = await runApp(`
    const { Worker } = require('node:worker_threads');
    const w = new Worker(process.env.KESTREL_WORKER, { workerData: { scenario: 'endlessScript' } });
    w.once('message', async (m) => {
      if (m.error) { console.log(m.error); process.exit(3); }
      console.log('terminated with', await w.terminate());
      process.exit(0);
    });
  `, {
    // This app exits on purpose while the script thread is still inside the engine,
    // running a script that never returns: the engine's heap pages (not malloc'd, so
    // never scanned) are the only holders of much of what it allocated, and a leak
    // check at that exit would list all of it. Every other check of the sanitizer stays.
    ASAN_OPTIONS: `${process.env.ASAN_OPTIONS || ''}:detect_leaks=0`,
  });
  assert.equal(signal, null, output);
  assert.equal(code, 0, output);
  assert.match(output, /^terminated with 1$/m);
});

// The host unloads a module with the last environment that loaded it; the script thread
// the module started goes on running its code, here tearing the worker's runtime down
// and giving the VM its turns for a while after.
test('a worker that alone loaded the module ends with a live runtime, and the process goes on', async () => {
  const { code, signal, output } = await runApp(`
    const { Worker } = require('node:worker_threads');
    const w = new Worker(process.env.KESTREL_WORKER, { workerData: { scenario: 'liveRuntime' } });
    w.once('message', (m) => {
      if (m.error) { console.log(m.error); process.exit(3); }
      w.postMessage('exit');
    });
    w.on('exit', (code) => {
      console.log('worker exited with', code);
      // Past the script thread's teardown of the runtime and into its idle turns.
      setTimeout(() => console.log('still running'), 300);
    });
  `);
  assert.equal(signal, null, output);
  assert.equal(code, 0, output);
  assert.match(output, /^worker exited with 0\nstill running$/m);
});

const endings = [
  { name: 'exits by itself', end: (w) => w.worker.postMessage('exit'), code: 0 },
  { name: 'is terminated', end: (w) => w.worker.terminate(), code: 1 },
];

for (const e of endings) {
  test(`a worker that ${e.name} with a live runtime takes the runtime along`, async () => {
    const main = new ScriptRuntime(kestrel);
    const w = startWorker('liveRuntime');
    assert.deepEqual(await w.result(), { id: main.id + 1, kept: 'function' });
    e.end(w);
    assert.equal(await w.exited, e.code);
    assert.equal(await main.eval('report("main goes on")'), 'main goes on');
    main.destroy();
    await noRuntimeLeft();
  });
}

test('the end of a worker cancels the timers of its runtimes', async () => {
  const w = startWorker('tickingRuntime');
  await w.result();
  await log.waitFor('worker tick');
  await w.worker.terminate();
  await noRuntimeLeft();
  const from = log.mark();
  const witness = new ScriptRuntime(kestrel);
  // Due after the worker's next ticks would have been.
  assert.equal(await witness.eval('setTimeout(() => report("later"), 100)'), 'later');
  assert.deepEqual(log.find('worker tick', from), []);
  witness.destroy();
  await noRuntimeLeft();
});

test('a runtime id of another environment reaches nothing there', async () => {
  const main = new ScriptRuntime(kestrel);
  const w = startWorker('liveRuntime');
  const { id: workerId } = await w.result();

  // A worker names the main thread's runtime, and the main thread the worker's.
  const from = log.mark();
  await w.ask('useForeignIds', { ids: [main.id] });
  kestrel.runJavaScript(workerId, 'globalThis.reached = true; report("reached")');
  kestrel.registerFunction(workerId, 'intruder', () => 'reached');
  kestrel.openInspector(workerId, false);
  kestrel.closeInspector(workerId);
  kestrel.destroy(workerId);
  await heap();

  const failures = ['JT:RunJavaScript', 'JT:RegisterFunction', 'JT:OpenInspector', 'JT:CloseInspector', 'JT:Destroy'];
  for (const id of [main.id, workerId]) {
    assert.equal(log.find(`get runtime failed: ${id}`, from).length, failures.length, `id ${id}`);
  }
  for (const f of failures) {
    assert.equal(log.find(`${f} get runtime failed`, from).length, 2, f);
  }
  // Both runtimes are as they were, and alive.
  assert.deepEqual(await main.eval('report([typeof reached, typeof intruder, typeof report])'),
    ['undefined', 'undefined', 'function']);
  assert.deepEqual(main.reports.slice(0, -1), []);
  assert.deepEqual(await w.ask('inspectHeld'), {
    reports: ['ready'],
    globals: ['undefined', 'undefined', 'function'],
  });

  w.worker.postMessage('exit');
  assert.equal(await w.exited, 0);
  main.destroy();
  await noRuntimeLeft();
});
