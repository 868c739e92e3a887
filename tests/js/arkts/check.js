'use strict';
// The platform's ArkTS check of the example app: the ArkTS 1.1 linter of the
// platform's TypeScript fork (ohos-typescript) and its semantic diagnostics, over
// every .ets file of examples/arkts-app, with 'libX.so' imports resolved to the
// declarations in types/ as the app's oh-package.json5 names them, and the compiler
// option `ets` set the way the platform's build sets it for ArkUI pages.
const fs = require('node:fs');
const path = require('node:path');
const ts = require('ohos-typescript');

const root = path.resolve(__dirname, '..', '..', '..');
const appDir = path.join(root, 'examples', 'arkts-app');
const platformDeclarations = path.join(__dirname, 'platform.d.ts');
const libraries = ['libkestrel', 'libextractnow', 'liborvo_modules__orvo_crash_lib'];

// The components the page uses, and the platform's attribute classes for them.
const components = ['Column', 'Text', 'Button', 'ForEach'];

const etsOptions = {
  render: { method: ['build', 'pageTransition'], decorator: ['Builder'] },
  components,
  libs: [],
  extend: {
    decorator: ['Extend', 'AnimatableExtend'],
    components: components.map((name) => ({ name, type: `${name}Attribute`, instance: `${name}Instance` })),
  },
  styles: {
    decorator: 'Styles',
    component: { name: 'Common', type: 'T', instance: 'CommonInstance' },
    property: 'stateStyles',
  },
  concurrent: { decorator: 'Concurrent' },
  customComponent: 'CustomComponent',
  propertyDecorators: [
    { name: 'State', needInitialization: true },
    { name: 'Prop', needInitialization: true },
    { name: 'Link', needInitialization: false },
  ],
  emitDecorators: [
    { name: 'Entry', emitParameters: true },
    { name: 'Component', emitParameters: false },
  ],
  syntaxComponents: {
    paramsUICallback: ['ForEach', 'LazyForEach'],
    attrUICallback: [{ name: 'Repeat', attributes: ['each', 'template'] }],
  },
};

function compilerOptions() {
  const paths = {};
  for (const library of libraries) {
    paths[`${library}.so`] = [path.join(root, 'types', library, 'index.d.ts')];
  }
  return {
    target: ts.ScriptTarget.ES2021,
    lib: ['lib.es2021.d.ts'],
    module: ts.ModuleKind.ES2020,
    moduleResolution: ts.ModuleResolutionKind.NodeJs,
    strict: true,
    noEmit: true,
    experimentalDecorators: true,
    allowSyntheticDefaultImports: true,
    skipLibCheck: false,
    types: [],
    baseUrl: appDir,
    paths,
    ets: etsOptions,
    // The platform's build sets these: an .ets file's 'libX.so' import is then checked
    // against its declarations (otherwise it is "not verified" and typed any).
    needDoArkTsLinter: true,
    isCompatibleVersion: false,
  };
}

function etsFilesOf(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...etsFilesOf(full));
    else if (entry.name.endsWith('.ets')) found.push(full);
  }
  return found.sort();
}

/** Every .ets file of the example app. */
function exampleFiles() {
  return etsFilesOf(appDir);
}

// { file, line, code, text } of a diagnostic, file relative to the repository.
function describe(d) {
  const where = d.file && d.start !== undefined ? d.file.getLineAndCharacterOfPosition(d.start) : { line: -1 };
  return {
    file: d.file ? path.relative(root, d.file.fileName) : '',
    line: where.line + 1,
    code: d.code,
    text: ts.flattenDiagnosticMessageText(d.messageText, '\n'),
  };
}

/**
 * The linter's and the compiler's diagnostics for the example's .ets files.
 * rewrite(fileName, text) may change what the checker sees of a file of the app, and
 * extra (absolute file name under the app -> text) adds .ets files of a test's own.
 */
function arktsDiagnostics({ rewrite = (fileName, text) => text, extra = {} } = {}) {
  const options = compilerOptions();
  const files = [platformDeclarations, ...exampleFiles(), ...Object.keys(extra)];
  const host = ts.createIncrementalCompilerHost(options);
  const inApp = (fileName) => path.resolve(fileName).startsWith(appDir + path.sep);
  const readFile = host.readFile.bind(host);
  host.readFile = (fileName) => {
    if (path.resolve(fileName) in extra) return extra[path.resolve(fileName)];
    const text = readFile(fileName);
    return text === undefined || !inApp(fileName) ? text : rewrite(path.resolve(fileName), text);
  };
  const fileExists = host.fileExists.bind(host);
  host.fileExists = (fileName) => path.resolve(fileName) in extra || fileExists(fileName);
  const builder = ts.createEmitAndSemanticDiagnosticsBuilderProgram(files, options, host);
  const program = builder.getProgram();
  const linted = ts.ArkTSLinter_1_1.runArkTSLinter(builder, undefined, undefined, 'ArkTS_1_1');
  const found = [
    ...program.getOptionsDiagnostics(),
    ...program.getGlobalDiagnostics(),
    ...program.getSyntacticDiagnostics(),
    ...program.getSemanticDiagnostics(),
    ...linted,
  ].map(describe);
  // The linter repeats the compiler's strict-mode errors; each is reported once.
  const seen = new Set();
  return found.filter((d) => {
    const key = `${d.file}:${d.line}:${d.code}:${d.text}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function show(list) {
  return list.map((d) => `${d.file}:${d.line} ${d.code} ${d.text}`).join('\n');
}

module.exports = { appDir, exampleFiles, arktsDiagnostics, compilerOptions, show, root };
