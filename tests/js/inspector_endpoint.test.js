'use strict';
// The inspector endpoint's limits, as a careless or hostile local client meets them:
// connections that never upgrade are closed, their number is capped, a request with
// more than one Host header is refused, and every failure reaches the app's log.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { loadModule, log } = require('./helpers/kestrel');
const { ScriptRuntime } = require('./helpers/runtime');
const { HOST, PORT, ORIGIN, get, targets, portClosed } = require('./helpers/inspector');

const kestrel = loadModule('kestrel');

// The endpoint closes a connection that has not upgraded this long after accepting it.
const NOT_UPGRADED_TIMEOUT_MS = 5000;
const MAX_CONNECTIONS = 32;

function rawConnection() {
  return new Promise((resolve, reject) => {
    const socket = net.connect(PORT, HOST);
    const connection = { socket, data: '', closedAt: null };
    connection.closed = new Promise((done) => socket.on('close', () => {
      connection.closedAt = Date.now();
      done();
    }));
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => { connection.data += chunk; });
    socket.on('error', () => {});
    socket.once('connect', () => resolve(connection));
    socket.once('error', reject);
  });
}

async function withOpenInspector(body) {
  const r = new ScriptRuntime(kestrel);
  kestrel.openInspector(r.id, false);
  const [target] = await targets(1);
  try {
    await body(target);
  } finally {
    kestrel.closeInspector(r.id);
    await portClosed();
    r.destroy();
  }
}

test('a request with more than one Host header is refused, whatever the order', async () => {
  await withOpenInspector(async (target) => {
    const upgrade = `GET /${target.id} HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n';
    const cases = [
      { what: 'good then foreign', head: 'GET /json/list HTTP/1.1\r\n', hosts: [ORIGIN, 'attacker.example'] },
      { what: 'foreign then good', head: 'GET /json/list HTTP/1.1\r\n', hosts: ['attacker.example', ORIGIN] },
      { what: 'good twice', head: 'GET /json/version HTTP/1.1\r\n', hosts: [ORIGIN, ORIGIN] },
      { what: 'upgrade, good then foreign', head: upgrade, hosts: [ORIGIN, 'attacker.example'] },
    ];
    for (const c of cases) {
      const mark = log.mark();
      const connection = await rawConnection();
      connection.socket.write(`${c.head}${c.hosts.map((h) => `Host: ${h}\r\n`).join('')}\r\n`);
      await connection.closed;
      assert.match(connection.data, /^HTTP\/1\.1 400 /, c.what);
      await log.waitFor(/JSVM inspector: port 9225: refused GET .*: 400/, { from: mark });
    }
    // One Host header is still served.
    assert.equal((await get('/json/list')).status, 200);
  });
});

test('connections that do not upgrade are closed after a timeout, sending or idle, and it is logged', async () => {
  await withOpenInspector(async () => {
    const mark = log.mark();
    const t0 = Date.now();
    const silent = await rawConnection();
    const partial = await rawConnection();
    partial.socket.write(`GET /json/list HTTP/1.1\r\nHost: ${ORIGIN}\r\n`);
    const keptAlive = await rawConnection();
    keptAlive.socket.write(`GET /json/version HTTP/1.1\r\nHost: ${ORIGIN}\r\n\r\n`);
    await Promise.all([silent.closed, partial.closed, keptAlive.closed]);
    for (const c of [silent, partial, keptAlive]) {
      assert.ok(c.closedAt - t0 >= NOT_UPGRADED_TIMEOUT_MS - 500, `closed after ${c.closedAt - t0} ms`);
    }
    assert.match(keptAlive.data, /^HTTP\/1\.1 200 /, 'the kept-alive connection was served first');
    await log.waitFor('did not upgrade within 5 s', { from: mark, count: 3 });
  });
});

test('connections beyond the cap are closed at once, logged once, and the endpoint serves again after', async () => {
  await withOpenInspector(async () => {
    const mark = log.mark();
    const t0 = Date.now();
    const extra = 8;
    const connections = [];
    for (let i = 0; i < MAX_CONNECTIONS + extra; i++) connections.push(await rawConnection());
    // The ones beyond the cap go long before any connection could time out.
    const firstClosed = await new Promise((resolve) => {
      const closedSoFar = () => connections.filter((c) => c.closedAt !== null);
      const check = () => {
        const closed = closedSoFar();
        if (closed.length >= extra) resolve(closed);
        else setTimeout(check, 5);
      };
      check();
    });
    for (const c of firstClosed) {
      assert.ok(c.closedAt - t0 < NOT_UPGRADED_TIMEOUT_MS - 500, `closed for the cap after ${c.closedAt - t0} ms`);
    }
    assert.equal(log.find('connections open, closing new ones', mark).length, 1);
    for (const c of connections) c.socket.destroy();
    await Promise.all(connections.map((c) => c.closed));
    // Closing is seen by the endpoint a moment later.
    await targets(1);
  });
});

test('a port that cannot be listened on is logged by the engine and by the app', async () => {
  // Takes the port and drops whatever connects to it.
  const blocker = net.createServer((socket) => socket.destroy());
  await new Promise((resolve) => blocker.listen(PORT, HOST, resolve));
  const r = new ScriptRuntime(kestrel);
  try {
    const mark = log.mark();
    kestrel.openInspector(r.id, false);
    await log.waitFor(/JSVM inspector: cannot listen on 127\.0\.0\.1:9225: port 9225 is in use/, { from: mark });
    await log.waitFor(/OH_JSVM_OpenInspector\(runtime->env, kInspectorHost, kInspectorPort\)/, { from: mark });
  } finally {
    r.destroy();
    await new Promise((resolve) => blocker.close(resolve));
  }
});
