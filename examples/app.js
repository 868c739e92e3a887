'use strict';
// A small ArkTS-style app: it loads the three native modules the way the ArkTS runtime
// does, runs a script beside its own thread, lets the script call app functions (an app
// promise becomes a script promise), calls a script function back, reads the engine's
// heap, and extracts a zip archive.
//
//   scripts/demo            run it
//   scripts/demo --inspect  the script waits for a debugger on 127.0.0.1:9225
//   scripts/demo --crash    end with the native crash trigger

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const libDir = path.resolve(__dirname, '..', 'build', 'lib');
function loadModule(name) {
  const module = { exports: {} };
  process.dlopen(module, path.join(libDir, `lib${name}.so`));
  return module.exports;
}

const kestrel = loadModule('kestrel');
const { extractNow } = loadModule('extractnow');

const say = (...args) => console.log('[app]', ...args);

async function scriptDemo() {
  const runtime = kestrel.create();
  say(`created runtime ${runtime}`);

  let finished;
  const done = new Promise((resolve) => { finished = resolve; });
  const profiles = { ada: { name: 'Ada', languages: ['en', 'fr'] } };

  kestrel.registerFunction(runtime, 'log', (...parts) => console.log('[script]', ...parts));
  // A synchronous app function: the script waits for its answer.
  kestrel.registerFunction(runtime, 'deviceInfo', () => ({ platform: os.platform(), cpus: os.cpus().length }));
  // An asynchronous one: the script gets a promise that settles with the app's.
  kestrel.registerFunction(runtime, 'fetchProfile', (id) => new Promise((resolve, reject) => {
    setTimeout(() => (profiles[id] ? resolve(profiles[id])
      : reject(Object.assign(new Error(`no profile ${id}`), { code: 'NOT_FOUND' }))), 20);
  }));
  // The script hands back a function; the app calls it later.
  kestrel.registerFunction(runtime, 'onGreeting', (greet) => {
    say('got a script function, calling it');
    greet('from the app', Date.now() % 1000);
  });
  kestrel.registerFunction(runtime, 'done', (summary) => finished(summary));

  if (process.argv.includes('--inspect')) {
    // The script thread holds still until a debugger says go; the script then stops
    // on its first line.
    kestrel.openInspector(runtime, true);
    say('waiting for a debugger: open chrome://inspect, Configure..., add 127.0.0.1:9225,',
      'then inspect the runtime under Remote Target');
  }

  kestrel.runJavaScript(runtime, `
    const info = deviceInfo();
    log('running on', info.platform, 'with', info.cpus, 'cpus');

    onGreeting(function (who, n) { log('script function called', who, n); });

    (async () => {
      const profile = await fetchProfile('ada');
      log('profile', profile.name, 'speaks', profile.languages.join(' and '));
      try {
        await fetchProfile('nobody');
      } catch (e) {
        log('rejected with', e.code, '-', e.message);
      }
      done({ ok: true, languages: profile.languages.length });
    })();
  `, 'app-script.js');

  const summary = await done;
  say('script finished:', JSON.stringify(summary));

  const heap = await kestrel.getHeapStatistics();
  say(`engine heap: ${(heap.usedHeapSize / 1024).toFixed(0)} KiB used of ${(heap.totalHeapSize / 1024).toFixed(0)} KiB,`,
    `${heap.numberOfNativeContexts} context(s)`);

  kestrel.destroy(runtime);
  say(`destroyed runtime ${runtime}`);
}

function extractDemo() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-demo-'));
  try {
    const source = path.join(work, 'source');
    fs.mkdirSync(path.join(source, 'docs'), { recursive: true });
    fs.writeFileSync(path.join(source, 'readme.txt'), 'hello from a zip archive\n');
    fs.writeFileSync(path.join(source, 'docs', 'notes.md'), '# notes\n');
    const archive = path.join(work, 'bundle.zip');
    execFileSync('zip', ['-qr', archive, '.'], { cwd: source });

    const target = path.join(work, 'unpacked');
    const ok = extractNow(archive, target);
    say(`extractNow -> ${ok}:`, fs.readFileSync(path.join(target, 'readme.txt'), 'utf8').trim());
    say('a missing archive gives', extractNow(path.join(work, 'missing.zip'), target));
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

async function main() {
  await scriptDemo();
  extractDemo();
  if (process.argv.includes('--crash')) {
    say('triggering a native crash');
    loadModule('orvo_modules__orvo_crash_lib').triggerNativeCrash();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
