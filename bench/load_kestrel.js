'use strict';
// Loading the build's native libraries the way an app does: libkestrel itself, and the
// bench addons built beside it. The build is build/ of this checkout, or the one
// KESTREL_BUILD_DIR names (the ASan soak of scripts/test runs against build-asan).

const path = require('node:path');

const buildDir = process.env.KESTREL_BUILD_DIR || path.resolve(__dirname, '..', 'build');

// The exports of a library in the build's lib folder.
function loadLibrary(name) {
  const loaded = { exports: {} };
  process.dlopen(loaded, path.join(buildDir, 'lib', name));
  return loaded.exports;
}

// The module "kestrel". Loaded once per thread: a worker has a module cache of its own
// and loads it again, as a worker of an app does.
let kestrel = null;
function loadKestrel() {
  if (kestrel === null) kestrel = loadLibrary('libkestrel.so');
  return kestrel;
}

module.exports = { buildDir, loadLibrary, loadKestrel };
