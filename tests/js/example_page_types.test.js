'use strict';
// The declarations in types/ against the TypeScript compiler in strict mode: the
// example app's page logic (examples/arkts-app/.../model/EnginePageModel.ets, plain
// TypeScript as far as TypeScript 5 is concerned) type-checks, every line of
// examples/typescript-refusals/refused.ts marked "// @ts-expect-error TS<code> <reason>"
// fails with that code and nothing else fails, and each declaration folder is laid out
// as an ArkTS project reads it and named so by the example app. The platform's own
// ArkTS check of the app is arkts_check.test.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const ts = require('typescript');

const root = path.resolve(__dirname, '..', '..');
const refusalsDir = path.join(root, 'examples', 'typescript-refusals');
const refusedPath = path.join(refusalsDir, 'refused.ts');
const appDir = path.join(root, 'examples', 'arkts-app');
const modelPath = path.join(appDir, 'entry', 'src', 'main', 'ets', 'model', 'EnginePageModel.ets');
// The page logic as the compiler sees it: the same text under a .ts name.
const modelAsTs = `${modelPath}.ts`;
const platformDeclarations = path.join(__dirname, 'arkts', 'platform.d.ts');
const libraries = ['libkestrel', 'libextractnow', 'liborvo_modules__orvo_crash_lib'];

const directive = /\/\/ @ts-expect-error (TS\d+) \S/;

function parsedConfig() {
  const configPath = path.join(refusalsDir, 'tsconfig.json');
  const read = ts.readConfigFile(configPath, ts.sys.readFile);
  assert.equal(read.error, undefined, 'tsconfig.json reads');
  const parsed = ts.parseJsonConfigFileContent(read.config, ts.sys, refusalsDir, undefined, configPath);
  assert.deepEqual(parsed.errors, [], 'tsconfig.json parses');
  return parsed;
}

// rewrite(fileName, text) may change what the compiler sees of the checked files;
// extra (absolute file name -> text) adds files of the test's own.
function diagnostics(rewrite = (fileName, text) => text, extra = {}) {
  const { options, fileNames } = parsedConfig();
  const host = ts.createCompilerHost(options);
  const mine = (fileName) => [refusedPath, modelAsTs].includes(path.resolve(fileName));
  const realPath = (fileName) => (path.resolve(fileName) === modelAsTs ? modelPath : fileName);
  const fileExists = host.fileExists.bind(host);
  host.fileExists = (fileName) => path.resolve(fileName) in extra || fileExists(realPath(fileName));
  const getSourceFile = host.getSourceFile.bind(host);
  host.getSourceFile = (fileName, languageVersion, ...rest) => {
    if (path.resolve(fileName) in extra) return ts.createSourceFile(fileName, extra[path.resolve(fileName)], languageVersion);
    if (!mine(fileName)) return getSourceFile(fileName, languageVersion, ...rest);
    const text = rewrite(path.resolve(fileName), fs.readFileSync(realPath(fileName), 'utf8'));
    return ts.createSourceFile(fileName, text, languageVersion);
  };
  const rootNames = [...fileNames, modelAsTs, platformDeclarations, ...Object.keys(extra)];
  const program = ts.createProgram({ rootNames, options, host });
  return ts.getPreEmitDiagnostics(program).map((d) => {
    const where = d.file ? d.file.getLineAndCharacterOfPosition(d.start) : { line: -1 };
    return {
      file: d.file ? path.relative(root, realPath(d.file.fileName)) : '',
      line: where.line + 1,
      code: `TS${d.code}`,
      text: ts.flattenDiagnosticMessageText(d.messageText, '\n'),
    };
  });
}

function show(list) {
  return list.map((d) => `${d.file}:${d.line} ${d.code} ${d.text}`).join('\n');
}

test('the page logic and the refusals type-check against the declarations in strict mode', () => {
  assert.equal(parsedConfig().options.strict, true);
  const found = diagnostics();
  assert.deepEqual(found, [], show(found));
});

