'use strict';
// Every figure of the crossing goals in one run, each next to a reference measured in
// this run and to its goal:
//   goal 1  values cross in either direction at the cost of a structured clone
//   goal 2  handing n script functions to the host is linear in n
//   goal 3  a synchronous script->host call at most 0.6x a condition-variable ping-pong
//   goal 4  no regression in host->script calls and create + destroy; memory per idle runtime
// A section is a file of this folder exporting run(); goal 2's lives in
// function_handover.js and runs when that file exists.
//
//   scripts/bench                  builds the default preset first, then runs this
//   build/bin/kestrel-host --expose-gc bench/run.js [goal numbers...]

const fs = require('node:fs');
const path = require('node:path');
const { results } = require('./harness');

const sections = [
  { goal: 1, file: 'values_crossing.js' },
  { goal: 2, file: 'function_handover.js' },
  { goal: 3, file: 'sync_calls.js' },
  { goal: 4, file: 'runtimes.js' },
];

async function main() {
  const wanted = process.argv.slice(2).map(Number);
  for (const section of sections) {
    if (wanted.length !== 0 && !wanted.includes(section.goal)) continue;
    const file = path.join(__dirname, section.file);
    if (!fs.existsSync(file)) {
      console.log(`goal ${section.goal} | no bench yet (bench/${section.file} exporting run())`);
      continue;
    }
    await require(file).run();
  }
  const missed = results.filter((r) => r.met === false);
  console.log(missed.length === 0
    ? `all ${results.filter((r) => r.met).length} goal ratios met`
    : `goal ratios not met: ${missed.map((r) => `goal ${r.goal} ${r.what}`).join('; ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
