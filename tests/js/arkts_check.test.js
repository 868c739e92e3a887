'use strict';
// The example app (examples/arkts-app) through the platform's own ArkTS check: the
// ArkTS 1.1 linter of ohos-typescript and the compiler's diagnostics, with the
// modules' declarations from types/ (arkts/check.js). The app passes with nothing to
// report; ArkTS code that uses the declarations the ways they offer passes too; and
// planted mistakes, ArkTS ones and type errors, each fail on their line.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { appDir, exampleFiles, arktsDiagnostics, show } = require('./arkts/check');

const etsDir = path.join(appDir, 'entry', 'src', 'main', 'ets');
const modelPath = path.join(etsDir, 'model', 'EnginePageModel.ets');
const pagePath = path.join(etsDir, 'pages', 'Index.ets');
const relative = (file) => path.relative(path.resolve(appDir, '..', '..'), file);

test('the example app is the platform layout\'s: an ability, a page and the page\'s logic, all ArkTS', () => {
  assert.deepEqual(exampleFiles().map((file) => path.relative(etsDir, file)), [
    path.join('entryability', 'EntryAbility.ets'),
    path.join('model', 'EnginePageModel.ets'),
    path.join('pages', 'Index.ets'),
  ]);
});

test('the ArkTS linter and the compiler find nothing to report in the example app', () => {
  const found = arktsDiagnostics();
  assert.deepEqual(found, [], show(found));
});

test('ArkTS code may return AppValue or an interface, hold a ScriptFunction and narrow a ScriptValue', () => {
  const file = path.join(etsDir, 'model', 'Uses.ets');
  const text = `import kestrel, { AppValue, ScriptFunction, ScriptObject, ScriptValue } from 'libkestrel.so';

interface Point {
  x: number;
  y: number;
}

export class Uses {
  callback: ScriptFunction | undefined = undefined;
  private settings: Map<string, AppValue> = new Map<string, AppValue>();

  register(id: number): void {
    kestrel.registerFunction(id, 'setting', (key: ScriptValue): AppValue => {
      return typeof key === 'string' ? this.settings.get(key) : null;
    });
    kestrel.registerFunction(id, 'settings', async (): Promise<AppValue[]> => {
      const all: AppValue[] = [];
      this.settings.forEach((value: AppValue) => {
        all.push(value);
      });
      return all;
    });
    kestrel.registerFunction(id, 'origin', (): Point => {
      const origin: Point = { x: 0, y: 0 };
      return origin;
    });
    kestrel.registerFunction(id, 'describe', (value: ScriptValue): string => {
      if (value instanceof ArrayBuffer) {
        return \`\${value.byteLength} bytes\`;
      }
      if (typeof value === 'function') {
        this.callback = value;
        return 'a function';
      }
      if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
        const fields = value as ScriptObject;
        return typeof fields['name'] === 'string' ? 'a named object' : 'an object';
      }
      return typeof value;
    });
  }

  callBack(point: Point, value: AppValue): void {
    const cb = this.callback;
    if (cb !== undefined) {
      cb(1, 'x', point, value, [point], null, undefined);
    }
  }
}
`;
  const found = arktsDiagnostics({ extra: { [file]: text } });
  assert.deepEqual(found, [], show(found));
});

test('ArkTS code may pass a script\'s values on: evaluate, call, echo, another runtime', () => {
  const file = path.join(etsDir, 'model', 'PassOn.ets');
  const text = `import kestrel, { ScriptFunction, ScriptObject, ScriptValue } from 'libkestrel.so';

export class PassOn {
  saved: ScriptObject | undefined = undefined;

  register(id: number): void {
    kestrel.registerFunction(id, 'echo', (value: ScriptValue): ScriptValue => value);
    kestrel.registerFunction(id, 'remember', (value: ScriptValue): boolean => {
      if (typeof value === 'object' && value !== null && !Array.isArray(value) && !(value instanceof ArrayBuffer)) {
        this.saved = value as ScriptObject;
      }
      return this.saved !== undefined;
    });
    kestrel.registerFunction(id, 'recall', (): ScriptObject | undefined => this.saved);
  }

  async chain(first: number, second: number): Promise<ScriptValue> {
    const result: ScriptValue = await kestrel.evaluate(first, 'plugin()', 'plugin.js');
    const handler: ScriptValue = await kestrel.evaluate(second, 'handle');
    if (typeof handler === 'function') {
      const fn: ScriptFunction = handler;
      return kestrel.call(fn, result, 'extra', 1);
    }
    return result;
  }
}
`;
  const found = arktsDiagnostics({ extra: { [file]: text } });
  assert.deepEqual(found, [], show(found));
});

