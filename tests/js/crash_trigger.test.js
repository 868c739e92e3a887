'use strict';
// triggerNativeCrash() ends the process with SIGSEGV: run in a child host, no
// JavaScript after the call runs and no exception reaches the script.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const { loadModule, libPath } = require('./helpers/kestrel');
const { tempDir } = require('./helpers/temp');

const moduleName = 'orvo_modules__orvo_crash_lib';

// ASan turns a SIGSEGV into a report and exit status 1; handle_segv=0 leaves the
// fault to the process's own handling, as on the device.
const childEnv = () => {
  const asan = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : '';
  return { ...process.env, ASAN_OPTIONS: `${asan}handle_segv=0` };
};

test('exports triggerNativeCrash alone, and loading it does nothing else', () => {
  const exports = loadModule(moduleName);
  assert.deepEqual(Object.getOwnPropertyNames(exports), ['triggerNativeCrash']);
  assert.equal(typeof exports.triggerNativeCrash, 'function');
});

const callings = {
  'without arguments': '()',
  'with arguments': "(1, 'two', { three: 3 }, () => {})",
};

for (const [what, args] of Object.entries(callings)) {
  test(`triggerNativeCrash ${what} ends the process by SIGSEGV at once`, (t) => {
    const script = `
      const module = { exports: {} };
      process.dlopen(module, ${JSON.stringify(path.resolve(libPath(moduleName)))});
      process.on('uncaughtException', (e) => console.log('uncaught', String(e)));
      process.on('exit', () => console.log('exit handler'));
      console.log('before');
      try {
        module.exports.triggerNativeCrash${args};
      } catch (e) {
        console.log('caught', String(e));
      }
      console.log('after');
    `;
    // The child runs in a folder of its own, so a core file lands there and goes.
    // ulimit -c 0 keeps it from being written at all where the shell allows it.
    const result = spawnSync('/bin/sh', ['-c', 'ulimit -c 0 2>/dev/null; exec "$@"', 'sh', process.execPath, '-e', script], {
      cwd: tempDir(t, 'kestrel-crash-'),
      env: childEnv(),
      encoding: 'utf8',
      timeout: 120000,
    });
    assert.ifError(result.error);
    assert.equal(result.signal, 'SIGSEGV', `status ${result.status}, stderr:\n${result.stderr}`);
    assert.equal(result.status, null);
    assert.equal(result.stdout, 'before\n');
  });
}