test('every @ts-expect-error line fails with the error it names, and no other line fails', () => {
  const expected = [];  // { file, line, code } of the line below each directive
  fs.readFileSync(refusedPath, 'utf8').split('\n').forEach((text, index) => {
    if (!text.includes('@ts-expect-error')) return;
    const match = directive.exec(text);
    assert.ok(match, `line ${index + 1} names the error it expects and why: ${text.trim()}`);
    expected.push({ file: path.relative(root, refusedPath), line: index + 2, code: match[1] });
  });
  assert.ok(expected.length >= 10, `found ${expected.length} expected errors`);

  // Without the directives the compiler reports what they were hiding.
  const found = diagnostics((fileName, text) => text.replaceAll('// @ts-expect-error', '// expected error:'));
  for (const want of expected) {
    const onLine = found.filter((d) => d.file === want.file && d.line === want.line);
    assert.ok(onLine.some((d) => d.code === want.code),
      `${want.file}:${want.line} fails with ${want.code}; the compiler said:\n${show(onLine) || '(nothing)'}`);
  }
  const unexpected = found.filter((d) => !expected.some((want) => d.file === want.file && d.line === want.line));
  assert.deepEqual(unexpected, [], show(unexpected));
});

test('values of the declared value types cross without the compiler giving up on their depth', () => {
  // AppValue is recursive: returning it, a promise or an array of it, or passing it to
  // a script function must check, not end in TS2589 (instantiation excessively deep).
  const uses = `
import kestrel, { AppValue, AppObject, ScriptFunction } from 'libkestrel.so';
interface Point { x: number; y: number; tags: string[] }
export function uses(id: number, greeter: ScriptFunction, value: AppValue, point: Point): void {
  kestrel.registerFunction(id, 'a', (): AppValue => value);
  kestrel.registerFunction(id, 'b', async (): Promise<AppValue> => value);
  kestrel.registerFunction(id, 'c', (): AppValue[] => [value, null]);
  kestrel.registerFunction(id, 'd', (): AppObject => ({ nested: { list: [value] } }));
  kestrel.registerFunction(id, 'e', (): Point => point);
  greeter(value);
  greeter(point, [point], value, 1, 'x', null, undefined);
}
`;
  const found = diagnostics(undefined, { [path.join(refusalsDir, 'deep-values.ts')]: uses });
  assert.deepEqual(found, [], show(found));
});

test('a script\'s values pass on where app values go, without TS2589 or any other error', () => {
  // What a script handed over (an app function's argument, what evaluate and call
  // resolve with) is returned from an app function, handed to another script function
  // and to another runtime, and a ScriptObject is returned as an app value.
  const uses = `
import kestrel, { ScriptFunction, ScriptObject, ScriptValue } from 'libkestrel.so';
export async function passOn(first: number, second: number, handler: ScriptFunction, saved: ScriptObject): Promise<ScriptValue> {
  kestrel.registerFunction(first, 'echo', (value: ScriptValue): ScriptValue => value);
  kestrel.registerFunction(first, 'echoAll', (...values: ScriptValue[]): ScriptValue[] => values);
  kestrel.registerFunction(first, 'later', async (value: ScriptValue): Promise<ScriptValue> => value);
  kestrel.registerFunction(first, 'saved', (): ScriptObject => saved);
  kestrel.registerFunction(first, 'handler', (): ScriptFunction => handler);
  const result: ScriptValue = await kestrel.evaluate(first, 'plugin()', 'plugin.js');
  handler(result, saved);
  const answer: ScriptValue = await kestrel.call(handler, result, saved, [result], 1);
  const other: ScriptValue = await kestrel.evaluate(second, 'consumer');
  if (typeof other === 'function') {
    return kestrel.call(other, answer);
  }
  return answer;
}
`;
  const found = diagnostics(undefined, { [path.join(refusalsDir, 'pass-on.ts')]: uses });
  assert.deepEqual(found, [], show(found));
});

test('a plugin host\'s declarations: interface parameters, a table of app functions, interface data to scripts', () => {
  const uses = `
import kestrel, { AnyAppFunction, AppFunction, ScriptFunction, ScriptOutput, ScriptValue } from 'libkestrel.so';
interface Profile { name: string; languages: string[] }
interface Order { id: number; lines: Profile[] }
export function host(id: number, handler: ScriptFunction, profiles: Profile[], order: Order): void {
  kestrel.registerFunction(id, 'saveProfile', (profile: Profile) => profile.name.length);
  kestrel.registerFunction(id, 'saveOrders', (orders: Order[], note: ScriptValue): void => { void orders; void note; });
  kestrel.registerFunction(id, 'untyped', (a, b) => [a, b]);
  const plain: Record<string, AppFunction<unknown>> = {
    add: (a: ScriptValue, b: ScriptValue) => Number(a) + Number(b),
    name: () => 'host',
    later: async (v: ScriptValue) => v,
  };
  const mixed: Record<string, AnyAppFunction> = {
    add: (a: ScriptValue, b: ScriptValue) => Number(a) + Number(b),
    save: (profile: Profile) => profile.name,
    none: () => undefined,
  };
  for (const name of Object.keys(plain)) kestrel.registerFunction(id, name, plain[name]);
  for (const name of Object.keys(mixed)) kestrel.registerFunction(id, name, mixed[name]);
  handler(profiles, order);
  void kestrel.call(handler, profiles, [order], order.lines);
  const seen: boolean = kestrel.setOutputHandler(id, (entry: ScriptOutput) => {
    const line: string = entry.kind === 'error' && entry.error !== undefined ? entry.error.message : entry.text;
    void line;
  }, true);
  void seen;
  kestrel.setOutputHandler(id, null);
}
`;
  const found = diagnostics(undefined, { [path.join(refusalsDir, 'plugin-host.ts')]: uses });
  assert.deepEqual(found, [], show(found));
});

