'use strict';
// Host-to-script calls in a burst, create + destroy of a runtime, and what an idle
// runtime costs in memory. The lines not to cross come from earlier runs on this
// machine: a host-to-script call took about 2 us while a condition-variable ping-pong
// took 15 to 25 us (so at most 2/15 of the ping-pong); create + destroy took 0.9 to
// 1.3 times a new V8 context in the host (vm.createContext), so at most 1.5 times.
// An idle runtime took 132 KiB of RSS and 139 KiB of engine heap before it had the
// globals scripts expect (console, timers, text encoding), measured by this file with
// the script VM collected before each sample (the same build without the globals'
// installation); with them at most 20 % more. A new V8 context of the host, measured in
// the same run, stands beside them.

const vm = require('node:vm');
const { kestrel, BenchRuntime, interleaved, nowMs, cvPingPongUs, formatMs, report, note } = require('./harness');

const burst = 20000;
const cycles = 200;
const idleRuntimes = 100;
const createLimit = 1.5;
const idleBefore = { rssKb: 132, usedHeapKb: 139 };
const idleLimit = 1.2;

// Per context, on the host thread: the engine work a runtime's creation also does.
function newContexts() {
  const start = nowMs();
  for (let i = 0; i < cycles; i++) vm.createContext({});
  return (nowMs() - start) / cycles;
}

function heapStatistics() {
  return kestrel.getHeapStatistics();
}

async function hostToScriptBurst(rt) {
  let fn = null;
  rt.register('takeFn', (f) => {
    fn = f;
  });
  await rt.run(`{ let count = 0;
    takeFn(() => { if (++count % ${burst} === 0) report(count); });
    report(0); }`);
  return async () => {
    const start = nowMs();
    const done = rt.run('');
    for (let i = 0; i < burst; i++) fn(i);
    await done;
    return (nowMs() - start) / burst;
  };
}

// Per cycle; another runtime stays open meanwhile, so the VM itself lives on.
async function createDestroy(rt) {
  const start = nowMs();
  for (let i = 0; i < cycles; i++) kestrel.destroy(kestrel.create());
  // The script thread runs tasks in order: this answer comes after the last destroy.
  await rt.run('report(0)');
  return (nowMs() - start) / cycles;
}

// A full collection of the script VM as well: a host run with --expose-gc gives the
// runtimes gc() too. Without it the garbage of the create + destroy cycles before makes
// the figures (collected during the creations or not) meaningless.
const collectedScriptVm = (rt) => rt.run('if (typeof gc === "function") gc(); report(0)');

async function idleRuntimeMemory(rt) {
  if (global.gc) global.gc();
  await collectedScriptVm(rt);
  const heapBefore = await heapStatistics();
  const rssBefore = process.memoryUsage().rss;
  const ids = [];
  for (let i = 0; i < idleRuntimes; i++) ids.push(kestrel.create());
  await collectedScriptVm(rt);
  const heapAfter = await heapStatistics();
  const rssAfter = process.memoryUsage().rss;
  for (const id of ids) kestrel.destroy(id);
  await rt.run('report(0)');
  return {
    rssKb: (rssAfter - rssBefore) / 1024 / idleRuntimes,
    usedHeapKb: (heapAfter.usedHeapSize - heapBefore.usedHeapSize) / 1024 / idleRuntimes,
    totalHeapKb: (heapAfter.totalHeapSize - heapBefore.totalHeapSize) / 1024 / idleRuntimes,
  };
}

// Per context kept alive, in the host's heap and RSS.
function contextMemory() {
  if (global.gc) global.gc();
  const before = process.memoryUsage();
  const kept = [];
  for (let i = 0; i < idleRuntimes; i++) kept.push(vm.createContext({}));
  if (global.gc) global.gc();
  const after = process.memoryUsage();
  kept.length = 0;
  return {
    rssKb: (after.rss - before.rss) / 1024 / idleRuntimes,
    usedHeapKb: (after.heapUsed - before.heapUsed) / 1024 / idleRuntimes,
  };
}

async function run() {
  const rt = new BenchRuntime();
  const burstMeasure = await hostToScriptBurst(rt);
  await burstMeasure();
  await createDestroy(rt);
  const [burstMs, cycleMs, cvMs, contextMs] = await interleaved(5, [
    burstMeasure,
    () => createDestroy(rt),
    async () => cvPingPongUs(20000) / 1000,
    async () => newContexts(),
  ]);
  const against = `condition-variable ping-pong ${formatMs(cvMs)}`;
  report(4, 'host->script call (queued, fire and forget), in a burst', `${formatMs(burstMs)} each; ${against}`,
    burstMs / cvMs, Number((2 / 15).toFixed(2)));
  report(4, 'create + destroy of a runtime', `${formatMs(cycleMs)} each; vm.createContext ${formatMs(contextMs)}`,
    cycleMs / contextMs, createLimit);
  const memory = await idleRuntimeMemory(rt);
  note(4, `memory per idle runtime (${idleRuntimes} open): RSS ${memory.rssKb.toFixed(0)} KiB, engine heap ` +
    `used ${memory.usedHeapKb.toFixed(0)} KiB (total ${memory.totalHeapKb.toFixed(0)} KiB)`);
  const context = contextMemory();
  const beside = `vm.createContext: RSS ${context.rssKb.toFixed(0)} KiB, heap used ${context.usedHeapKb.toFixed(0)} KiB`;
  report(4, 'idle runtime RSS, with the script globals', `${memory.rssKb.toFixed(0)} KiB; ` +
    `${idleBefore.rssKb} KiB before them; ${beside}`, memory.rssKb / idleBefore.rssKb, idleLimit);
  report(4, 'idle runtime engine heap used, with the script globals', `${memory.usedHeapKb.toFixed(0)} KiB; ` +
    `${idleBefore.usedHeapKb} KiB before them`, memory.usedHeapKb / idleBefore.usedHeapKb, idleLimit);
  rt.destroy();
}

module.exports = { run };
