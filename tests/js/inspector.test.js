'use strict';
// The engine's debugger endpoint as a DevTools front end sees it: libkestrel opens it
// for a runtime on 127.0.0.1:9225, and a real DevTools-protocol client (ws, from npm)
// talks to it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, waitFor } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { HOST, PORT, ORIGIN, get, targets, portClosed, Client } = require('./helpers/inspector');

const kestrel = loadModule('kestrel');

// An idle script thread answers protocol messages at its next entry into the engine:
// keep running a script in the runtime until the answer is there.
async function served(runtime, answer) {
  let settled = false;
  let outcome;
  answer.then((value) => { outcome = { value }; }, (error) => { outcome = { error }; }).finally(() => { settled = true; });
  await waitFor(async () => {
    if (!settled) await runtime.eval('report(0)');
    return settled;
  }, { what: 'a protocol response' });
  if (outcome.error) throw outcome.error;
  return outcome.value;
}

test('every open runtime is a target of the one endpoint, listed as DevTools expects', async () => {
  const a = new ScriptRuntime(kestrel);
  const b = new ScriptRuntime(kestrel);
  kestrel.openInspector(a.id, false);
  kestrel.openInspector(b.id, false);
  const list = await targets(2);
  assert.notEqual(list[0].id, list[1].id);
  for (const target of list) {
    assert.equal(target.type, 'node');
    assert.equal(target.webSocketDebuggerUrl, `ws://${ORIGIN}/${target.id}`);
    assert.ok(target.devtoolsFrontendUrl.startsWith('devtools://devtools/bundled/'), target.devtoolsFrontendUrl);
    assert.ok(target.devtoolsFrontendUrl.endsWith(`ws=${ORIGIN}/${target.id}`), target.devtoolsFrontendUrl);
    for (const key of ['description', 'title', 'url']) assert.equal(typeof target[key], 'string', key);
  }
  assert.deepEqual(JSON.parse((await get('/json')).body), list);

  const version = await get('/json/version');
  assert.equal(version.status, 200);
  const info = JSON.parse(version.body);
  assert.equal(typeof info.Browser, 'string');
  assert.equal(typeof info['Protocol-Version'], 'string');

  // Both runtimes answer on their own sessions.
  for (const [runtime, target] of [[a, list[0]], [b, list[1]]]) {
    const client = await Client.connect(target.webSocketDebuggerUrl);
    const { result } = await served(runtime, client.send('Runtime.evaluate', { expression: '20 + 22' }));
    assert.equal(result.value, 42);
    await client.close();
  }

  // Closing one target leaves the other; closing the last one stops listening.
  kestrel.closeInspector(b.id);
  assert.equal((await targets(1))[0].id, list[0].id);
  kestrel.closeInspector(a.id);
  await portClosed();
  a.destroy();
  b.destroy();
});

test('requests naming a host other than loopback are refused, WebSocket upgrades included', async () => {
  const r = new ScriptRuntime(kestrel);
  kestrel.openInspector(r.id, false);
  const [target] = await targets(1);
  for (const host of ['attacker.example', `attacker.example:${PORT}`, `${HOST}.attacker.example`, `10.1.2.3:${PORT}`]) {
    assert.equal((await get('/json/list', host)).status, 403, host);
    assert.equal((await get('/json/version', host)).status, 403, host);
    await assert.rejects(Client.connect(target.webSocketDebuggerUrl, { Host: host }), { status: 403 }, host);
  }
  for (const host of ['localhost', `localhost:${PORT}`, `[::1]:${PORT}`, ORIGIN]) {
    assert.equal((await get('/json/list', host)).status, 200, host);
  }
  kestrel.closeInspector(r.id);
  await portClosed();
  r.destroy();
});

test('a breakpoint set by URL pauses the script run under that name; the paused frame evaluates; resume finishes it',
  async () => {
    const r = new ScriptRuntime(kestrel);
    kestrel.openInspector(r.id, false);
    const [target] = await targets(1);
    const client = await Client.connect(target.webSocketDebuggerUrl);
    await served(r, client.send('Debugger.enable'));
    const { breakpointId } = await served(r, client.send('Debugger.setBreakpointByUrl',
      { url: 'breakpoint.js', lineNumber: 2 }));

    const before = r.reports.length;
    const pausing = client.notification('Debugger.paused');
    r.run('function add(a, b) {\n  const sum = a + b;\n  return sum;\n}\nreport(add(2, 3) * 10);\n', 'breakpoint.js');
    const paused = await pausing;
    const [frame] = paused.callFrames;
    assert.deepEqual(paused.hitBreakpoints, [breakpointId]);
    assert.equal(frame.functionName, 'add');
    assert.equal(frame.location.lineNumber, 2);
    assert.equal(client.scripts.get(frame.location.scriptId), 'breakpoint.js');

    const cases = [
      { expression: 'sum * 100 + a', value: 502 },
      { expression: '`${a}+${b}=${sum} ✓ grüße 🌍`', value: '2+3=5 ✓ grüße 🌍' },
    ];
    for (const c of cases) {
      const { result } = await client.send('Debugger.evaluateOnCallFrame',
        { callFrameId: frame.callFrameId, expression: c.expression });
      assert.equal(result.value, c.value, c.expression);
    }
    assert.equal(r.reports.length, before, 'the script is still paused');

    await client.send('Debugger.resume');
    await r.reported(before + 1);
    assert.equal(r.reports[before], 50);

    await client.close();
    kestrel.closeInspector(r.id);
    await portClosed();
    r.destroy();
  });

