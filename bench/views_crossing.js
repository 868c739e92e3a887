'use strict';
// Typed arrays crossing both ways as what they are, their bytes copied in one piece:
// a 100-million-element Uint8Array (100 MB) and a Float64Array of a million numbers,
// against v8.serialize + v8.deserialize of the same view (the structured clone), in a
// process that has done nothing else. Before anything is timed, each view crosses once
// each way and the receiver checks its kind, length and bytes; one that did not arrive
// whole is printed as such and its goal as not met. The 100 MB figure is also the time
// the sending thread is held: one copy of the bytes, not 100 million reads.
//
//   build/bin/kestrel-host --expose-gc bench/views_crossing.js

const { BenchRuntime, interleaved, timeClone, report, reportAgainstClone } = require('./harness');

const sameOrder = 3;
const views = [
  { name: '100,000,000-element Uint8Array', source: 'new Uint8Array(1e8).fill(7)', calls: 2, rounds: 3 },
  { name: '1,000,000-element Float64Array', source: 'Float64Array.from({ length: 1e6 }, (_, i) => i / 3)', calls: 10,
    rounds: 7 },
];

// What the receiver tells of a view that arrived: "whole", or what is wrong with it.
const checkSource = `((source, v) => {
  const expected = (0, eval)(source);
  if (Object.prototype.toString.call(v) !== Object.prototype.toString.call(expected)) return 'not a view of its kind';
  if (v.length !== expected.length) return 'length ' + v.length;
  for (let i = 0; i < v.length; i += 9973) if (!Object.is(v[i], expected[i])) return 'element ' + i + ' differs';
  return 'whole';
})`;

async function run() {
  // eslint-disable-next-line no-eval
  const check = (0, eval)(checkSource);
  for (const view of views) {
    const rt = new BenchRuntime();
    // eslint-disable-next-line no-eval
    const value = (0, eval)(view.source);
    let taken;
    rt.register('give', () => value);
    rt.register('take', (v) => { taken = v; });
    await rt.run(`globalThis.check = ${checkSource}; globalThis.view = ${view.source}; report(0);`);
    const toScript = await rt.run(`{ let v; try { v = check(${JSON.stringify(view.source)}, give()); } ` +
      'catch (e) { v = "error " + e.code + ": " + e.message; } report(v); }');
    const thrown = await rt.run('{ let v = "whole"; try { take(view); } catch (e) { v = "error " + e.code; } report(v); }');
    const toHost = thrown === 'whole' ? check(view.source, taken) : thrown;
    taken = undefined;
    if (toScript !== 'whole' || toHost !== 'whole') {
      report(1, view.name, `did not cross whole: host -> script ${toScript}, script -> host ${toHost}`, Infinity,
        sameOrder);
      rt.destroy();
      continue;
    }
    const measurements = [
      async () => timeClone(value, view.calls),
      () => rt.timePerRun('give()', view.calls),
      () => rt.timePerRun('take(view)', view.calls),
    ];
    for (const warmUp of measurements) await warmUp();
    const [cloneMs, toScriptMs, toHostMs] = await interleaved(view.rounds, measurements);
    reportAgainstClone(1, view.name, { cloneMs, toScriptMs, toHostMs }, sameOrder);
    rt.destroy();
  }
}

module.exports = { run };

if (require.main === module) {
  run().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
