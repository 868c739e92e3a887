'use strict';
// Archives that try to write outside the target directory, and the check that each
// is refused with false while nothing outside the target changes.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { tempDir } = require('./temp');
const { makeZip, craftZip, tree } = require('./archives');

// Each case gets a folder holding "outside/" (with a file to protect), the archive
// and "target/". entries(folder) gives the archive's entries
// (or write(zipPath, folder) writes the archive itself); before(target,
// outside) may prepare the target.
const hostileArchives = [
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
    what: 'a file onto a link out that was in the target already',
    before: (target, outside) => fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(target, 'planted')),
    entries: () => [{ name: 'planted', data: 'overwritten' }],
  },
  {
    what: 'a file through a link out below a folder of the archive',
    before: (target, outside) => {
      fs.mkdirSync(path.join(target, 'd'));
      fs.symlinkSync(outside, path.join(target, 'd', 'planted'));
    },
    entries: () => [{ name: 'd/', type: 'dir' }, { name: 'd/planted/x/through.txt', data: 'through' }],
  },
  {
    what: 'a local header naming "../" where the central directory names a plain file',
    write: (zip) => craftZip(zip, [{ name: 'ok.txt', localName: '../escaped.txt', data: 'escaped' }]),
  },
  {
    what: 'a backslash path',
    entries: () => [{ name: '..\\escaped.txt', data: 'escaped' }],
  },
  {
    what: 'a device-like entry',
    entries: () => [{ name: 'fifo', type: 'fifo' }],
  },
];

// Registers one test per hostile archive, extracting with extractNow.
function testHostileArchives(test, extractNow, label = '') {
  for (const { what, entries, write, before } of hostileArchives) {
    test(`refuses ${what} and writes nothing outside the target${label}`, (t) => {
      const folder = tempDir(t);
      const outside = path.join(folder, 'outside');
      const target = path.join(folder, 'target');
      fs.mkdirSync(outside);
      fs.mkdirSync(target);
      fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret');
      if (before) before(target, outside);
      const zip = path.join(folder, 'hostile.zip');
      if (write) write(zip, folder);
      else makeZip(zip, entries(folder));
      const outsideBefore = tree(folder, { skip: [target] });

      assert.equal(extractNow(zip, target), false);
      assert.deepEqual(tree(folder, { skip: [target] }), outsideBefore);
    });
  }
}

module.exports = { hostileArchives, testHostileArchives };