test('a wait for the debugger holds later script-thread work until runIfWaitingForDebugger, then breaks on the next line',
  async () => {
    const r = new ScriptRuntime(kestrel);
    const other = new ScriptRuntime(kestrel);
    kestrel.openInspector(r.id, true);
    other.run('report("other runtime")');
    r.run('var first = 1;\nreport(first + 1);\n', 'held.js');

    const [target] = await targets(1);
    const client = await Client.connect(target.webSocketDebuggerUrl);
    // Answered by the wait itself, with no engine entry to wait for.
    await client.send('Runtime.enable');
    await client.send('Debugger.enable');
    assert.equal(other.reports.length, 0);
    assert.equal(r.reports.length, 0);

    const pausing = client.notification('Debugger.paused');
    await client.send('Runtime.runIfWaitingForDebugger');
    const paused = await pausing;
    assert.equal(client.scripts.get(paused.callFrames[0].location.scriptId), 'held.js');
    assert.equal(paused.callFrames[0].location.lineNumber, 0);
    // The other runtime's script, queued first, ran without stopping.
    assert.deepEqual(await other.reported(1), ['other runtime']);
    assert.equal(r.reports.length, 0);

    await client.send('Debugger.resume');
    assert.deepEqual(await r.reported(1), [2]);

    await client.close();
    kestrel.closeInspector(r.id);
    await portClosed();
    r.destroy();
    other.destroy();
  });

test('destroying a runtime ends its debugger session and closes the port', async () => {
  const r = new ScriptRuntime(kestrel);
  kestrel.openInspector(r.id, false);
  const [target] = await targets(1);
  const client = await Client.connect(target.webSocketDebuggerUrl);
  await served(r, client.send('Runtime.enable'));
  r.destroy();
  await client.closed;
  await portClosed();
});

test('a script run before the inspector opened is reported to the debugger, and its functions stop at breakpoints',
  async () => {
    const r = new ScriptRuntime(kestrel);
    // A library the app loaded long before anyone opened a debugger.
    r.run('function scale(value) {\n  const scaled = value * 10;\n  return scaled;\n}\nreport("loaded");\n',
      'early_library.js');
    assert.deepEqual(await r.reported(1), ['loaded']);
    const scaleFromApp = await r.eval('report(scale)');
    assert.equal(typeof scaleFromApp, 'function');

    kestrel.openInspector(r.id, false);
    const [target] = await targets(1);
    const client = await Client.connect(target.webSocketDebuggerUrl);
    // V8 announces the scripts it holds before it answers the enable.
    await served(r, client.send('Debugger.enable'));
    const found = [...client.scripts].find(([, url]) => url === 'early_library.js');
    assert.ok(found, `early_library.js among ${JSON.stringify([...client.scripts.values()])}`);
    const [scriptId] = found;
    const { breakpointId, locations } = await served(r, client.send('Debugger.setBreakpointByUrl',
      { url: 'early_library.js', lineNumber: 2 }));
    assert.deepEqual(locations.map((l) => [l.scriptId, l.lineNumber]), [[scriptId, 2]]);

    // Pauses in scale at the breakpoint; the frame reads its local, then goes on.
    const pauseInScale = async (pausing, scaled) => {
      const paused = await pausing;
      const [frame] = paused.callFrames;
      assert.deepEqual(paused.hitBreakpoints, [breakpointId]);
      assert.equal(frame.functionName, 'scale');
      assert.equal(frame.location.scriptId, scriptId);
      assert.equal(frame.location.lineNumber, 2);
      const { result } = await client.send('Debugger.evaluateOnCallFrame',
        { callFrameId: frame.callFrameId, expression: 'scaled' });
      assert.equal(result.value, scaled);
      await client.send('Debugger.resume');
    };

    // Called by a later script...
    const before = r.reports.length;
    let pausing = client.notification('Debugger.paused');
    r.run('report(scale(4) + 1);', 'caller.js');
    await pauseInScale(pausing, 40);
    assert.equal((await r.reported(before + 1))[before], 41);

    // ... and by the app, through the script function it was handed.
    pausing = client.notification('Debugger.paused');
    scaleFromApp(7);
    await pauseInScale(pausing, 70);

    await client.close();
    kestrel.closeInspector(r.id);
    await portClosed();
    r.destroy();
  });
