'use strict';
// Archives that try to write outside the target directory: each is refused with
// false, and nothing outside the target changes.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { loadModule } = require('./helpers/kestrel');
const { tempDir } = require('./helpers/temp');
const { makeZip, tree } = require('./helpers/archives');

const { extractNow } = loadModule('extractnow');

// Each case gets a folder holding "outside/" (with a file to protect), the archive
// and "target/". entries(folder) gives the archive's entries; before(target,
// outside) may prepare the target.
const cases = [
  {
    what: 'a "../" entry',
    entries: () => [{ name: 'fine.txt', data: 'ok' }, { name: '../escaped.txt', data: 'escaped' }],
  },
  {
    what: 'a "../" hidden inside the path',
    entries: () => [{ name: 'a/b/../../../escaped.txt', data: 'escaped' }],
  },
  {
    what: 'a "../" into a sibling folder',
    entries: () => [{ name: '../outside/secret.txt', data: 'overwritten' }],
  },
  {
    what: 'an absolute path',
    entries: (folder) => [{ name: path.join(folder, 'outside', 'absolute.txt'), data: 'absolute' }],
  },
  {
    what: 'an absolute path onto an existing file',
    entries: (folder) => [{ name: path.join(folder, 'outside', 'secret.txt'), data: 'overwritten' }],
  },
  {
    what: 'a link to an outside folder, then a file through it',
    entries: (folder) => [
      { name: 'link', type: 'symlink', target: path.join(folder, 'outside') },
      { name: 'link/through.txt', data: 'through' },
    ],
  },
  {
    what: 'a relative link out, then a file through it',
    entries: () => [
      { name: 'up', type: 'symlink', target: '../outside' },
      { name: 'up/through.txt', data: 'through' },
    ],
  },
  {
    what: 'a link out deep in the tree, then a file through it',
    entries: () => [
      { name: 'a/b/', type: 'dir' },
      { name: 'a/b/up', type: 'symlink', target: '../../../outside' },
      { name: 'a/b/up/through.txt', data: 'through' },
    ],
  },
  {
    what: 'a folder replaced by a link out, then a file through it',
    entries: (folder) => [
      { name: 'd/', type: 'dir' },
      { name: 'd', type: 'symlink', target: path.join(folder, 'outside') },
      { name: 'd/through.txt', data: 'through' },
    ],
  },
  {
    what: 'a file through a link out that was in the target already',
    before: (target, outside) => fs.symlinkSync(outside, path.join(target, 'planted')),
    entries: () => [{ name: 'planted/through.txt', data: 'through' }],
  },
  {
    what: 'a file through a link out below a folder of the archive',
    before: (target, outside) => {
      fs.mkdirSync(path.join(target, 'd'));
      fs.symlinkSync(outside, path.join(target, 'd', 'planted'));
    },
    entries: () => [{ name: 'd/', type: 'dir' }, { name: 'd/planted/x/through.txt', data: 'through' }],
  },
];

for (const { what, entries, before } of cases) {
  test(`refuses ${what} and writes nothing outside the target`, (t) => {
    const folder = tempDir(t);
    const outside = path.join(folder, 'outside');
    const target = path.join(folder, 'target');
    fs.mkdirSync(outside);
    fs.mkdirSync(target);
    fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret');
    if (before) before(target, outside);
    const zip = makeZip(path.join(folder, 'hostile.zip'), entries(folder));
    const outsideBefore = tree(folder, { skip: [target] });

    assert.equal(extractNow(zip, target), false);
    assert.deepEqual(tree(folder, { skip: [target] }), outsideBefore);
  });
}

test('an entry named after the target itself does not replace it', (t) => {
  const folder = tempDir(t);
  const target = path.join(folder, 'target');
  fs.mkdirSync(target);
  for (const name of ['.', './.', './/.']) {
    const zip = makeZip(path.join(folder, 'self.zip'), [{ name, data: 'a file where the target is' }]);
    assert.equal(extractNow(zip, target), false, JSON.stringify(name));
    assert.equal(fs.statSync(target).isDirectory(), true, JSON.stringify(name));
  }
});
