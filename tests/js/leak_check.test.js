'use strict';
// The leak check of the sanitizer build, with the options the suites run under: a block
// that nothing points to is reported, and a block whose only pointer sits in a
// thread_local of a dlopen'd library (dynamic TLS, as in libkestrel) is not. Each case
// runs in a child host, since LeakSanitizer looks only when a process exits.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');

const { loadModule, libPath } = require('./helpers/kestrel');

const probe = loadModule('leak_probe');
const skip = probe.sanitized ? false : 'the leak check runs in the ASan build only';

function runChild(body) {
  const script = `
    const load = (path) => { const module = { exports: {} }; process.dlopen(module, path); return module.exports; };
    const probe = load(${JSON.stringify(libPath('leak_probe'))});
    const kestrel = load(${JSON.stringify(libPath('kestrel'))});
    ${body}
  `;
  const result = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 300000, maxBuffer: 256 * 1024 * 1024 });
  assert.ifError(result.error);
  return result;
}

// A runtime that runs a script and is destroyed; then the host's loop has nothing
// left and the process ends as the suites' processes do, with the script thread, the
// engine's threads and their thread_locals still there.
const withRuntime = `
  const id = kestrel.create();
  kestrel.registerFunction(id, 'done', () => { setImmediate(() => kestrel.destroy(id)); });
  kestrel.runJavaScript(id, 'done()');
`;

test('a lost block is reported at exit', { skip }, () => {
  const result = runChild(`probe.leak(4242); ${withRuntime}`);
  assert.notEqual(result.status, 0, result.stderr);
  assert.match(result.stderr, /ERROR: LeakSanitizer: detected memory leaks/);
  assert.match(result.stderr, /Direct leak of 4242 byte\(s\)/);
});

test('a block held only through dynamic TLS is not reported, and the tracer does not crash', { skip }, () => {
  const result = runChild(`probe.keepInThreadLocal(4243); ${withRuntime}`);
  assert.equal(result.status, 0, result.stdout + result.stderr);
  assert.doesNotMatch(result.stderr, /LeakSanitizer/);
});