test('ArkTS code may host plugins: interface parameters, a table of app functions, output per runtime', () => {
  const file = path.join(etsDir, 'model', 'PluginHost.ets');
  const text = `import kestrel, { AnyAppFunction, ScriptFunction, ScriptOutput, ScriptValue } from 'libkestrel.so';

interface Order {
  id: number;
  items: string[];
}

export class PluginHost {
  orders: Order[] = [];
  output: string[] = [];

  start(id: number, handler: ScriptFunction): void {
    kestrel.registerFunction(id, 'placeOrder', (order: Order): number => {
      this.orders.push(order);
      return this.orders.length;
    });
    const table: Map<string, AnyAppFunction> = new Map<string, AnyAppFunction>();
    table.set('count', (): number => this.orders.length);
    table.set('add', (a: ScriptValue, b: ScriptValue): number => Number(a) + Number(b));
    table.set('first', (orders: Order[]): number => orders.length > 0 ? orders[0].id : -1);
    table.forEach((fn: AnyAppFunction, name: string) => {
      kestrel.registerFunction(id, name, fn);
    });
    kestrel.setOutputHandler(id, (entry: ScriptOutput) => {
      this.output.push(entry.kind === 'error' && entry.error !== undefined ? entry.error.message : entry.text);
    }, true);
    handler(this.orders);
    kestrel.call(handler, this.orders, 1).then((answer: ScriptValue) => {
      this.output.push(String(answer));
    });
  }
}
`;
  const found = arktsDiagnostics({ extra: { [file]: text } });
  assert.deepEqual(found, [], show(found));
});

test('the ArkTS start on the README\'s first screen passes the check', () => {
  const readme = fs.readFileSync(path.join(appDir, '..', '..', 'README.md'), 'utf8');
  const start = /```ts\n([\s\S]*?)\n```/.exec(readme);
  assert.ok(start, 'the README shows ArkTS code');
  assert.ok(readme.indexOf(start[0]) < readme.indexOf('\n## '), 'before its first section');
  const found = arktsDiagnostics({ extra: { [path.join(etsDir, 'pages', 'ReadmeStart.ets')]: `${start[1]}\n` } });
  assert.deepEqual(found, [], show(found));
});

// Each mistake is appended to a file of the app as one line, or replaces a piece of
// its code (replace: [what, by]), and must be reported on that line with the rule or
// error named.
const mistakes = [
  { file: modelPath, line: 'export const planted1 = { a: 1 };', reports: /arkts-no-untyped-obj-literals/ },
  { file: modelPath, line: 'export function planted2(v: ScriptValue): v is string { return typeof v === \'string\'; }',
    reports: /arkts-no-is/ },
  { file: modelPath, line: 'export const planted3: any = 1;', reports: /arkts-no-any-unknown/ },
  { file: modelPath, line: 'export const planted4 = Symbol(\'who\');', reports: /arkts-no-symbol/ },
  { file: modelPath, line: 'export function planted5(): void { kestrel.destroy(\'1\'); }', reports: /^2345 / },
  { file: modelPath, line: 'export function planted6(): boolean { return extractNow(\'/data/a.zip\'); }',
    reports: /^2554 / },
  { file: pagePath, line: 'export function planted7(): number { return \'7\'; }', reports: /^2322 / },
  // Inside the page's build(): a component's argument and attribute are checked too.
  { file: pagePath, replace: ['Text(line)', 'Text(line.length)'], reports: /^2345 / },
  { file: pagePath, replace: ['.fontSize(14)', '.fontSize(true)'], reports: /^2345 / },
];

test('planted ArkTS mistakes and type errors each fail the check on their line', () => {
  const lineOf = new Map();  // "file:line" -> the mistake planted there
  const found = arktsDiagnostics({
    rewrite: (fileName, text) => {
      let planted = text.replace(/\n*$/, '\n');
      for (const mistake of mistakes.filter((m) => m.file === fileName)) {
        if (mistake.replace) {
          const [what, by] = mistake.replace;
          const at = planted.indexOf(what);
          assert.ok(at >= 0 && planted.indexOf(what, at + 1) < 0, `${what} occurs once in ${relative(fileName)}`);
          lineOf.set(`${relative(fileName)}:${planted.slice(0, at).split('\n').length}`, mistake);
          planted = planted.slice(0, at) + by + planted.slice(at + what.length);
        } else {
          lineOf.set(`${relative(fileName)}:${planted.split('\n').length}`, mistake);
          planted += `${mistake.line}\n`;
        }
      }
      return planted;
    },
  });
  assert.equal(lineOf.size, mistakes.length, 'every mistake was planted');
  for (const [where, mistake] of lineOf) {
    const onLine = found.filter((d) => `${d.file}:${d.line}` === where).map((d) => `${d.code} ${d.text}`);
    assert.ok(onLine.some((text) => mistake.reports.test(text)),
      `${where} (${mistake.line || mistake.replace[1]}) is reported as ${mistake.reports}; the check said:\n${onLine.join('\n') || '(nothing)'}`);
  }
  const elsewhere = found.filter((d) => !lineOf.has(`${d.file}:${d.line}`));
  assert.deepEqual(elsewhere, [], show(elsewhere));
});