test('a value that would not cross is named, with the reason, in an error of a few lines', () => {
  const uses = `
import kestrel, { ScriptFunction } from 'libkestrel.so';
class Counter { count = 0; increment(): void { this.count++; } }
export function mistakes(id: number, handler: ScriptFunction): void {
  handler(new Date());
  void kestrel.call(handler, new Map<string, number>());
  handler(new Counter());
  kestrel.registerFunction(id, 'now', () => new Date());
  kestrel.registerFunction(id, 'shout', (text: string) => text.toUpperCase());
}
`;
  const file = path.join(refusalsDir, 'mistakes.ts');
  const found = diagnostics(undefined, { [file]: uses }).filter((d) => d.file === path.relative(root, file));
  const named = ['Date', 'Map<string, number>', 'Counter', 'Date', 'text: string'];
  assert.deepEqual(found.map((d) => d.line), [5, 6, 7, 8, 9], show(found));
  found.forEach((d, i) => {
    assert.ok(d.text.length < 300, `${d.text.length} characters: ${d.text}`);
    assert.ok(d.text.includes(named[i]), `names ${named[i]}: ${d.text}`);
    assert.match(d.text, /methods do not cross|take ScriptValue/, d.text);
  });
});

test('each library has its declarations in the folder layout of an ArkTS project', () => {
  for (const library of libraries) {
    const dir = path.join(root, 'types', library);
    // JSON5 is a superset of JSON; these files are written as plain JSON.
    const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'oh-package.json5'), 'utf8'));
    assert.equal(manifest.name, `${library}.so`, library);
    assert.equal(manifest.types, './index.d.ts', library);
    assert.match(manifest.version, /^\d+\.\d+\.\d+$/, library);
    assert.equal(typeof manifest.description, 'string', library);
    assert.ok(manifest.description.length > 20, library);
    assert.ok(fs.existsSync(path.join(dir, manifest.types)), library);
  }
  const mapped = parsedConfig().options.paths;
  assert.deepEqual(Object.keys(mapped).sort(), libraries.map((library) => `${library}.so`).sort());
});

test('the example app names each declaration folder as a file: dependency of its entry module', () => {
  // JSON5 with comments: drop the comment lines, the rest is plain JSON.
  const text = fs.readFileSync(path.join(appDir, 'entry', 'oh-package.json5'), 'utf8');
  const manifest = JSON.parse(text.split('\n').filter((line) => !/^\s*\/\//.test(line)).join('\n'));
  assert.deepEqual(Object.keys(manifest.dependencies).sort(), libraries.map((library) => `${library}.so`).sort());
  for (const library of libraries) {
    const target = manifest.dependencies[`${library}.so`];
    assert.match(target, /^file:/, library);
    assert.equal(path.resolve(appDir, 'entry', target.slice('file:'.length)), path.join(root, 'types', library));
  }
});

test('the declarations name exactly the functions each module defines', () => {
  const exported = (library) => {
    const file = path.join(root, 'types', library, 'index.d.ts');
    const source = ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.ES2021);
    const names = [];
    for (const statement of source.statements) {
      if (ts.isVariableStatement(statement)) {
        for (const declaration of statement.declarationList.declarations) names.push(declaration.name.text);
      }
    }
    return names;
  };
  assert.deepEqual(exported('libkestrel'), ['create', 'destroy', 'runJavaScript', 'registerFunction',
    'openInspector', 'closeInspector', 'getHeapStatistics', 'evaluate', 'call', 'setOutputHandler']);
  assert.deepEqual(exported('libextractnow'), ['extractNow']);
  assert.deepEqual(exported('liborvo_modules__orvo_crash_lib'), ['triggerNativeCrash']);
});
