'use strict';
// The app stays in charge of a runtime a debugger holds: closeInspector and destroy
// end a wait for a debugger and a pause, disconnect the debugger, free the script
// thread for every runtime, and leave nothing that keeps the process alive.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { loadModule, libPath, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { targets, portClosed, Client } = require('./helpers/inspector');

const kestrel = loadModule('kestrel');

// Whatever a test made, so that a failing test leaves no runtime holding the process
// open and no client holding a socket (destroying a runtime twice only logs).
const made = { runtimes: [], clients: [] };
test.afterEach(() => {
  for (const client of made.clients.splice(0)) client.ws.terminate();
  for (const r of made.runtimes.splice(0)) r.destroy();
});

function runtime() {
  const r = new ScriptRuntime(kestrel);
  made.runtimes.push(r);
  return r;
}

// Generous for the ASan build on a machine busy with other work; the release itself
// takes a few milliseconds (the suite prints each figure).
const RELEASE_DEADLINE_MS = 30000;

async function within(what, promise) {
  const t0 = Date.now();
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: not within ${RELEASE_DEADLINE_MS} ms`)), RELEASE_DEADLINE_MS);
  });
  try {
    const value = await Promise.race([promise, expired]);
    console.log(`# ${what}: ${Date.now() - t0} ms`);
    return value;
  } finally {
    clearTimeout(timer);
  }
}

// A runtime waiting for a debugger that never comes, with scripts of its own and of
// another runtime queued behind the wait.
async function waitingRuntime() {
  const r = runtime();
  const other = runtime();
  kestrel.openInspector(r.id, true);
  await targets(1);
  r.run('report("held script ran")', 'held.js');
  other.run('report("other runtime ran")');
  return { r, other };
}

// A runtime whose script a client holds paused at a debugger statement.
async function pausedRuntime() {
  const r = runtime();
  const other = runtime();
  kestrel.openInspector(r.id, false);
  const [target] = await targets(1);
  const client = await Client.connect(target.webSocketDebuggerUrl);
  made.clients.push(client);
  await client.send('Debugger.enable');
  const pausing = client.notification('Debugger.paused');
  r.run('var before = 1;\ndebugger;\nreport("paused script finished");\n', 'paused.js');
  await pausing;
  other.run('report("other runtime ran")');
  return { r, other, client };
}

test('closeInspector ends a wait for a debugger: every runtime goes on and the port closes', async () => {
  const { r, other } = await waitingRuntime();
  assert.equal(other.reports.length, 0, 'the wait holds the script thread');
  kestrel.closeInspector(r.id);
  await within('closeInspector ending a wait', Promise.all([other.reported(1), r.reported(1)]));
  assert.deepEqual(r.reports, ['held script ran']);
  await portClosed();
  r.destroy();
  other.destroy();
});

test('destroy ends a wait for a debugger: the runtime goes, the others go on', async () => {
  const { r, other } = await waitingRuntime();
  const from = log.mark();
  r.destroy();
  // The script the runtime queued behind the wait had not started: it is dropped, and
  // the other runtime's goes on.
  await within('destroy ending a wait', Promise.all([other.reported(1),
    log.waitFor('JT:RunJavaScript runtime was destroyed, queued work dropped', { from })]));
  assert.deepEqual(r.reports, []);
  await portClosed();
  const mark = log.mark();
  r.run('report("too late")');
  await log.waitFor('JT:RunJavaScript get runtime failed', { from: mark });
  other.destroy();
});

test('closeInspector ends a pause: the script finishes, the client is disconnected, the port closes', async () => {
  const { r, other, client } = await pausedRuntime();
  kestrel.closeInspector(r.id);
  await within('closeInspector ending a pause', Promise.all([r.reported(1), other.reported(1), client.closed]));
  assert.deepEqual(r.reports, ['paused script finished']);
  await portClosed();
  r.destroy();
  other.destroy();
});

test('destroy ends a pause: the script finishes, then the runtime goes and its client with it', async () => {
  const { r, other, client } = await pausedRuntime();
  const from = log.mark();
  r.destroy();
  // The paused script runs on to its end, but its call of the app throws: the runtime
  // no longer reaches the app.
  await within('destroy ending a pause', Promise.all([other.reported(1), client.closed,
    log.waitFor('JT:RunJavaScript paused.js cut short: its app destroyed the runtime: Error: callback has been replaced or destroyed', { from })]));
  assert.deepEqual(r.reports, []);
  await portClosed();
  other.destroy();
});

test('closeInspector right after openInspector with wait, before the open ran: no wait holds anyone', async () => {
  const r = runtime();
  const other = runtime();
  kestrel.openInspector(r.id, true);
  kestrel.closeInspector(r.id);
  other.run('report("other runtime ran")');
  await within('closeInspector before the open ran', other.reported(1));
  await portClosed();
  // A later open with wait waits again: the earlier close is not remembered.
  kestrel.openInspector(r.id, true);
  await targets(1);
  other.run('report("held")');
  assert.equal(other.reports.length, 1, 'queued behind the second wait');
  kestrel.destroy(r.id);
  await within('destroy ending the second wait', other.reported(2));
  await portClosed();
});

// A process of its own: nothing may keep it alive once the app is done.
function runApp(source) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', source], {
      env: { ...process.env, KESTREL_LIB: libPath('kestrel') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); }, 30000);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    });
  });
}

const APP_PRELUDE = `
  const m = { exports: {} };
  process.dlopen(m, process.env.KESTREL_LIB);
  const kestrel = m.exports;
  const id = kestrel.create();
`;

test('an app that destroys a runtime waiting for a debugger ends on its own', async () => {
  const { code, signal, output } = await runApp(`${APP_PRELUDE}
    kestrel.openInspector(id, true);
    kestrel.runJavaScript(id, '1 + 1');
    setTimeout(() => kestrel.destroy(id), 200);
  `);
  assert.equal(signal, null, output);
  assert.equal(code, 0, output);
});

test('an app that closes the inspector of a runtime waiting for a debugger ends once it destroys it', async () => {
  const { code, signal, output } = await runApp(`${APP_PRELUDE}
    kestrel.openInspector(id, true);
    setTimeout(() => { kestrel.closeInspector(id); kestrel.destroy(id); }, 200);
  `);
  assert.equal(signal, null, output);
  assert.equal(code, 0, output);
});
