'use strict';
// Zip archives for the extraction suites, written by other tools than the one that
// reads them (Python's zipfile, Info-ZIP's zip), and the file-tree helpers to check
// what an extraction left on disk.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.error) throw result.error;
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
  }
  return result;
}

const zipWriter = `
import base64, json, stat, sys, zipfile
spec = json.load(sys.stdin)
with zipfile.ZipFile(spec['path'], 'w') as z:
    for e in spec['entries']:
        info = zipfile.ZipInfo(e['name'], date_time=(2020, 1, 2, 3, 4, 6))
        info.create_system = 3  # Unix: the mode travels in the external attributes
        kind = e.get('type', 'file')
        if kind == 'dir':
            info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
            z.writestr(info, b'')
        elif kind == 'symlink':
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, e['target'].encode())
        elif kind == 'fifo':
            info.external_attr = (stat.S_IFIFO | 0o644) << 16
            z.writestr(info, b'')
        else:
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, base64.b64decode(e.get('data', '')))
`;

// Writes a zip with Python's zipfile. entries: { name, data (string or Buffer) }
// for files, { name, type: 'dir' }, { name, type: 'symlink', target }, { name, type: 'fifo' }. Names are
// stored as given, "../" and leading "/" included.
function makeZip(zipPath, entries) {
  const spec = {
    path: zipPath,
    entries: entries.map((e) => ({ ...e, data: Buffer.from(e.data ?? '').toString('base64') })),
  };
  run('python3', ['-c', zipWriter], { input: JSON.stringify(spec) });
  return zipPath;
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// Writes a zip of stored files byte by byte, for what no zip tool writes:
// entries { name, data, localName } whose local header names localName while the
// central directory names name.
function craftZip(zipPath, entries) {
  const u16 = (v) => { const b = Buffer.alloc(2); b.writeUInt16LE(v); return b; };
  const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return b; };
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const data = Buffer.from(e.data ?? '');
    const name = Buffer.from(e.name);
    const localName = Buffer.from(e.localName ?? e.name);
    const common = [u16(20), u16(0x800), u16(0), u32(0), u32(crc32(data)), u32(data.length), u32(data.length)];
    const local = Buffer.concat([u32(0x04034b50), ...common, u16(localName.length), u16(0), localName, data]);
    centrals.push(Buffer.concat([u32(0x02014b50), u16(0x314), ...common, u16(name.length), u16(0), u16(0), u16(0),
      u16(0), u32(0o100644 << 16), u32(offset), name]));
    locals.push(local);
    offset += local.length;
  }
  const central = Buffer.concat(centrals);
  const end = Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(entries.length), u16(entries.length),
    u32(central.length), u32(offset), u16(0)]);
  fs.writeFileSync(zipPath, Buffer.concat([...locals, central, end]));
  return zipPath;
}

// Zips the contents of dir recursively with Info-ZIP's zip.
function zipTree(zipPath, dir) {
  run('zip', ['-q', '-r', zipPath, '.'], { cwd: dir });
  return zipPath;
}

// Every path under root (relative, sorted) with what it is: file contents as hex,
// "dir", or "link -> target". Paths under the directories in skip are left out.
function tree(root, { skip = [] } = {}) {
  const out = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir)) {
      const full = path.join(dir, name);
      if (skip.includes(full)) continue;
      const rel = path.relative(root, full);
      const st = fs.lstatSync(full);
      if (st.isSymbolicLink()) {
        out[rel] = `link -> ${fs.readlinkSync(full)}`;
      } else if (st.isDirectory()) {
        out[rel] = 'dir';
        walk(full);
      } else {
        out[rel] = fs.readFileSync(full).toString('hex');
      }
    }
  };
  walk(root);
  return Object.fromEntries(Object.entries(out).sort(([a], [b]) => (a < b ? -1 : 1)));
}

module.exports = { makeZip, craftZip, zipTree, tree };
