'use strict';
// An app's process ends with the status the app asked for, never with a signal,
// whatever the script thread is doing at that moment: every way to end the process
// (rows) against every state of the script thread (columns), each cell run 20 times in
// child hosts, with the moment of the end spread over 0 to 40 ms after the state is
// reached.

const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');

const { runChild, inBatches, sanitized } = require('./helpers/child_hosts');
const { states, endings } = require('./process_end/app');

const app = path.join(__dirname, 'process_end', 'app.js');
// KESTREL_PROCESS_END_RUNS changes the count, to hunt a rare crash.
const RUNS = Number(process.env.KESTREL_PROCESS_END_RUNS || 20);

for (const [stateName] of Object.entries(states)) {
  test(`the process ends with its status while the script thread is in ${stateName}`, async () => {
    const jobs = [];
    for (const [endingName, ending] of Object.entries(endings)) {
      for (let run = 0; run < RUNS; run++) {
        const seed = run * 2 + 1;
        jobs.push(async () => {
          const r = await runChild(['--expose-gc', app, endingName, stateName, String(seed)],
            sanitized ? { KESTREL_PROCESS_END_SMALL: '1' } : {});
          const what = `${endingName} × ${stateName}, seed ${seed}`;
          const ok = r.signal === null && r.code === ending.status && /^ready$/m.test(r.output);
          const report = ok ? null : `${what}: status ${r.code}, signal ${r.signal}\n${r.output}\n${r.logTail()}`;
          r.discard();
          return report;
        });
      }
    }
    // The states that hold the large heap run two at a time: each child takes most of a
    // gigabyte of memory.
    const width = stateName === 'collectingAfterBigPromise' || stateName === 'destroyingBigHeap' ? 2 : undefined;
    const failures = (await inBatches(jobs, width)).filter((f) => f !== null);
    assert.deepEqual(failures, []);
  });
}
