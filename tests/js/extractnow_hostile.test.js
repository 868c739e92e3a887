'use strict';
// Archives that try to write outside the target directory: each is refused with
// false, and nothing outside the target changes.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { loadModule } = require('./helpers/kestrel');
const { tempDir } = require('./helpers/temp');
const { makeZip } = require('./helpers/archives');
const { testHostileArchives } = require('./helpers/hostile_archives');

const { extractNow } = loadModule('extractnow');

testHostileArchives(test, extractNow);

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
