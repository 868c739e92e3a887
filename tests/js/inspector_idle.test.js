'use strict';
// A debugger attached to a runtime that does nothing: the script thread gives the VM
// its turns while idle, so every protocol message is answered without any app work.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log, sleep } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { targets, portClosed, Client } = require('./helpers/inspector');
const { scriptThreadId, wakeUps, IDLE_AFTER_MS } = require('./helpers/script_thread');

const kestrel = loadModule('kestrel');

// What Chrome DevTools sends when it attaches to a Node-style target, in its order.
const ATTACH_SEQUENCE = [
  ['Runtime.enable', {}],
  ['Debugger.enable', { maxScriptsCacheSize: 10000000 }],
  ['Debugger.setPauseOnExceptions', { state: 'none' }],
  ['Debugger.setAsyncCallStackDepth', { maxDepth: 32 }],
  ['Profiler.enable', {}],
  ['Runtime.getIsolateId', {}],
  ['Debugger.setBlackboxPatterns', { patterns: [] }],
  ['Runtime.runIfWaitingForDebugger', {}],
];

// A runtime that ran a script under a name, has finished it, and has its inspector open.
async function idleInspectedRuntime() {
  const r = new ScriptRuntime(kestrel);
  assert.equal(await r.eval('function earlier() { return 1; }\nreport("ready");', 'before_attach.js'), 'ready');
  kestrel.openInspector(r.id, false);
  const [target] = await targets(1);
  const client = await Client.connect(target.webSocketDebuggerUrl);
  return { r, client };
}

async function finish({ r, client }) {
  await client.close();
  kestrel.closeInspector(r.id);
  await portClosed();
  r.destroy();
}

test('an idle runtime answers the whole DevTools attach sequence and lists the scripts it ran before', async () => {
  const session = await idleInspectedRuntime();
  const { client } = session;
  // Sent at once, as DevTools does; nothing else happens in the app meanwhile.
  const answers = await Promise.all(ATTACH_SEQUENCE.map(([method, params]) => client.send(method, params)));
  const isolateId = answers[ATTACH_SEQUENCE.findIndex(([method]) => method === 'Runtime.getIsolateId')];
  assert.equal(typeof isolateId.id, 'string');
  const debuggerId = answers[ATTACH_SEQUENCE.findIndex(([method]) => method === 'Debugger.enable')];
  assert.equal(typeof debuggerId.debuggerId, 'string');
  assert.ok([...client.scripts.values()].includes('before_attach.js'),
    `before_attach.js among ${JSON.stringify([...client.scripts.values()])}`);
  await finish(session);
});

test('Runtime.evaluate on an idle runtime is answered, promises included', async () => {
  const session = await idleInspectedRuntime();
  const { client } = session;
  const cases = [
    { params: { expression: 'earlier() + 41' }, value: 42 },
    { params: { expression: 'Promise.resolve(7).then((v) => v * 6)', awaitPromise: true }, value: 42 },
    { params: { expression: 'typeof report' }, value: 'function' },
  ];
  for (const c of cases) {
    const { result } = await client.send('Runtime.evaluate', c.params);
    assert.equal(result.value, c.value, c.params.expression);
  }
  await finish(session);
});

test('Debugger.pause on an idle runtime stops the next script on its first statement; resume lets it finish',
  async () => {
    const session = await idleInspectedRuntime();
    const { r, client } = session;
    await client.send('Debugger.enable');
    await client.send('Debugger.pause');

    const before = r.reports.length;
    const pausing = client.notification('Debugger.paused');
    r.run('var step = 1;\nstep += 1;\nreport(step);\n', 'paused_next.js');
    const paused = await pausing;
    const [frame] = paused.callFrames;
    assert.equal(client.scripts.get(frame.location.scriptId), 'paused_next.js');
    assert.equal(frame.location.lineNumber, 0);
    assert.equal(r.reports.length, before, 'the script waits at its first statement');

    await client.send('Debugger.resume');
    assert.equal((await r.reported(before + 1))[before], 2);
    await finish(session);
  });

test('console calls of a script reach the client as Runtime.consoleAPICalled', async () => {
  const session = await idleInspectedRuntime();
  const { r, client } = session;
  await client.send('Runtime.enable');
  const cases = [
    { call: 'console.log("plain", 1)', type: 'log', values: ['plain', 1] },
    { call: 'console.warn("careful")', type: 'warning', values: ['careful'] },
    { call: 'console.error("broken", true)', type: 'error', values: ['broken', true] },
  ];
  for (const c of cases) {
    const calling = client.notification('Runtime.consoleAPICalled');
    assert.equal(await r.eval(`${c.call};\nreport("logged");`, 'console_user.js'), 'logged');
    const called = await calling;
    assert.equal(called.type, c.type, c.call);
    assert.deepEqual(called.args.map((a) => a.value), c.values, c.call);
    assert.equal(called.stackTrace.callFrames[0].url, 'console_user.js');
    // The script's own line and column: the console method is native, no frame of its own.
    assert.equal(called.stackTrace.callFrames[0].lineNumber, 0, c.call);
    assert.equal(called.stackTrace.callFrames[0].columnNumber, 'console.'.length, c.call);
  }
  // The same calls reached the app's log too.
  for (const c of cases) {
    assert.equal(log.find(`JT:Console ${r.id}: ${c.values.join(' ')}`).length, 1, c.call);
  }
  await finish(session);
});

test('an idle script thread is woken only while an inspector is open', async () => {
  const r = new ScriptRuntime(kestrel);
  try {
    assert.equal(await r.eval('report("ready")'), 'ready');
    const tid = await scriptThreadId(r);
    await sleep(IDLE_AFTER_MS); // the VM's turns after the last activity
    assert.equal(await wakeUps(tid, 300), 0, 'no inspector: nothing wakes the thread');

    kestrel.openInspector(r.id, false);
    await targets(1);
    const inspected = await wakeUps(tid, 300);
    assert.ok(inspected >= 3 && inspected <= 300, `an inspector open: ${inspected} wake-ups in 300 ms`);

    kestrel.closeInspector(r.id);
    await portClosed();
    await sleep(IDLE_AFTER_MS); // the pump's turns after the inspector closed
    assert.equal(await wakeUps(tid, 300), 0, 'closed again: nothing wakes the thread');
  } finally {
    r.destroy();
  }
});
