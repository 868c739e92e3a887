'use strict';
// The example app's page logic (examples/arkts-app/entry/src/main/ets/model/
// EnginePageModel.ets, whose regions are the user guide's examples) run against the
// built modules: the file holds no ArkUI syntax, so TypeScript compiles it to
// JavaScript as it is, and its imports of 'libkestrel.so' and the others load the
// modules the way the ArkTS runtime does. What the page shows is what the guide promises.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const ts = require('typescript');
const { loadModule, waitFor } = require('./helpers/kestrel');
const { zipTree } = require('./helpers/archives');
const { tempDir } = require('./helpers/temp');

const modelPath = path.resolve(__dirname, '..', '..', 'examples', 'arkts-app', 'entry', 'src', 'main', 'ets', 'model',
  'EnginePageModel.ets');

const nativeModules = {
  'libkestrel.so': () => loadModule('kestrel'),
  'libextractnow.so': () => loadModule('extractnow'),
  'liborvo_modules__orvo_crash_lib.so': () => loadModule('orvo_modules__orvo_crash_lib'),
};

function loadExamplePage() {
  const { outputText } = ts.transpileModule(fs.readFileSync(modelPath, 'utf8'), {
    fileName: `${modelPath}.ts`,
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2021, esModuleInterop: true },
  });
  const requireNative = (name) => {
    assert.ok(name in nativeModules, `the page imports only the native modules, not ${name}`);
    return nativeModules[name]();
  };
  const module = { exports: {} };
  new Function('exports', 'require', 'module', outputText)(module.exports, requireNative, module);
  return module.exports;
}

// Resolves as promise does, or fails after timeoutMs.
function within(promise, what, timeoutMs = 20000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

test('the example page runs its script, answers it, calls it back, reads the heap, unpacks and stops', async (t) => {
  const { EnginePageModel } = loadExamplePage();
  const page = new EnginePageModel();
  const told = [];
  page.onLine = (line) => told.push(line);

  page.start();
  const summary = await within(page.runScript(), 'the script to call done()');
  assert.deepEqual(summary, { languages: 2 });
  assert.deepEqual(page.lines, [
    'created runtime 1',
    'running on demo board with 4 cores',
    'theme: dark',
    'refused: NO_SETTING no setting volume',
    'Ada speaks en and fr',
    'rejected: NOT_FOUND no profile nobody',
  ]);

  // The script's function runs later, on the script thread.
  const count = page.lines.length;
  page.greet('app');
  await waitFor(() => page.lines.includes(`hello app after ${count} lines`), { what: 'the greeting' });

  // A plugin's handler answers through evaluate and call; its refusal is an error.
  assert.equal(await within(page.askPlugin(), 'the plugin\'s answers'), 'PING');
  assert.deepEqual(page.lines.slice(-2), ['plugin answered PING', 'plugin refused: TypeError: a request is a string']);

  // A plugin of its own: its output and a late failure reach the page through its handler.
  const six = await within(page.startPlugin('counter',
    "console.log('counting', [1, 2]); setTimeout(() => { throw new Error('late failure') }, 1); 2 * 3"), 'the plugin');
  assert.equal(six, 6);
  await waitFor(() => page.lines.at(-1) === 'counter failed (setTimeout): late failure', { what: 'the late failure' });
  assert.deepEqual(page.pluginLines('counter'), ['[log] counting [ 1, 2 ]']);
  page.stopPlugin('counter');

  await within(page.showHeap(), 'the heap figures');
  assert.match(page.lines.at(-1), /^engine heap: \d+ KiB used of \d+ KiB, [1-9]\d* contexts$/);

  const work = tempDir(t);
  const source = path.join(work, 'source');
  fs.mkdirSync(path.join(source, 'docs'), { recursive: true });
  fs.writeFileSync(path.join(source, 'docs', 'readme.txt'), 'from the archive\n');
  const archive = zipTree(path.join(work, 'bundle.zip'), source);
  const target = path.join(work, 'unpacked');
  assert.equal(page.unpack(archive, target), true);
  assert.equal(fs.readFileSync(path.join(target, 'docs', 'readme.txt'), 'utf8'), 'from the archive\n');
  assert.equal(page.lines.at(-1), `unpacked into ${target}`);
  assert.equal(page.unpack(path.join(work, 'missing.zip'), target), false);
  assert.equal(page.lines.at(-1), `could not unpack ${path.join(work, 'missing.zip')}`);

  page.stop();
  assert.equal(page.lines.at(-1), 'destroyed runtime 1');
  // Its only runtime gone, the engine is too: the heap figures are refused.
  await within(page.showHeap(), 'the refused heap figures');
  assert.equal(page.lines.at(-1), 'engine not running');
  // The page heard of every line as it came.
  assert.deepEqual(told, page.lines);
});
