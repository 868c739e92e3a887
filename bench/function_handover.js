'use strict';
// Handing script functions to the host: n distinct functions in one array, as one
// value a script passes to a host function. The cost should grow linearly with n;
// printed is the time for 8,000 against the time for 1,000 (goal: at most 10x).
//
//   build/bin/kestrel-host --expose-gc bench/function_handover.js

const path = require('node:path');

const libDir = process.env.KESTREL_BUILD_DIR
  ? path.join(process.env.KESTREL_BUILD_DIR, 'lib')
  : path.resolve(__dirname, '..', 'build', 'lib');
const loaded = { exports: {} };
process.dlopen(loaded, path.join(libDir, 'libkestrel.so'));
const kestrel = loaded.exports;

const goal = 10;

// One runtime per measurement, so that no earlier cache takes part.
async function handOver(n) {
  const id = kestrel.create();
  let done;
  const finished = new Promise((resolve) => { done = resolve; });
  let received = null;
  kestrel.registerFunction(id, 'take', (fns) => { received = fns; });
  kestrel.registerFunction(id, 'report', (ms) => done(ms));
  kestrel.runJavaScript(id, `{
    const fns = Array.from({ length: ${n} }, (_, i) => function () { return i; });
    const t0 = Date.now();
    take(fns);
    report(Date.now() - t0);
  }`);
  const ms = await finished;
  if (!Array.isArray(received) || received.length !== n || new Set(received).size !== n) {
    throw new Error(`expected ${n} distinct host functions`);
  }
  received = null;
  kestrel.destroy(id);
  return Math.max(ms, 0.5);
}

(async () => {
  await handOver(500);
  const rounds = 5;
  let small = Infinity;
  let large = Infinity;
  for (let i = 0; i < rounds; i++) {
    small = Math.min(small, await handOver(1000));
    large = Math.min(large, await handOver(8000));
  }
  const ratio = large / small;
  console.log(`function handover: 1,000 functions ${small.toFixed(1)} ms, 8,000 functions ${large.toFixed(1)} ms; ` +
    `ratio ${ratio.toFixed(2)} (goal <= ${goal}; 8 is linear) ${ratio <= goal ? 'met' : 'NOT met'}`);
})();
