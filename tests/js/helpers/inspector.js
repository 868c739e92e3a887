'use strict';
// A DevTools front end's side of the inspector endpoint that libkestrel opens on
// 127.0.0.1:9225: the HTTP discovery requests and one protocol session per Client,
// over a real WebSocket (ws, from npm).
const http = require('node:http');
const net = require('node:net');
const WebSocket = require('ws');
const { waitFor } = require('./kestrel');

const HOST = '127.0.0.1';
const PORT = 9225;
const ORIGIN = `${HOST}:${PORT}`;

function get(path, hostHeader = ORIGIN) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: HOST, port: PORT, path, agent: false, headers: { Host: hostHeader } }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    request.on('error', reject);
  });
}

// The target list once it has count entries (opening runs later, on the script thread).
function targets(count) {
  return waitFor(async () => {
    try {
      const reply = await get('/json/list');
      const list = reply.status === 200 ? JSON.parse(reply.body) : null;
      return list && list.length === count ? list : null;
    } catch {
      return null;
    }
  }, { what: `${count} inspector target(s)` });
}

function portAccepts() {
  return new Promise((resolve) => {
    const socket = net.connect(PORT, HOST);
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

const portClosed = () => waitFor(async () => !(await portAccepts()), { what: 'the inspector port to close' });

// One DevTools-protocol session.
class Client {
  static connect(url, headers = {}) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url, { headers });
      ws.once('open', () => resolve(new Client(ws)));
      ws.once('unexpected-response', (req, res) => {
        const error = new Error(`upgrade refused with ${res.statusCode}`);
        error.status = res.statusCode;
        res.resume();
        req.destroy();
        reject(error);
      });
      ws.once('error', reject);
    });
  }

  constructor(ws) {
    this.ws = ws;
    this.lastId = 0;
    this.pending = new Map();
    this.notifications = [];
    this.scripts = new Map();
    this.waiters = [];
    this.closed = new Promise((resolve) => ws.once('close', resolve));
    ws.on('message', (data) => {
      const message = JSON.parse(data.toString('utf8'));
      if (message.id !== undefined) {
        const pending = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (!pending) return;
        if (message.error) pending.reject(new Error(`${pending.method}: ${message.error.message}`));
        else pending.resolve(message.result);
        return;
      }
      if (message.method === 'Debugger.scriptParsed') this.scripts.set(message.params.scriptId, message.params.url);
      this.notifications.push(message);
      this.waiters = this.waiters.filter((w) => !w());
    });
  }

  send(method, params = {}) {
    const id = ++this.lastId;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
  }

  // The next notification of that method that no earlier call has taken.
  notification(method) {
    return new Promise((resolve) => {
      const take = () => {
        const index = this.notifications.findIndex((n) => n.method === method);
        if (index < 0) return false;
        resolve(this.notifications.splice(index, 1)[0].params);
        return true;
      };
      if (!take()) this.waiters.push(take);
    });
  }

  close() {
    this.ws.close();
    return this.closed;
  }
}

module.exports = { HOST, PORT, ORIGIN, get, targets, portAccepts, portClosed, Client };
