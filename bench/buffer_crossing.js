'use strict';
// A 1 MiB ArrayBuffer crossing both ways, against v8.serialize + v8.deserialize of it, in
// a process that has done nothing else. In the full run (values_crossing.js) the same
// figures come after objects of 100,000 properties, and what an engine then takes to
// allocate a fresh 1 MiB backing store varies with the state its allocator was left in;
// here that state is the same for the clone and for the crossing.
//
//   build/bin/kestrel-host --expose-gc bench/buffer_crossing.js

const { BenchRuntime, interleaved, timeClone, reportAgainstClone } = require('./harness');

const calls = 50;
const sameOrder = 3;

async function run() {
  const rt = new BenchRuntime();
  const source = '(() => { const b = new ArrayBuffer(1 << 20); new Uint8Array(b).fill(7); return b; })()';
  // eslint-disable-next-line no-eval
  const buffer = (0, eval)(source);
  rt.register('give', () => buffer);
  rt.register('take', () => undefined);
  await rt.run(`globalThis.buffer = ${source}; report(0);`);
  const measurements = [
    async () => timeClone(buffer, calls),
    () => rt.timePerRun('give()', calls),
    () => rt.timePerRun('take(buffer)', calls),
  ];
  for (const warmUp of measurements) await warmUp();
  const [cloneMs, toScriptMs, toHostMs] = await interleaved(7, measurements);
  reportAgainstClone(1, '1 MiB ArrayBuffer alone', { cloneMs, toScriptMs, toHostMs }, sameOrder);
  rt.destroy();
}

module.exports = { run };

if (require.main === module) {
  run().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
