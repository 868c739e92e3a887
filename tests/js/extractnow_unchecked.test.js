'use strict';
// The module's own checks against an archive library that checks nothing: a copy
// of libextractnow beside the unchecked build of the archive library stand-in
// (build/lib/unchecked/liboharchive.so) refuses every hostile archive, and no byte
// lands outside the target. Well-formed archives still extract through it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { libDir, libPath, log } = require('./helpers/kestrel');
const { tempDir } = require('./helpers/temp');
const { makeZip, tree } = require('./helpers/archives');
const { testHostileArchives } = require('./helpers/hostile_archives');

// The module finds "liboharchive.so" (and HiLog) next to itself, so a folder of its
// own decides which archive library it loads.
const moduleFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-unchecked-'));
process.on('exit', () => fs.rmSync(moduleFolder, { recursive: true, force: true }));
fs.copyFileSync(libPath('extractnow'), path.join(moduleFolder, 'libextractnow.so'));
fs.copyFileSync(libPath('hilog_ndk.z'), path.join(moduleFolder, 'libhilog_ndk.z.so'));
fs.copyFileSync(path.join(libDir, 'unchecked', 'liboharchive.so'), path.join(moduleFolder, 'liboharchive.so'));
const copy = { exports: {} };
process.dlopen(copy, path.join(moduleFolder, 'libextractnow.so'));
const { extractNow } = copy.exports;

const uncheckedLibraryMapped = () =>
  fs.readFileSync('/proc/self/maps', 'utf8').includes(path.join(moduleFolder, 'liboharchive.so'));

test('extracts a well-formed archive through the unchecked library', (t) => {
  const dir = tempDir(t);
  const zip = makeZip(path.join(dir, 'a.zip'), [
    { name: 'd/', type: 'dir' },
    { name: 'd/f.txt', data: 'through the unchecked library' },
  ]);
  const target = path.join(dir, 'target');
  assert.equal(extractNow(zip, target), true);
  assert.deepEqual(tree(target), { d: 'dir', 'd/f.txt': Buffer.from('through the unchecked library').toString('hex') });
  assert.equal(uncheckedLibraryMapped(), false, 'the library is unloaded after the call');
});

testHostileArchives(test, extractNow, ' (unchecked archive library)');

test('a refused archive never reaches the library, and the refusal is logged', (t) => {
  const dir = tempDir(t);
  const zip = makeZip(path.join(dir, 'a.zip'), [{ name: 'ok.txt', data: 'x' }, { name: '../up.txt', data: 'x' }]);
  const mark = log.mark();
  assert.equal(extractNow(zip, path.join(dir, 'target')), false);
  assert.equal(fs.existsSync(path.join(dir, 'target')), false, 'the library did not even create the target');
  const lines = log.find('NT:ExtractNow', mark);
  assert.equal(lines.length, 1, lines.join('\n'));
  assert.match(lines[0], /^\[OrvoAppRuntime\]\[\d+\] NT:ExtractNow refused entry 2 of the archive: a name with a "\.\." part$/);
});
