'use strict';
// The user guide's examples are the example app's code: every TypeScript block of
// docs/*.md follows a line "<!-- example: <region> -->" and is the text of that
// "#region <region>" of an .ets file of examples/arkts-app (or of the compiler
// refusals, examples/typescript-refusals/refused.ts), indentation aside; and every
// region is shown somewhere.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const { exampleFiles } = require('./arkts/check');
const examplePaths = [...exampleFiles(), path.join(root, 'examples', 'typescript-refusals', 'refused.ts')];
const docsDir = path.join(root, 'docs');

// Lines without their common leading whitespace, blank lines ignored for it.
function dedent(lines) {
  const indents = lines.filter((line) => line.trim() !== '').map((line) => line.match(/^ */)[0].length);
  const cut = indents.length === 0 ? 0 : Math.min(...indents);
  return lines.map((line) => line.slice(cut)).join('\n');
}

function regions() {
  const found = new Map();
  for (const examplePath of examplePaths) {
    const name = path.relative(root, examplePath);
    const open = new Map();
    fs.readFileSync(examplePath, 'utf8').split('\n').forEach((line, index) => {
      const start = /^\s*\/\/ #region (\S+)$/.exec(line);
      const end = /^\s*\/\/ #endregion (\S+)$/.exec(line);
      if (start) {
        assert.ok(!found.has(start[1]) && !open.has(start[1]), `${name}: region ${start[1]} is marked once`);
        open.set(start[1], { from: index + 1, lines: [] });
      } else if (end) {
        assert.ok(open.has(end[1]), `${name}:${index + 1}: #endregion ${end[1]} closes an open region`);
        found.set(end[1], dedent(open.get(end[1]).lines));
        open.delete(end[1]);
      } else {
        for (const region of open.values()) region.lines.push(line);
      }
    });
    assert.deepEqual([...open.keys()], [], `${name}: every region is closed`);
  }
  return found;
}

// { file, line, region, text } of every ```ts block in the guide.
function guideBlocks() {
  const blocks = [];
  for (const name of fs.readdirSync(docsDir).filter((file) => file.endsWith('.md')).sort()) {
    const lines = fs.readFileSync(path.join(docsDir, name), 'utf8').split('\n');
    for (let i = 0; i < lines.length; i++) {
      if (!/^```(ts|typescript|arkts|ets)\s*$/.test(lines[i])) continue;
      const marker = /^<!-- example: (\S+) -->$/.exec(lines[i - 1] || '');
      const end = lines.indexOf('```', i + 1);
      assert.ok(end > i, `docs/${name}:${i + 1}: the block is closed`);
      blocks.push({ file: `docs/${name}`, line: i + 1, region: marker && marker[1],
        text: lines.slice(i + 1, end).join('\n') });
      i = end;
    }
  }
  return blocks;
}

test('every TypeScript block of the guide is a region of the example app, unchanged', () => {
  const examples = regions();
  const blocks = guideBlocks();
  assert.ok(blocks.length > 0, 'the guide has examples');
  for (const block of blocks) {
    assert.ok(block.region, `${block.file}:${block.line}: the block names its region on the line above`);
    assert.ok(examples.has(block.region), `${block.file}:${block.line}: region ${block.region} exists`);
    assert.equal(block.text, examples.get(block.region),
      `${block.file}:${block.line} differs from region ${block.region} of the example app`);
  }
});

test('every region of the example app is shown in the guide', () => {
  const shown = new Set(guideBlocks().map((block) => block.region));
  const missing = [...regions().keys()].filter((region) => !shown.has(region));
  assert.deepEqual(missing, []);
});

test('the guide shows an example of every function of the three modules', () => {
  const shown = guideBlocks().map((block) => block.text).join('\n');
  const functions = ['kestrel.create(', 'kestrel.destroy(', 'kestrel.runJavaScript(', 'kestrel.registerFunction(',
    'kestrel.openInspector(', 'kestrel.closeInspector(', 'kestrel.getHeapStatistics(', 'extractNow(',
    'triggerNativeCrash('];
  for (const call of functions) assert.ok(shown.includes(call), call);
});

test('the guide\'s links to its own sections and to the repository resolve', () => {
  // GitHub's anchors: lower case, punctuation dropped, spaces as dashes.
  const anchorsOf = (file) => new Set([...fs.readFileSync(file, 'utf8').matchAll(/^#+ (.+)$/gm)].map((m) =>
    m[1].trim().toLowerCase().replace(/[^\p{L}\p{N} -]/gu, '').replace(/ /g, '-')));
  for (const name of fs.readdirSync(docsDir).filter((file) => file.endsWith('.md'))) {
    const text = fs.readFileSync(path.join(docsDir, name), 'utf8');
    for (const [, target] of text.matchAll(/\]\(([^)\s]+)\)/g)) {
      if (/^[a-z]+:/.test(target)) continue;
      const [file, anchor] = target.split('#');
      const linked = file === '' ? path.join(docsDir, name) : path.resolve(docsDir, file);
      assert.ok(fs.existsSync(linked), `docs/${name}: ${file} exists`);
      if (anchor !== undefined) {
        assert.ok(anchorsOf(linked).has(anchor), `docs/${name}: ${target} names a section`);
      }
    }
  }
});
