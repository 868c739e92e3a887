'use strict';
// The VM's own tasks run without the app's help: a script that awaits something the VM
// settles from a task of its own (a WebAssembly compile finished on a background thread)
// goes on with no further app call and no inspector open.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');

// The smallest module, and one with an exported function that adds.
const EMPTY = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00];
const ADD = [
  ...EMPTY,
  0x01, 0x07, 0x01, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f, // type: (i32, i32) -> i32
  0x03, 0x02, 0x01, 0x00, // function 0 has type 0
  0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00, // export "add"
  0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b, // local.get 0, local.get 1, i32.add
];

const cases = [
  { name: 'instantiate of an empty module', bytes: EMPTY, use: 'typeof instance', expected: 'object' },
  { name: 'instantiate of a module with an export', bytes: ADD, use: 'instance.exports.add(40, 2)', expected: 42 },
];

for (const c of cases) {
  test(`await WebAssembly ${c.name} settles in an idle runtime`, async () => {
    const r = new ScriptRuntime(kestrel);
    try {
      r.run(`(async () => {
        try {
          const { instance } = await WebAssembly.instantiate(new Uint8Array(${JSON.stringify(c.bytes)}));
          report(${c.use});
        } catch (e) { report(String(e)) }
      })()`);
      assert.deepEqual(await r.reported(1, 30000), [c.expected]);
    } finally {
      r.destroy();
    }
  });
}

test('a script awaiting a WebAssembly compile after a quiet spell still settles', async () => {
  const r = new ScriptRuntime(kestrel);
  try {
    assert.equal(await r.eval('report("ready")'), 'ready');
    // Long enough for the pump to have stopped: the script's own task opens it again.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    r.run(`WebAssembly.compile(new Uint8Array(${JSON.stringify(ADD)})).then((m) => report(WebAssembly.Module.exports(m)[0].name))`);
    assert.deepEqual(await r.reported(2, 30000), ['ready', 'add']);
  } finally {
    r.destroy();
  }
});

// A compile the VM has seen before finishes at once, and its task may run as soon as
// the script that started it returns, after that script's own promise continuations:
// what it settles must still go on, with nothing else to come.
test('the same module instantiated again and again settles every time', async () => {
  const r = new ScriptRuntime(kestrel);
  try {
    for (let i = 0; i < 8; i++) {
      r.run(`WebAssembly.instantiate(new Uint8Array(${JSON.stringify(ADD)})).then(({ instance }) => report(instance.exports.add(${i}, 1)))`);
      await r.reported(i + 1, 30000);
    }
    assert.deepEqual(r.reports, [1, 2, 3, 4, 5, 6, 7, 8]);
  } finally {
    r.destroy();
  }
});
