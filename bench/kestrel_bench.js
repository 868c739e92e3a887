'use strict';
// Benchmarks of libkestrel, reported as ratios measured in one run on this machine:
//  - the cost of a script's call into the host (two thread switches) against a call
//    the script makes to a function of its own;
//  - how converting a host object grows with its property count (it should grow about
//    linearly: the ratio per property stays near 1 from 1,000 to 10,000 properties);
//  - host-to-script calls per second against script-to-host calls per second.
//
//   build/bin/kestrel-host bench/kestrel_bench.js

const path = require('node:path');

const libDir = process.env.KESTREL_BUILD_DIR
  ? path.join(process.env.KESTREL_BUILD_DIR, 'lib')
  : path.resolve(__dirname, '..', 'build', 'lib');
const loaded = { exports: {} };
process.dlopen(loaded, path.join(libDir, 'libkestrel.so'));
const kestrel = loaded.exports;

function runtimeWithReport() {
  const id = kestrel.create();
  let resolveNext = null;
  kestrel.registerFunction(id, 'report', (value) => {
    if (resolveNext) {
      const r = resolveNext;
      resolveNext = null;
      r(value);
    }
  });
  const run = (source) => new Promise((resolve) => {
    resolveNext = resolve;
    kestrel.runJavaScript(id, source);
  });
  return { id, run };
}

async function crossThreadCalls(rt) {
  const n = 20000;
  kestrel.registerFunction(rt.id, 'hostNoop', (x) => x);
  const crossing = await rt.run(`{
    const t0 = Date.now();
    for (let i = 0; i < ${n}; i++) hostNoop(i);
    report(Date.now() - t0);
  }`);
  const local = await rt.run(`{
    function localNoop(x) { return x; }
    let sink = 0;
    const t0 = Date.now();
    for (let i = 0; i < ${n * 100}; i++) sink += localNoop(i);
    report((Date.now() - t0) / 100 || 0.01);
  }`);
  console.log(`script-to-host call: ${(crossing * 1000 / n).toFixed(1)} us each; ` +
    `${(crossing / local).toFixed(0)}x a script-local call`);
  return crossing / n;
}

async function objectConversion(rt) {
  const timeFor = async (count) => {
    const big = {};
    for (let i = 0; i < count; i++) big[`key${i}`] = i;
    kestrel.registerFunction(rt.id, 'give', () => big);
    const t0 = process.hrtime.bigint();
    const keys = await rt.run('report(Object.keys(give()).length)');
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (keys !== count) throw new Error(`expected ${count} keys, got ${keys}`);
    return ms;
  };
  await timeFor(100);
  const small = await timeFor(1000);
  const large = await timeFor(10000);
  console.log(`host object to script: 1,000 properties ${small.toFixed(1)} ms, 10,000 properties ` +
    `${large.toFixed(1)} ms; per-property cost ratio ${(large / 10 / small).toFixed(2)} (1 is linear)`);
}

async function hostToScriptCalls(rt, crossingMs) {
  const n = 20000;
  let fn;
  kestrel.registerFunction(rt.id, 'takeFn', (f) => { fn = f; });
  await rt.run('{ let count = 0; takeFn(() => { if (++count === ' + n + ') report(count); }); report(0); }');
  const t0 = process.hrtime.bigint();
  const done = rt.run('');
  for (let i = 0; i < n; i++) fn();
  await done;
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  console.log(`host-to-script call (queued, fire and forget): ${(ms * 1000 / n).toFixed(1)} us each; ` +
    `${(crossingMs / (ms / n)).toFixed(1)}x faster than a synchronous script-to-host call`);
}

(async () => {
  const rt = runtimeWithReport();
  const crossingMs = await crossThreadCalls(rt);
  await objectConversion(rt);
  await hostToScriptCalls(rt, crossingMs);
  kestrel.destroy(rt.id);
})();
