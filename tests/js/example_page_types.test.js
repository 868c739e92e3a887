'use strict';
// The example app page (examples/arkts-page) against the declarations in types/, with
// the TypeScript compiler in strict mode: the page type-checks, every line marked
// "// @ts-expect-error TS<code> <reason>" fails with that code and nothing else
// fails, and each declaration folder is laid out as an ArkTS project reads it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const ts = require('typescript');

const root = path.resolve(__dirname, '..', '..');
const exampleDir = path.join(root, 'examples', 'arkts-page');
const libraries = ['libkestrel', 'libextractnow', 'liborvo_modules__orvo_crash_lib'];

const directive = /\/\/ @ts-expect-error (TS\d+) \S/;

function parsedConfig() {
  const configPath = path.join(exampleDir, 'tsconfig.json');
  const read = ts.readConfigFile(configPath, ts.sys.readFile);
  assert.equal(read.error, undefined, 'tsconfig.json reads');
  const parsed = ts.parseJsonConfigFileContent(read.config, ts.sys, exampleDir, undefined, configPath);
  assert.deepEqual(parsed.errors, [], 'tsconfig.json parses');
  return parsed;
}

// rewrite(fileName, text) may change what the compiler sees of the example's files.
function diagnostics(rewrite = (fileName, text) => text) {
  const { options, fileNames } = parsedConfig();
  const host = ts.createCompilerHost(options);
  const getSourceFile = host.getSourceFile.bind(host);
  host.getSourceFile = (fileName, languageVersion, ...rest) => {
    if (!path.resolve(fileName).startsWith(exampleDir + path.sep)) {
      return getSourceFile(fileName, languageVersion, ...rest);
    }
    return ts.createSourceFile(fileName, rewrite(fileName, fs.readFileSync(fileName, 'utf8')), languageVersion);
  };
  const program = ts.createProgram({ rootNames: fileNames, options, host });
  return ts.getPreEmitDiagnostics(program).map((d) => {
    const where = d.file ? d.file.getLineAndCharacterOfPosition(d.start) : { line: -1 };
    return {
      file: d.file ? path.relative(root, d.file.fileName) : '',
      line: where.line + 1,
      code: `TS${d.code}`,
      text: ts.flattenDiagnosticMessageText(d.messageText, '\n'),
    };
  });
}

function show(list) {
  return list.map((d) => `${d.file}:${d.line} ${d.code} ${d.text}`).join('\n');
}

test('the example page type-checks against the declarations in strict mode', () => {
  assert.equal(parsedConfig().options.strict, true);
  const found = diagnostics();
  assert.deepEqual(found, [], show(found));
});

test('every @ts-expect-error line fails with the error it names, and no other line fails', () => {
  const modelPath = path.join(exampleDir, 'EnginePageModel.ts');
  const expected = [];  // { file, line, code } of the line below each directive
  fs.readFileSync(modelPath, 'utf8').split('\n').forEach((text, index) => {
    if (!text.includes('@ts-expect-error')) return;
    const match = directive.exec(text);
    assert.ok(match, `line ${index + 1} names the error it expects and why: ${text.trim()}`);
    expected.push({ file: path.relative(root, modelPath), line: index + 2, code: match[1] });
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
    'openInspector', 'closeInspector', 'getHeapStatistics']);
  assert.deepEqual(exported('libextractnow'), ['extractNow']);
  assert.deepEqual(exported('liborvo_modules__orvo_crash_lib'), ['triggerNativeCrash']);
});
