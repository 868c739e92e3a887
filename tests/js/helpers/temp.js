'use strict';
// Temporary folders for tests that touch the file system.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// A fresh folder for one test, removed when the test ends.
function tempDir(t, prefix = 'kestrel-test-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

module.exports = { tempDir };
