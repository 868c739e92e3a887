'use strict';
// extractNow(zipFilePath, targetPath): arguments, extraction of archives made by
// other tools, failures reported as false, and the archive library's load and
// unload around every call.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');

const { loadModule, libPath } = require('./helpers/kestrel');
const { tempDir } = require('./helpers/temp');
const { makeZip, zipTree, tree } = require('./helpers/archives');

const { extractNow } = loadModule('extractnow');

const archiveLibraryMapped = () => fs.readFileSync('/proc/self/maps', 'utf8').includes('liboharchive.so');

test('exports extractNow alone', () => {
  assert.deepEqual(Object.getOwnPropertyNames(loadModule('extractnow')), ['extractNow']);
  assert.equal(typeof extractNow, 'function');
});

test('throws a TypeError for a wrong argument count or non-string arguments', () => {
  const countError = { name: 'TypeError', message: 'extractNow expects zipFilePath and targetPath' };
  const typeError = { name: 'TypeError', message: 'extractNow arguments must be strings' };
  const cases = [
    [[], countError],
    [['a.zip'], countError],
    [['a.zip', '/tmp/x', 'extra'], countError],
    [[1, '/tmp/x'], typeError],
    [['a.zip', 2], typeError],
    [[null, '/tmp/x'], typeError],
    [['a.zip', undefined], typeError],
    [[{ toString: () => 'a.zip' }, '/tmp/x'], typeError],
    [[1, 2], typeError],
  ];
  for (const [args, expected] of cases) {
    assert.throws(() => extractNow(...args), expected, `extractNow(${args.map(String).join(', ')})`);
  }
});

test('extracts nested folders and empty files of an archive made by zip', (t) => {
  const dir = tempDir(t);
  const source = path.join(dir, 'source');
  fs.mkdirSync(path.join(source, 'a', 'b', 'c'), { recursive: true });
  fs.mkdirSync(path.join(source, 'empty-dir'));
  fs.writeFileSync(path.join(source, 'top.txt'), 'top level\n');
  fs.writeFileSync(path.join(source, 'a', 'b', 'c', 'deep.txt'), 'deep\n'.repeat(1000));
  fs.writeFileSync(path.join(source, 'a', 'empty.txt'), '');
  fs.writeFileSync(path.join(source, 'a', 'b', 'binary.bin'), Buffer.from([0, 1, 2, 255, 254, 0, 10, 13]));
  const zip = zipTree(path.join(dir, 'tree.zip'), source);

  const target = path.join(dir, 'target');
  assert.equal(extractNow(zip, target), true);
  assert.deepEqual(tree(target), tree(source));
  assert.equal(archiveLibraryMapped(), false, 'liboharchive.so is unloaded after the call');
});

test('extracts archives Info-ZIP writes stored, deflated, and as a stream', (t) => {
  // Written to a pipe, zip cannot seek back: each entry's sizes follow its data in a
  // descriptor, which the module's check must tell from a hidden entry.
  const dir = tempDir(t);
  const source = path.join(dir, 'source');
  fs.mkdirSync(path.join(source, 'a', 'b'), { recursive: true });
  fs.writeFileSync(path.join(source, 'a', 'b', 'text.txt'), 'some text\n'.repeat(500));
  fs.writeFileSync(path.join(source, 'empty.txt'), '');
  const cases = {
    stored: ['-q', '-r', '-0', path.join(dir, 'stored.zip'), '.'],
    deflated: ['-q', '-r', '-9', path.join(dir, 'deflated.zip'), '.'],
    streamed: ['-q', '-r', '-', '.'],
  };
  for (const [what, args] of Object.entries(cases)) {
    const result = spawnSync('zip', args, { cwd: source });
    assert.equal(result.status, 0, `${what}: ${result.stderr}`);
    const zip = path.join(dir, `${what}.zip`);
    if (what === 'streamed') fs.writeFileSync(zip, result.stdout);
    const target = path.join(dir, `target of ${what}`);
    assert.equal(extractNow(zip, target), true, what);
    assert.deepEqual(tree(target), tree(source), what);
  }
});

test('extracts non-ASCII names byte for byte', (t) => {
  const dir = tempDir(t);
  const names = ['données/été.txt', '日本語/ファイル.txt', 'emoji-😀.txt', 'Ελληνικά/κενό'];
  const zip = makeZip(path.join(dir, 'names.zip'), names.map((name, i) => ({ name, data: i === 3 ? '' : `content ${name}` })));

  const target = path.join(dir, 'target');
  assert.equal(extractNow(zip, target), true);
  for (const [i, name] of names.entries()) {
    assert.equal(fs.readFileSync(path.join(target, name), 'utf8'), i === 3 ? '' : `content ${name}`, name);
  }
  assert.deepEqual(fs.readdirSync(target).sort(), ['données', 'emoji-😀.txt', 'Ελληνικά', '日本語'].sort());
});

