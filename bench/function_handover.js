'use strict';
// Handing script functions to the host: n distinct functions in one array, passed by a
// script to a host function. The cost should grow linearly with n: the time for 8,000
// against the time for 1,000 (linear is 8x; goal at most 10x), each result checked to
// be n distinct host functions. Next to it, the same for the platform floor: the fewest
// JSVM-API and Node-API calls that hand n functions over (values_floor.cpp), whose own
// growth shows how much of the bridge's is the engines'.
//
//   build/bin/kestrel-host bench/run.js 2        (with the other goals: scripts/bench)
//   build/bin/kestrel-host bench/function_handover.js

const { kestrel, interleaved, nowMs, loadBenchAddon, formatMs, report, note } = require('./harness');

const small = 1000;
const large = 8000;
const limit = 10;
const rounds = 15;

// One runtime per measurement, so that no earlier cache takes part. Milliseconds from the
// end of the script's call of mark() to the start of take(fns) on the host thread: the
// array's conversion on both sides, and two thread switches.
// The runtimes share the VM of a runtime kept open for the whole section, as an app's
// runtimes share one VM for as long as any of them is open: a VM made afresh for each
// measurement would add the growth of its new heap. Each measurement starts from a
// collected host heap, so that none pays for the host functions of the one before.
async function handOver(n) {
  const id = kestrel.create();
  let done;
  const finished = new Promise((resolve) => { done = resolve; });
  let received = null;
  let start = 0;
  let ms = 0;
  kestrel.registerFunction(id, 'mark', () => { start = nowMs(); });
  kestrel.registerFunction(id, 'take', (fns) => {
    ms = nowMs() - start;
    received = fns;
  });
  kestrel.registerFunction(id, 'report', () => done());
  kestrel.runJavaScript(id, `{
    const fns = Array.from({ length: ${n} }, (_, i) => function () { return i; });
    mark();
    take(fns);
    report(0);
  }`);
  await finished;
  if (!Array.isArray(received) || received.length !== n || new Set(received).size !== n ||
      typeof received[n - 1] !== 'function') {
    throw new Error(`expected ${n} distinct host functions`);
  }
  received = null;
  kestrel.destroy(id);
  return ms;
}

async function run() {
  const floor = loadBenchAddon('libvalues_floor_bench.so');
  const floorOf = (n, freshVm = false) => async () => floor.functions(n, freshVm);
  const keeper = kestrel.create();
  await handOver(500);
  const [smallMs, largeMs, floorSmallMs, floorLargeMs] = await interleaved(rounds,
    [() => handOver(small), () => handOver(large), floorOf(small), floorOf(large)], { collected: true });
  kestrel.destroy(keeper);
  // The same with no runtime kept open: each measurement's runtime makes the VM afresh,
  // as an app's first runtime does.
  const [freshSmallMs, freshLargeMs, freshFloorSmallMs, freshFloorLargeMs] = await interleaved(rounds,
    [() => handOver(small), () => handOver(large), floorOf(small, true), floorOf(large, true)], { collected: true });
  floor.endVm();
  report(2, `${large} script functions handed over in one array vs ${small}`,
    `${formatMs(largeMs)} vs ${formatMs(smallMs)}`, largeMs / smallMs, limit);
  note(2, `platform floor: ${formatMs(floorLargeMs)} vs ${formatMs(floorSmallMs)} -> ` +
    `${(floorLargeMs / floorSmallMs).toFixed(2)}x; the bridge at ${(smallMs / floorSmallMs).toFixed(2)}x the floor ` +
    `for ${small}, ${(largeMs / floorLargeMs).toFixed(2)}x for ${large}`);
  note(2, `in a VM made afresh for each measurement: ${formatMs(freshLargeMs)} vs ${formatMs(freshSmallMs)} -> ` +
    `${(freshLargeMs / freshSmallMs).toFixed(2)}x; platform floor ${(freshFloorLargeMs / freshFloorSmallMs).toFixed(2)}x`);
}

module.exports = { run };

if (require.main === module) {
  run().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
