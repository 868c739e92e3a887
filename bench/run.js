'use strict';
// Every figure of the crossing goals in one run, each next to a reference measured in
// this run and to its goal:
//   goal 1  values cross in either direction at the cost of a structured clone, and the
//           shapes apps send (lists of records, nested settings) arrive whole
//   goal 2  handing n script functions to the host is linear in n
//   goal 3  a synchronous script->host call at most 0.6x a condition-variable ping-pong
//   goal 4  no regression in host->script calls and create + destroy; memory per idle runtime
//   goal 5  runtimes end when their owner lets them go, the VM runs its own tasks, and
//           what the bridge leaves behind stays small (lifetime.js)
// A section is a file of this folder exporting run(); goal 2's lives in
// function_handover.js and runs when that file exists. A section marked alone runs in a
// process of its own, so that nothing measured before it shapes its figures.
//
// The steady figures (steady_figures.js) count instructions under callgrind beside the
// wall clock; `steady` as an argument runs them alone.
//
//   scripts/bench                  builds the default and count presets first, then runs this
//   build/bin/kestrel-host --expose-gc bench/run.js [goal numbers... | steady]

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { results, modeLabel } = require('./harness');

const sections = [
  { goal: 1, file: 'values_crossing.js' },
  { goal: 1, file: 'records_crossing.js' },
  { goal: 1, file: 'host_to_script_routes.js' },
  { goal: 1, file: 'steady_figures.js' },
  { goal: 1, file: 'buffer_crossing.js', alone: true },
  { goal: 1, file: 'views_crossing.js', alone: true },
  { goal: 2, file: 'function_handover.js' },
  { goal: 3, file: 'sync_calls.js' },
  { goal: 4, file: 'runtimes.js' },
  { goal: 5, file: 'lifetime.js', alone: true },
];

// Runs a section in a child process of this host and takes over its figures.
function runAlone(file) {
  const out = execFileSync(process.execPath, [...process.execArgv, file], { encoding: 'utf8' });
  process.stdout.write(out);
  const line = /^goal (\d+) \| (.*?): .* -> ([\d.]+)x \(goal <= ([\d.]+)x: (met|NOT met)\)$/;
  for (const text of out.split('\n')) {
    const match = line.exec(text);
    if (match) {
      results.push({ goal: Number(match[1]), what: match[2], ratio: Number(match[3]), limit: Number(match[4]),
        met: match[5] === 'met' });
    }
  }
}

async function main() {
  const steadyAlone = process.argv.includes('steady');
  const wanted = process.argv.slice(2).filter((arg) => arg !== 'steady').map(Number);
  console.log(`every figure below: ${modeLabel}`);
  for (const section of sections) {
    if (steadyAlone && section.file !== 'steady_figures.js') continue;
    if (wanted.length !== 0 && !wanted.includes(section.goal)) continue;
    const file = path.join(__dirname, section.file);
    if (!fs.existsSync(file)) {
      console.log(`goal ${section.goal} | no bench yet (bench/${section.file} exporting run())`);
      continue;
    }
    if (section.alone) {
      runAlone(file);
      continue;
    }
    await require(file).run();
  }
  const missed = results.filter((r) => r.met === false);
  console.log(missed.length === 0
    ? `all ${results.filter((r) => r.met).length} goal ratios met (${modeLabel})`
    : `goal ratios not met (${modeLabel}): ${missed.map((r) => `goal ${r.goal} ${r.what}`).join('; ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
