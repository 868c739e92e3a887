'use strict';
// A script's synchronous call of a host function that returns at once, against a
// plain condition-variable ping-pong between two threads; and the same call to a host
// function that takes a while, where the crossing should add no more than it does to
// a quick one.

const { BenchRuntime, interleaved, nowMs, cvPingPongUs, formatMs, report, note } = require('./harness');

const calls = 20000;
const slowCalls = 500;
const slowMs = 0.5;

async function run() {
  const rt = new BenchRuntime();
  rt.register('hostNoop', (x) => x);
  rt.register('hostSlow', (x) => {
    const until = nowMs() + slowMs;
    while (nowMs() < until);
    return x;
  });
  const loop = (fn, n) => `{ for (let i = 0; i < ${n}; i++) ${fn}(i); report(0); }`;
  const timed = async (source, n) => {
    const start = nowMs();
    await rt.run(source);
    return (nowMs() - start) / n;
  };
  await timed(loop('hostNoop', 2000), 2000);

  const [callMs, cvMs, slowCallMs] = await interleaved(5, [
    () => timed(loop('hostNoop', calls), calls),
    async () => cvPingPongUs(calls) / 1000,
    () => timed(loop('hostSlow', slowCalls), slowCalls),
  ]);
  report(3, 'sync script->host call of a host function that returns at once',
    `${formatMs(callMs)}; condition-variable ping-pong ${formatMs(cvMs)}`, callMs / cvMs, 0.6);
  note(3, `sync call of a host function that takes ${slowMs} ms: ${formatMs(slowCallMs - slowMs)} ` +
    `beyond the function's own time (${formatMs(callMs)} for one that returns at once)`);
  rt.destroy();
}

module.exports = { run };
