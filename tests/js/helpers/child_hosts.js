'use strict';
// Child hosts run many at a time: each ends with a status or a signal, and the parent
// looks at both. Used by the suites whose cases are whole processes.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const { loadModule } = require('./kestrel');

// Whether the modules were built with AddressSanitizer: the heavy cases are made smaller.
const sanitized = loadModule('leak_probe').sanitized;

// How long one child may take before it counts as hung (and is killed): far more than
// a child needs on a busy machine in the ASan build (a child that crosses a million
// objects took a minute on a machine loaded ten times over).
const CHILD_DEADLINE_MS = 600000;

// Runs kestrel-host with args; resolves with { code, signal, output }. Each child logs
// into a file of its own, removed when its run is accepted (keep()).
function runChild(args, env = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-child-'));
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, {
      env: {
        ...process.env,
        KESTREL_LOG_FILE: path.join(dir, 'hilog.log'),
        // A process that ends while the script thread is still at work leaves much of
        // what it allocated held only by the engine's heap pages, which the leak check
        // does not scan. Every other check of the sanitizer stays.
        ASAN_OPTIONS: `${process.env.ASAN_OPTIONS || ''}:detect_leaks=0`,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), CHILD_DEADLINE_MS);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({
        code,
        signal,
        output,
        logTail: () => {
          try {
            return fs.readFileSync(path.join(dir, 'hilog.log'), 'utf8').split('\n').slice(-30).join('\n');
          } catch {
            return '';
          }
        },
        discard: () => fs.rmSync(dir, { recursive: true, force: true }),
      });
    });
  });
}

// Runs jobs (functions returning promises) with at most width of them at once; resolves
// with their results in order.
async function inBatches(jobs, width = Math.max(2, Math.min(4, os.cpus().length * 2))) {
  const results = new Array(jobs.length);
  let next = 0;
  const lane = async () => {
    while (next < jobs.length) {
      const index = next++;
      results[index] = await jobs[index]();
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, jobs.length) }, lane));
  return results;
}

module.exports = { runChild, inBatches, sanitized };
