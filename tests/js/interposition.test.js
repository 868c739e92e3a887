'use strict';
// A library loaded ahead of the modules with RTLD_GLOBAL (as any library an app links
// is) defines every name of the modules' interfaces: libkestrel's globals (vm,
// runtimes, jtLoop, …) and the three constructors. Each module still uses its own
// definitions: the other library's blocks stay as they were and its constructors are
// never called, and every module does its work.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { libPath, loadModule } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { makeZip } = require('./helpers/archives');
const { tempDir } = require('./helpers/temp');

function loadGlobally(name) {
  const module = { exports: {} };
  const { RTLD_NOW, RTLD_GLOBAL } = os.constants.dlopen;
  process.dlopen(module, libPath(name), RTLD_NOW | RTLD_GLOBAL);
  return module.exports;
}

// First, before any module of the product is in the process.
const interposer = loadGlobally('interposer');
const kestrel = loadModule('kestrel');
const { extractNow } = loadModule('extractnow');
const crashModule = 'orvo_modules__orvo_crash_lib';
const crash = loadModule(crashModule);

const interposerIntact = () => {
  assert.equal(interposer.untouched(), true, "a module wrote to the other library's globals");
  assert.equal(interposer.calls(), 0, "a module's constructor was taken from the other library");
};

test('loading the three modules leaves the other library untouched', () => {
  interposerIntact();
  assert.equal(typeof crash.triggerNativeCrash, 'function');
});

test('kestrel creates runtimes, runs scripts, calls the app, settles heap statistics and destroys', async () => {
  const runtimes = [new ScriptRuntime(kestrel), new ScriptRuntime(kestrel)];
  for (const [i, runtime] of runtimes.entries()) {
    kestrel.registerFunction(runtime.id, 'twice', (n) => n * 2);
    assert.deepEqual(await runtime.eval(`report([twice(${i + 20}), typeof vm, typeof runtimes])`),
      [2 * (i + 20), 'undefined', 'undefined']);
  }
  const stats = await kestrel.getHeapStatistics();
  assert.equal(typeof stats.usedHeapSize, 'number');
  for (const runtime of runtimes) runtime.destroy();
  // The VM went with the last runtime and comes back with the next one.
  const again = new ScriptRuntime(kestrel);
  assert.equal(await again.eval('report(1 + 1)'), 2);
  again.destroy();
  // Asked after the destroys, answered after them: no VM is left to read.
  await kestrel.getHeapStatistics().then(() => assert.fail('resolved without a VM'), (e) => assert.equal(e, undefined));
  interposerIntact();
});

test('extractnow extracts an archive', (t) => {
  const dir = tempDir(t, 'kestrel-interposition-');
  const zip = makeZip(path.join(dir, 'a.zip'), [{ name: 'sub/file.txt', data: 'content' }]);
  const target = path.join(dir, 'out');
  fs.mkdirSync(target);
  assert.equal(extractNow(zip, target), true);
  assert.equal(fs.readFileSync(path.join(target, 'sub', 'file.txt'), 'utf8'), 'content');
  interposerIntact();
});

test('the crash trigger still ends the process by SIGSEGV', (t) => {
  const script = `
    const os = require('node:os');
    const load = (file, ...flags) => { const m = { exports: {} }; process.dlopen(m, file, ...flags); return m.exports; };
    const { RTLD_NOW, RTLD_GLOBAL } = os.constants.dlopen;
    const interposer = load(${JSON.stringify(libPath('interposer'))}, RTLD_NOW | RTLD_GLOBAL);
    const crash = load(${JSON.stringify(libPath(crashModule))});
    console.log(interposer.untouched(), interposer.calls());
    crash.triggerNativeCrash();
    console.log('after');
  `;
  const asan = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : '';
  const result = spawnSync('/bin/sh', ['-c', 'ulimit -c 0 2>/dev/null; exec "$@"', 'sh', process.execPath, '-e', script], {
    cwd: tempDir(t, 'kestrel-crash-'),
    env: { ...process.env, ASAN_OPTIONS: `${asan}handle_segv=0` },
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.ifError(result.error);
  assert.equal(result.signal, 'SIGSEGV', `status ${result.status}, stderr:\n${result.stderr}`);
  assert.equal(result.stdout, 'true 0\n');
});
