'use strict';
// What one host environment does with libkestrel, written once for the main thread and
// for workers: each scenario takes the environment's own module object.

const { threadId } = require('node:worker_threads');
const { ScriptRuntime } = require('../helpers/runtime');

// The script's side of a round of calls: a value, a thrown error, a resolved and a
// rejected host promise, and a script function handed to the host.
const roundScript = `(async () => {
  const out = {};
  out.echo = hostEcho([1, 'two', { three: 3 }, null, true]);
  try { hostThrow() } catch (e) { out.thrown = [e.code, e.message] }
  out.resolved = await hostResolve(21);
  try { await hostReject() } catch (e) { out.rejected = [e.code, e.message] }
  hostTake(function (text) { report(['script function', text, typeof hostEcho]) });
  report(out);
})()`;

// Rounds of calls both ways in a runtime of this environment. Every host function
// notes the thread it ran on.
async function callsBothWays(kestrel, { tag, rounds }) {
  const r = new ScriptRuntime(kestrel);
  const threads = new Set();
  const note = () => threads.add(threadId);
  let taken = null;
  kestrel.registerFunction(r.id, 'hostEcho', (v) => (note(), { tag, v }));
  kestrel.registerFunction(r.id, 'hostThrow', () => {
    note();
    throw Object.assign(new Error(`thrown in ${tag}`), { code: `E_${tag}` });
  });
  kestrel.registerFunction(r.id, 'hostResolve', async (x) => {
    note();
    await null;
    return `${tag}:${x * 2}`;
  });
  kestrel.registerFunction(r.id, 'hostReject', async () => {
    note();
    await null;
    throw Object.assign(new Error(`rejected in ${tag}`), { code: 'E_REJECTED' });
  });
  kestrel.registerFunction(r.id, 'hostTake', (f) => {
    note();
    taken = f;
  });
  const results = [];
  for (let i = 0; i < rounds; i++) {
    const result = await r.eval(roundScript);
    const before = r.reports.length;
    taken(`${tag} round ${i}`);
    await r.reported(before + 1);
    results.push({ result, called: r.reports[before] });
  }
  r.destroy();
  return { results, threads: [...threads], id: r.id };
}

// The round's outcome as each environment must see it.
function expectedRound(tag, i) {
  return {
    result: {
      echo: { tag, v: [1, 'two', { three: 3 }, null, true] },
      thrown: [`E_${tag}`, `thrown in ${tag}`],
      resolved: `${tag}:42`,
      rejected: ['E_REJECTED', `rejected in ${tag}`],
    },
    called: ['script function', `${tag} round ${i}`, 'function'],
  };
}

// A runtime whose script keeps calling a host function (which takes a moment each
// time) for as long as the calls answer true; calls counts them in a shared cell.
function busyCalls(kestrel, { calls }) {
  const counter = new Int32Array(calls);
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const r = new ScriptRuntime(kestrel);
  kestrel.registerFunction(r.id, 'tick', () => {
    Atomics.add(counter, 0, 1);
    Atomics.wait(pause, 0, 0, 1);
    return true;
  });
  r.run('while (tick() === true) {}');
  return { id: r.id };
}

// A runtime whose script never returns: it reports once, then holds the script thread.
async function endlessScript(kestrel) {
  const r = new ScriptRuntime(kestrel);
  r.run('report("started"); for (;;) {}');
  await r.reported(1);
  return { id: r.id };
}

// A runtime holding everything a runtime can hold, left alive for the environment's
// end; held names it for the scenarios that look at it later.
let held = null;

async function liveRuntime(kestrel) {
  held = new ScriptRuntime(kestrel);
  let kept = null;
  kestrel.registerFunction(held.id, 'keep', (f) => {
    kept = f;
    return new Promise(() => {});
  });
  await held.eval('keep(function () {}); report("ready")');
  return { id: held.id, kept: typeof kept };
}

// A runtime of this environment whose script keeps an interval ticking (each tick a
// console line) and a timeout pending.
async function tickingRuntime(kestrel) {
  held = new ScriptRuntime(kestrel);
  await held.eval(`setInterval(() => console.log('worker tick'), 5);
    setTimeout(() => console.log('worker timeout'), 60000);
    setTimeout(() => report('ticking'), 20)`);
  return { id: held.id };
}

// What reached the held runtime: its reports so far and its globals of note.
async function inspectHeld() {
  const globals = await held.eval('report([typeof reached, typeof intruder, typeof keep])');
  return { reports: held.reports.slice(0, -1), globals };
}

// Calls every operation that takes a runtime id with ids of another environment.
async function useForeignIds(kestrel, { ids }) {
  for (const id of ids) {
    kestrel.runJavaScript(id, 'globalThis.reached = true; report("reached")');
    kestrel.registerFunction(id, 'intruder', () => 'reached');
    kestrel.openInspector(id, false);
    kestrel.closeInspector(id);
    kestrel.destroy(id);
  }
  // Settles behind the tasks posted above.
  await kestrel.getHeapStatistics().then(() => undefined, () => undefined);
  return { tried: ids };
}

module.exports = {
  callsBothWays, expectedRound, busyCalls, endlessScript, liveRuntime, tickingRuntime, inspectHeld, useForeignIds,
};
