'use strict';
// A script's synchronous call of a host function that returns at once, against a
// plain condition-variable ping-pong between two threads; against one sleeping
// wake-up, a round trip into a sleeping libuv loop that does nothing else
// (bench/loop_wake_floor.cpp); and against the floor of a call into the host's
// JavaScript from another thread (bench/host_call_floor.cpp): a round trip into the
// host's loop, a callback scope and the call of a function with one number, nothing
// else. And the same call to a host
// function that takes a while, where the crossing should add no more than it does to a
// quick one.

const {
  BenchRuntime, interleaved, nowMs, cvPingPongUs, loopWakeFloorUs, loadBenchAddon, formatMs, report, note,
} = require('./harness');

const calls = 20000;
const slowCalls = 500;
const slowMs = 0.5;

async function run() {
  const rt = new BenchRuntime();
  rt.register('hostNoop', (x) => x);
  let slowSpentMs = 0;
  rt.register('hostSlow', (x) => {
    const start = nowMs();
    while (nowMs() < start + slowMs);
    slowSpentMs += nowMs() - start;
    return x;
  });
  const loop = (fn, n) => `{ for (let i = 0; i < ${n}; i++) ${fn}(i); report(0); }`;
  const timed = async (source, n) => {
    const start = nowMs();
    await rt.run(source);
    return (nowMs() - start) / n;
  };
  await timed(loop('hostNoop', 2000), 2000);

  const { hostCallFloor } = loadBenchAddon('libhost_call_floor_bench.so');
  const noop = (x) => x;
  const [callMs, cvMs, floorMs, slowCallMs, callFloorMs] = await interleaved(5, [
    () => timed(loop('hostNoop', calls), calls),
    async () => cvPingPongUs(calls) / 1000,
    async () => loopWakeFloorUs(calls) / 1000,
    async () => {
      slowSpentMs = 0;
      return (await timed(loop('hostSlow', slowCalls), slowCalls)) - slowSpentMs / slowCalls;
    },
    async () => (await hostCallFloor(noop, calls)) / 1000,
  ]);
  report(3, 'sync script->host call of a host function that returns at once',
    `${formatMs(callMs)}; condition-variable ping-pong ${formatMs(cvMs)}`, callMs / cvMs, 0.6);
  note(3, `one sleeping wake-up (a round trip into a sleeping libuv loop, nothing done): ${formatMs(floorMs)} = ` +
    `${(floorMs / cvMs).toFixed(2)}x the ping-pong; the call is ${(callMs / floorMs).toFixed(2)}x that`);
  note(3, `platform floor (a round trip into the host's loop, calling a function with one number in a ` +
    `callback scope): ${formatMs(callFloorMs)} = ${(callFloorMs / cvMs).toFixed(2)}x the ping-pong; ` +
    `the call is ${(callMs / callFloorMs).toFixed(2)}x this floor`);
  note(3, `sync call of a host function that takes ${slowMs} ms: ${formatMs(slowCallMs)} ` +
    `beyond the function's own time (${formatMs(callMs)} for one that returns at once)`);
  rt.destroy();
}

module.exports = { run };
