'use strict';
// The crossing figures that a busy machine cannot blur: instructions, counted by
// valgrind's callgrind over the whole process (both engines' threads and V8's own), next
// to the wall clock. Each figure is one crossing minus a call that carries nothing, as a
// ratio to v8.serialize + v8.deserialize of the same value counted the same way, on the
// shapes apps send (steady_phases.js), host -> script and script -> host, each beside its
// goal. A goal is met when both the instructions and the wall clock meet it; a wall
// clock taken on a loaded machine is marked so, and proves nothing either way.
//
// Beside each figure, the floors the direction stands on, counted the same way: the
// engines' JSON floor (the sender's JSON.stringify and the receiver's JSON.parse) and,
// host -> script, reading the value through Node-API with the fewest calls
// (values_floor.cpp) plus the script's JSON.parse of its text.
//
// Counting needs valgrind (scripts/bootstrap --bench) and a test build of the library
// (the `count` preset, build-count/), whose synchronous calls wait as long as an
// instrumented crossing takes: KESTREL_TEST_SYNC_WAIT_MS. scripts/bench makes both.
// Without them only the wall clock is printed, and no goal counts as met.
//
//   build/bin/kestrel-host --expose-gc [--jitless] bench/steady_figures.js [shape keys...]

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { byJit, jitless, modeLabel, results } = require('./harness');
const { shapes, readsPerCall } = require('./steady_phases');

const root = path.resolve(__dirname, '..');
const countDir = process.env.KESTREL_COUNT_BUILD_DIR || path.join(root, 'build-count');
const phasesFile = path.join(__dirname, 'steady_phases.js');

// Host -> script at most 2x the clone; script -> host at most 1.3x (2x without the
// JIT); one million small objects at most 2x either way. 100,000 numbers cross one
// engine call per element, at about their Node-API floor: their goal is to be no dearer
// than they were when these counts began.
function goalOf(shape, direction) {
  if (shape.key === 'numbers100k') return direction === 'toScript' ? byJit(2.8, 2.8) : byJit(2.9, 3.3);
  if (shape.key === 'small1m' || direction === 'toScript') return 2;
  return byJit(1.3, 2);
}

const hostArgs = () => [...process.execArgv.filter((arg) => arg !== '--expose-gc'), '--expose-gc'];

function wallFigures(keys) {
  const out = execFileSync(process.execPath, [...hostArgs(), phasesFile, 'time', ...keys],
    { encoding: 'utf8', maxBuffer: 1 << 26, stdio: ['ignore', 'pipe', 'pipe'] });
  return JSON.parse(out.trim().split('\n').pop()).figures;
}

function whyNoCount() {
  try {
    execFileSync('valgrind', ['--version'], { stdio: 'ignore' });
  } catch {
    return 'valgrind is not installed (scripts/bootstrap --bench)';
  }
  for (const file of ['bin/kestrel-host', 'lib/libkestrel.so', 'lib/libcallgrind_marks_bench.so']) {
    if (!fs.existsSync(path.join(countDir, file))) {
      return `${path.join(countDir, file)} is missing (cmake --preset count, then build it)`;
    }
  }
  return '';
}

// Instructions per phase and round, from callgrind's dumps: each marked phase's dump
// holds what ran since the mark before it.
function countedFigures(keys) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-count-'));
  try {
    execFileSync('valgrind', ['--tool=callgrind', '--separate-threads=no', '--smc-check=all-non-file',
      '--dump-instr=no', '--dump-line=no', `--callgrind-out-file=${path.join(dir, 'callgrind.out')}`,
      // The collector's work stays on the thread that causes it: a collection's helper
      // threads would otherwise go on sweeping into whatever phase comes next.
      path.join(countDir, 'bin', 'kestrel-host'), ...hostArgs(), '--single-threaded-gc', phasesFile, 'count', ...keys], {
      encoding: 'utf8',
      maxBuffer: 1 << 26,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, KESTREL_BUILD_DIR: countDir, KESTREL_TEST_SYNC_WAIT_MS: String(30 * 60 * 1000) },
    });
    const figures = {};
    for (const file of fs.readdirSync(dir)) {
      const text = fs.readFileSync(path.join(dir, file), 'utf8');
      const name = /^desc: Trigger: Client Request: (\S+)$/m.exec(text);
      const total = /^(?:summary|totals): (\d+)/m.exec(text);
      if (!name || !total || name[1] === '-') continue;
      const [key, phase, round] = name[1].split(':');
      const shape = shapes.find((s) => s.key === key);
      figures[key] = figures[key] || {};
      figures[key][phase] = figures[key][phase] || [];
      figures[key][phase][Number(round)] = Number(total[1]) / shape.calls / (readsPerCall[phase] || 1);
    }
    return figures;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const millions = (n) => `${(n / 1e6).toFixed(n < 1e7 ? 2 : 1)}M`;