test('creates a missing target, overwrites files already there and keeps the others', (t) => {
  const dir = tempDir(t);
  const zip = makeZip(path.join(dir, 'a.zip'), [{ name: 'sub/file.txt', data: 'new' }]);

  const fresh = path.join(dir, 'x', 'y', 'z');
  assert.equal(extractNow(zip, fresh), true);
  assert.equal(fs.readFileSync(path.join(fresh, 'sub', 'file.txt'), 'utf8'), 'new');

  const target = path.join(dir, 'target');
  fs.mkdirSync(path.join(target, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(target, 'sub', 'file.txt'), 'old contents, longer than the new');
  fs.writeFileSync(path.join(target, 'kept.txt'), 'kept');

  assert.equal(extractNow(zip, target), true);
  assert.equal(fs.readFileSync(path.join(target, 'sub', 'file.txt'), 'utf8'), 'new');
  assert.equal(fs.readFileSync(path.join(target, 'kept.txt'), 'utf8'), 'kept');
});

test('refuses an entry onto a symbolic link already in the target, wherever it points', (t) => {
  // A library that writes through the link would change the file it points to.
  const dir = tempDir(t);
  const target = path.join(dir, 'target');
  fs.mkdirSync(target);
  fs.writeFileSync(path.join(target, 'inside.txt'), 'inside');
  fs.symlinkSync('inside.txt', path.join(target, 'link'));
  const zip = makeZip(path.join(dir, 'a.zip'), [{ name: 'link', data: 'a file now' }]);

  assert.equal(extractNow(zip, target), false);
  assert.equal(fs.readlinkSync(path.join(target, 'link')), 'inside.txt');
  assert.equal(fs.readFileSync(path.join(target, 'inside.txt'), 'utf8'), 'inside');
});

test('extracts into the directory a symbolic link as target names', (t) => {
  const dir = tempDir(t);
  const real = path.join(dir, 'real');
  fs.mkdirSync(real);
  fs.symlinkSync(real, path.join(dir, 'alias'));
  const zip = makeZip(path.join(dir, 'a.zip'), [{ name: 'd/f.txt', data: 'through the alias' }]);

  assert.equal(extractNow(zip, path.join(dir, 'alias')), true);
  assert.equal(fs.readFileSync(path.join(real, 'd', 'f.txt'), 'utf8'), 'through the alias');
});

test('returns false for archives that cannot be read', (t) => {
  const dir = tempDir(t);
  // Incompressible contents, so the deflated data spans most of the archive.
  const noise = Buffer.alloc(8000);
  for (let i = 0, x = 1; i < noise.length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    noise[i] = x >>> 24;
  }
  const good = fs.readFileSync(makeZip(path.join(dir, 'good.zip'), [
    { name: 'one.bin', data: noise },
    { name: 'two.txt', data: 'two' },
  ]));
  const damaged = Buffer.from(good);
  for (let i = 1000; i < 1010; i++) damaged[i] ^= 0xff;
  // [what, archive bytes (null: no file), whether any file may appear in the target]
  const cases = [
    ['missing file', null, false],
    ['empty file', Buffer.alloc(0), false],
    ['not a zip', Buffer.from('this is plain text, not an archive\n'.repeat(20)), false],
    ['zip inside gzip', zlib.gzipSync(good), false],
    ['truncated zip', good.subarray(0, Math.floor(good.length / 2)), true],
    ['damaged deflated data', damaged, true],
  ];
  for (const [what, bytes, mayWrite] of cases) {
    const zip = path.join(dir, `${what}.zip`);
    if (bytes) fs.writeFileSync(zip, bytes);
    const target = path.join(dir, `target of ${what}`);
    assert.equal(extractNow(zip, target), false, what);
    if (!mayWrite) assert.equal(fs.existsSync(target), false, what);
  }
  assert.equal(archiveLibraryMapped(), false);
});

test('returns false for unusable paths', (t) => {
  const dir = tempDir(t);
  const zip = makeZip(path.join(dir, 'a.zip'), [{ name: 'f.txt', data: 'x' }]);
  fs.writeFileSync(path.join(dir, 'plain-file'), 'not a directory');
  fs.mkdirSync(path.join(dir, 'a-directory'));
  const cases = [
    ['empty archive path', '', path.join(dir, 't1')],
    ['empty target path', zip, ''],
    ['archive path is a directory', path.join(dir, 'a-directory'), path.join(dir, 't2')],
    ['target is a file', zip, path.join(dir, 'plain-file')],
    ['target below a file', zip, path.join(dir, 'plain-file', 'sub')],
    ['NUL inside the archive path', `${zip}\0.other`, path.join(dir, 't3')],
    ['NUL inside the target path', zip, `${path.join(dir, 't4')}\0/elsewhere`],
  ];
  for (const [what, zipPath, target] of cases) {
    assert.equal(extractNow(zipPath, target), false, what);
  }
  for (const name of ['t1', 't2', 't3', 't4']) assert.equal(fs.existsSync(path.join(dir, name)), false, name);
  assert.equal(fs.readFileSync(path.join(dir, 'plain-file'), 'utf8'), 'not a directory');
});

test('returns false when the archive library is missing or lacks its functions', (t) => {
  const dir = tempDir(t);
  const zip = makeZip(path.join(dir, 'a.zip'), [{ name: 'f.txt', data: 'x' }]);
  // A copy of the module finds the archive library next to itself, so a folder of
  // its own decides what "liboharchive.so" is.
  const cases = {
    'no library': null,
    'a library without the reader functions': libPath('hilog_ndk.z'),
  };
  for (const [what, standIn] of Object.entries(cases)) {
    const folder = path.join(dir, what);
    fs.mkdirSync(folder);
    fs.copyFileSync(libPath('extractnow'), path.join(folder, 'libextractnow.so'));
    if (standIn) fs.copyFileSync(standIn, path.join(folder, 'liboharchive.so'));
    const module = { exports: {} };
    process.dlopen(module, path.join(folder, 'libextractnow.so'));

    const target = path.join(dir, `target of ${what}`);
    assert.equal(module.exports.extractNow(zip, target), false, what);
    assert.equal(fs.existsSync(target), false, what);
    assert.equal(archiveLibraryMapped(), false, what);
  }
  // The module of the build still finds the real library.
  assert.equal(extractNow(zip, path.join(dir, 'target')), true);
});
