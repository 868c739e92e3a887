'use strict';
// Shared pieces of the JavaScript suites: loading the modules the way an app does,
// reading the HiLog file, and waiting for a condition with a deadline.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { isMainThread } = require('node:worker_threads');

const buildDir = process.env.KESTREL_BUILD_DIR || path.resolve(__dirname, '..', '..', '..', 'build');
const libDir = path.join(buildDir, 'lib');

// Every suite logs into a file of its own; a run starts from an empty file. Workers
// inherit the file from the main thread and log into it as well.
if (!process.env.KESTREL_LOG_FILE) {
  process.env.KESTREL_LOG_FILE = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-')), 'hilog.log');
}
const logPath = process.env.KESTREL_LOG_FILE;
if (isMainThread) {
  fs.mkdirSync(path.dirname(logPath), { recursive: true });
  fs.writeFileSync(logPath, '');
}

function libPath(name) {
  return path.join(libDir, `lib${name}.so`);
}

// process.dlopen of build/lib/lib<name>.so, as the ArkTS runtime loads a module.
function loadModule(name) {
  const module = { exports: {} };
  process.dlopen(module, libPath(name));
  return module.exports;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long a wait may take before it counts as failed: long enough for the ASan build
// on a machine busy with other work, where what takes milliseconds alone can take
// seconds. A wait that succeeds ends as soon as its condition holds.
const DEFAULT_TIMEOUT_MS = 30000;

// Polls cond until it returns a truthy value, which is returned; fails after timeoutMs.
async function waitFor(cond, { timeoutMs = DEFAULT_TIMEOUT_MS, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await cond();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(5);
  }
}

const log = {
  path: logPath,
  // Lines of the HiLog file, as written.
  lines() {
    return fs.readFileSync(logPath, 'utf8').split('\n').filter((l) => l.length > 0);
  },
  // Messages: the text after "E 00000/JS_RUNTIME: ". A message that spans several
  // lines (a stack trace) is one message; its later lines carry no header.
  messages() {
    const header = /^[A-Z] [0-9A-F]{5}\/[^:]*: /;
    const out = [];
    for (const line of this.lines()) {
      if (header.test(line) || out.length === 0) out.push(line.replace(header, ''));
      else out[out.length - 1] += `\n${line}`;
    }
    return out;
  },
  // Number of messages so far: a mark to search from.
  mark() {
    return this.messages().length;
  },
  // Messages since a mark that contain text (a string) or match it (a RegExp).
  find(text, from = 0) {
    const test = typeof text === 'string' ? (m) => m.includes(text) : (m) => text.test(m);
    return this.messages().slice(from).filter(test);
  },
  // Waits until at least count messages since the mark match; returns them.
  async waitFor(text, { from = 0, count = 1, timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
    return waitFor(() => {
      const found = this.find(text, from);
      return found.length >= count ? found : null;
    }, { timeoutMs, what: `log line ${text}` });
  },
};

module.exports = { buildDir, libDir, libPath, loadModule, waitFor, sleep, log, DEFAULT_TIMEOUT_MS };
