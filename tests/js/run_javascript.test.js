'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');

const kestrel = loadModule('kestrel');
const r = new ScriptRuntime(kestrel);
test.after(() => r.destroy());

// A script reports the resource name the engine knows it by, from its own stack.
const reportOwnName = 'report(new Error().stack.split("\\n")[1].replace(/^\\s*at\\s*/, "").replace(/:\\d+:\\d+$/, ""))';

test('scripts without a name are numbered across the process; named ones leave the counter alone', async () => {
  assert.equal(await r.eval(reportOwnName), 'noname_1.js');
  assert.equal(await r.eval(reportOwnName, 'named.js'), 'named.js');
  assert.equal(await r.eval(reportOwnName, 'named.js'), 'named.js');
  assert.equal(await r.eval(reportOwnName), 'noname_2.js');
  const other = new ScriptRuntime(kestrel);
  assert.equal(await other.eval(reportOwnName), 'noname_3.js');
  other.destroy();
});

test('an empty name is kept as it is', async () => {
  const from = log.mark();
  r.run('throw new Error("nameless")', '');
  const [line] = await log.waitFor(`failed in runtime ${r.id}: Error: nameless`, { from });
  assert.match(line, /JT:RunJavaScript {2}failed in runtime \d+: Error: nameless(\\n *at <anonymous>)?/);
  assert.equal(await r.eval(reportOwnName), 'noname_4.js');
});

test('a third argument that is not a string gets a generated name, and the call is logged', async () => {
  const from = log.mark();
  const reported = r.reports.length;
  kestrel.runJavaScript(r.id, reportOwnName, 42);
  await r.reported(reported + 1);
  assert.equal(r.reports[reported], 'noname_5.js');
  assert.equal(log.find('script name is not a string, running it as noname_5.js', from).length, 1);
});

test('a runtime id that is not a number drops the script with a log line', async () => {
  const from = log.mark();
  for (const id of ['1', null, undefined, {}]) {
    assert.equal(kestrel.runJavaScript(id, 'report("should not run")'), undefined);
  }
  assert.equal(await r.eval('report("after")'), 'after');
  assert.equal(log.find('NT:RunJavaScript runtime id is not a number, script dropped', from).length, 4);
  assert.ok(!r.reports.includes('should not run'));
});

test('failing scripts log their error with its stack and leave the runtime usable', async () => {
  const cases = [
    { source: 'function f() { throw new TypeError("thrown here") }\nf()', name: 'throws.js',
      expect: /JT:RunJavaScript throws\.js failed in runtime \d+: TypeError: thrown here\\n\s+at f \(throws\.js:1:22\)/ },
    { source: 'let = = 1', name: 'syntax.js', expect: /JT:RunJavaScript syntax\.js failed in runtime \d+: SyntaxError: Unexpected token '='/ },
    { source: 'throw 7', name: 'number.js', expect: /JT:RunJavaScript number\.js failed in runtime \d+: 7$/ },
  ];
  for (const c of cases) {
    const from = log.mark();
    const fromLine = log.lines().length;
    r.run(c.source, c.name);
    assert.equal(await r.eval('report("next script runs")'), 'next script runs');
    const lines = log.find(`JT:RunJavaScript ${c.name} failed`, from);
    assert.equal(lines.length, 1, c.name);
    assert.match(lines[0], c.expect);
    // That is the one line at error level: the failed engine call is logged with its
    // status below it, and a script that did not compile is not run.
    const errors = log.lines().slice(fromLine).filter((l) => /^E /.test(l));
    assert.equal(errors.length, 1, `${c.name}: ${errors.join(' | ')}`);
    assert.ok(log.find(/ 10 <- OH_JSVM_(RunScript|CompileScriptWithOrigin)/, from).length >= 1, c.name);
    if (c.name === 'syntax.js') assert.deepEqual(log.find('OH_JSVM_RunScript', from), [], c.name);
  }
});

test('source text keeps multi-byte characters and globals persist between scripts', async () => {
  r.run('globalThis.greeting = "grüße, 世界 🌍"');
  assert.equal(await r.eval('report(greeting + " " + "ø".length)'), 'grüße, 世界 🌍 1');
});

test('a missing source runs an empty script', async () => {
  const from = log.mark();
  kestrel.runJavaScript(r.id);
  assert.equal(await r.eval('report("ok")'), 'ok');
  assert.equal(log.find('NT:RunJavaScript source is not a string, running an empty script', from).length, 1);
  assert.equal(log.find(/<-|JT:RunJavaScript/, from).length, 0);
});
