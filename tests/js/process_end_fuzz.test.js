'use strict';
// Seeded random apps (process_end/fuzz_app.js): random operations on the main thread and
// a worker, then a random way to end the process at a random moment. Each seed is a
// child host that must end with the status its plan names, never with a signal. A
// failing seed is reproduced alone with
//   build/bin/kestrel-host --expose-gc tests/js/process_end/fuzz_app.js <seed>

const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');

const { runChild, inBatches, sanitized } = require('./helpers/child_hosts');
const { plan } = require('./process_end/fuzz_app');

const app = path.join(__dirname, 'process_end', 'fuzz_app.js');
// Fewer seeds in the sanitizer build, where a child is several times slower, so that
// the test command keeps within its time; KESTREL_FUZZ_SEEDS changes the count.
const SEEDS = Number(process.env.KESTREL_FUZZ_SEEDS || (sanitized ? 60 : 300));
const FIRST_SEED = Number(process.env.KESTREL_FUZZ_FIRST_SEED || 1);

test(`${SEEDS} seeded apps end with the status they ask for`, async () => {
  const jobs = [];
  for (let seed = FIRST_SEED; seed < FIRST_SEED + SEEDS; seed++) {
    jobs.push(async () => {
      const p = plan(seed);
      const r = await runChild(['--expose-gc', app, String(seed)]);
      const ok = r.signal === null && r.code === p.status && /^ready$/m.test(r.output);
      const report = ok ? null
        : `seed ${seed} ${JSON.stringify(p)}: status ${r.code}, signal ${r.signal}\n${r.output}\n${r.logTail()}`;
      r.discard();
      return report;
    });
  }
  const failures = (await inBatches(jobs)).filter((f) => f !== null);
  assert.deepEqual(failures, []);
});