const range = (list) => {
  const low = Math.min(...list);
  const high = Math.max(...list);
  return high - low < 0.005 ? `${low.toFixed(2)}x` : `${low.toFixed(2)}-${high.toFixed(2)}x`;
};

// Per round: (what - an empty call) / the clone, for counts; the medians' ratio for times.
function countedRatios(f, parts) {
  return f.clone.map((clone, round) =>
    parts.reduce((sum, part) => sum + f[part][round], 0) / clone - (parts.includes('toScript') ||
      parts.includes('toHost') ? f.empty[round] / clone : 0));
}
const wallRatio = (f, part) => (median(f[part]) - median(f.empty)) / median(f.clone);

function say(text) {
  console.log(`goal 1 | ${jitless ? '[jitless] ' : ''}${text}`);
}

async function run(keys = []) {
  const chosen = keys.length === 0 ? shapes : shapes.filter((shape) => keys.includes(shape.key));
  const load = os.loadavg()[0];
  const cores = os.cpus().length;
  const quiet = load < cores / 2;
  // A run that failed (a crossing that threw, or past the wait) leaves its shapes
  // unmeasured, each printed with what stopped it and counted as not met.
  const attempt = (measure) => {
    try {
      return { figures: measure(chosen.map((shape) => shape.key)) };
    } catch (error) {
      const text = String((error.stderr || '').trim().split('\n').find((line) => /Error/.test(line)) || error.message);
      return { failure: text.slice(0, 300) };
    }
  };
  const wallRun = attempt(wallFigures);
  const noCount = whyNoCount();
  const countRun = noCount === '' ? attempt(countedFigures) : { figures: null };
  const failure = wallRun.failure || countRun.failure;
  if (failure) {
    for (const shape of chosen) {
      for (const [direction, label] of [['toScript', 'host -> script'], ['toHost', 'script -> host']]) {
        const what = `steady: ${shape.name}, ${label}${jitless ? ' [jitless]' : ''}`;
        console.log(`goal 1 | ${what}: not measured (${failure}) (goal <= ${goalOf(shape, direction)}x: NOT met)`);
        results.push({ goal: 1, what, ratio: NaN, limit: goalOf(shape, direction), met: false });
      }
    }
    return;
  }
  const wall = wallRun.figures;
  const counted = countRun.figures;
  say(`steady figures (${modeLabel}): one crossing minus an empty call, as a ratio to v8.serialize + ` +
    'deserialize of the same value; instructions counted by callgrind over the whole process, two rounds (one for a big value) ' +
    `(the spread shown), beside the wall clock (median of five, of three for a big value) at load ${load.toFixed(1)} on ${cores} cores` +
    `${quiet ? '' : ' (a busy machine: the wall clock proves nothing)'}`);
  if (noCount !== '') say(`no instruction counts: ${noCount}`);
  for (const shape of chosen) {
    const w = wall[shape.key];
    const c = counted && counted[shape.key];
    for (const [direction, label] of [['toScript', 'host -> script'], ['toHost', 'script -> host']]) {
      const limit = goalOf(shape, direction);
      const what = `steady: ${shape.name}, ${label}${jitless ? ' [jitless]' : ''}`;
      const wallX = wallRatio(w, direction);
      const countedX = c ? countedRatios(c, [direction]) : null;
      const instructionsMet = countedX !== null && Math.max(...countedX) <= limit;
      const wallMet = wallX <= limit;
      const met = instructionsMet && wallMet && quiet;
      const ratio = countedX ? Math.max(...countedX) : wallX;
      const counts = c
        ? `instructions ${range(countedX)} (${millions(median(c[direction]) - median(c.empty))} against a clone ` +
          `of ${millions(Math.min(...c.clone))}-${millions(Math.max(...c.clone))})`
        : 'instructions not counted';
      console.log(`goal 1 | ${what}: ${counts}; wall clock ${wallX.toFixed(2)}x` +
        `${quiet ? '' : ' (busy)'} -> ${ratio.toFixed(2)}x (goal <= ${limit}x: ${met ? 'met' : 'NOT met'})`);
      results.push({ goal: 1, what, ratio, limit, met });
    }
    if (c) {
      const json = (parts) => range(countedRatios(c, parts));
      say(`  floors of ${shape.name}, in instructions against the clone: host -> script, the engines' JSON ` +
        `${json(['hostStringify', 'scriptParse'])}; Node-API's fewest reading calls + the script's JSON.parse ` +
        `${json(['hostRead', 'scriptParse'])} (reading alone ${json(['hostRead'])}), and with a Map telling ` +
        `objects met twice, as an exact reading must, ${json(['hostReadTracked', 'scriptParse'])}; ` +
        `script -> host, the engines' JSON ${json(['scriptStringify', 'hostParse'])}`);
    }
  }
}

module.exports = { run };

if (require.main === module) {
  run(process.argv.slice(2)).catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
