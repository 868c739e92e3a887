'use strict';
// Everything here runs before the first create() of the process: the script thread
// does not exist yet.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log, waitFor } = require('./helpers/kestrel');

const kestrel = loadModule('kestrel');

test('the module object holds exactly the seven functions and then evaluate, call and setOutputHandler, in order, read-only, hidden and fixed', () => {
  const names = ['create', 'destroy', 'runJavaScript', 'registerFunction', 'openInspector', 'closeInspector',
    'getHeapStatistics', 'evaluate', 'call', 'setOutputHandler'];
  assert.deepEqual(Reflect.ownKeys(kestrel), names);
  for (const name of names) {
    const d = Object.getOwnPropertyDescriptor(kestrel, name);
    assert.equal(typeof d.value, 'function', name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
  }
});

test('calls before any create only log, and the heap statistics promise rejects with undefined', async () => {
  const from = log.mark();
  let heap = null;
  const calls = [
    () => kestrel.runJavaScript(1, 'report(1)'),
    () => kestrel.destroy(1),
    () => kestrel.openInspector(1, false),
    () => kestrel.closeInspector(1),
    () => kestrel.registerFunction(1, 'f', () => {}),
    () => { heap = kestrel.getHeapStatistics(); },
  ];
  for (const call of calls) assert.equal(call(), undefined);
  // No runtime of this thread exists yet: refused at once, nothing posted.
  assert.equal(kestrel.setOutputHandler(1, () => {}), false);
  const lines = await log.waitFor('SendAsyncTask: TaskQueue already shutdown', { from, count: calls.length });
  assert.equal(lines.length, calls.length);
  for (const line of lines) assert.match(line, /^\[OrvoAppRuntime\]\[\d+\] SendAsyncTask: TaskQueue already shutdown$/);
  // There is no engine to read yet: the promise is not left pending.
  await assert.rejects(heap, (reason) => reason === undefined);
});

test('evaluate and call before any create reject at once, each with its code', async () => {
  await assert.rejects(kestrel.evaluate(1, '1'), { code: 'RUNTIME_NOT_FOUND' });
  await assert.rejects(kestrel.call(() => 1), { code: 'INVALID_ARGUMENT' });
});

test('a failing Node-API call leaves the failure line with thread, status, call, file and line', async () => {
  const from = log.mark();
  kestrel.openInspector(1, 'not a boolean');
  const [line] = await log.waitFor('napi_get_value_bool', { from });
  assert.match(line,
    /^\[OrvoAppRuntime\]\[\d+\] 7 <- napi_get_value_bool\(env, arguments\[1\], &work->wait\) at kestrel\/services\/inspector\.cpp:\d+$/);
  const raw = log.lines().find((l) => l.includes('napi_get_value_bool'));
  assert.match(raw, /^E 00000\/JS_RUNTIME: /);
  await waitFor(() => log.find('TaskQueue already shutdown', from).length === 1, { what: 'dropped request' });
});
