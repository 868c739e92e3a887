'use strict';
// What a debugger attached to an idle runtime costs and how fast it is answered,
// measured in one run next to references from the same run:
//  - Runtime.evaluate round trips on an idle runtime (50 requests, each after an idle
//    gap of up to 60 ms, so the script thread's pump is found at any point of its
//    back-off): median and 95th percentile, next to the app's own round trip
//    (runJavaScript of a script that calls back into the host) measured the same way;
//  - the process's CPU time per second while idle with an inspector open and a silent
//    client attached, next to the same idle process with no inspector open.
//
//   build/bin/kestrel-host bench/inspector_idle_bench.js

const path = require('node:path');
const { loadKestrel } = require('./load_kestrel');

const kestrel = loadKestrel();
// ws is the test suites' DevTools client library (tests/js/node_modules).
const WebSocket = require(path.resolve(__dirname, '..', 'tests', 'js', 'node_modules', 'ws'));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const REQUESTS = 50;
const IDLE_SECONDS = 3;

// A deterministic spread of idle gaps between requests.
function gapMs(i) {
  return (i * 37) % 61;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function idleCpuMsPerSecond() {
  const before = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  await sleep(IDLE_SECONDS * 1000);
  const used = process.cpuUsage(before);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  return (used.user + used.system) / 1000 / seconds;
}

async function targetUrl() {
  for (let attempt = 0; attempt < 500; attempt++) {
    try {
      const reply = await fetch('http://127.0.0.1:9225/json/list');
      const list = await reply.json();
      if (list.length > 0) return list[0].webSocketDebuggerUrl;
    } catch {
      // not listening yet
    }
    await sleep(10);
  }
  throw new Error('the inspector endpoint did not come up');
}

function connect(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    const pending = new Map();
    let lastId = 0;
    ws.on('message', (data) => {
      const message = JSON.parse(data.toString('utf8'));
      const resolveReply = pending.get(message.id);
      if (resolveReply) {
        pending.delete(message.id);
        resolveReply(message);
      }
    });
    ws.once('open', () => resolve({
      send(method, params = {}) {
        const id = ++lastId;
        ws.send(JSON.stringify({ id, method, params }));
        return new Promise((r) => pending.set(id, r));
      },
      close() { ws.close(); },
    }));
    ws.once('error', reject);
  });
}

(async () => {
  const id = kestrel.create();
  let reported = null;
  kestrel.registerFunction(id, 'report', (value) => {
    if (reported) reported(value);
  });
  const runAndWait = (source) => new Promise((resolve) => {
    reported = resolve;
    kestrel.runJavaScript(id, source);
  });
  await runAndWait('report(1)');

  const quietCpu = await idleCpuMsPerSecond();

  const appTimes = [];
  for (let i = 0; i < REQUESTS; i++) {
    await sleep(gapMs(i));
    const t0 = process.hrtime.bigint();
    await runAndWait(`report(${i} * 2)`);
    appTimes.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }

  kestrel.openInspector(id, false);
  const client = await connect(await targetUrl());
  await client.send('Runtime.enable');
  const evaluateTimes = [];
  for (let i = 0; i < REQUESTS; i++) {
    await sleep(gapMs(i));
    const t0 = process.hrtime.bigint();
    const reply = await client.send('Runtime.evaluate', { expression: `${i} * 2` });
    evaluateTimes.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (reply.result.result.value !== i * 2) throw new Error(`wrong answer ${JSON.stringify(reply)}`);
  }

  const inspectedCpu = await idleCpuMsPerSecond();
  client.close();
  kestrel.closeInspector(id);
  kestrel.destroy(id);

  const evalP95 = percentile(evaluateTimes, 95);
  const appP95 = percentile(appTimes, 95);
  console.log(`Runtime.evaluate on an idle runtime (${REQUESTS} requests): median ` +
    `${percentile(evaluateTimes, 50).toFixed(1)} ms, p95 ${evalP95.toFixed(1)} ms (goal: under 100 ms); ` +
    `the app's own runJavaScript round trip: median ${percentile(appTimes, 50).toFixed(1)} ms, ` +
    `p95 ${appP95.toFixed(1)} ms; ratio of the p95s ${(evalP95 / appP95).toFixed(1)}`);
  console.log(`idle process CPU: ${inspectedCpu.toFixed(2)} ms per second with an inspector open and a silent ` +
    `client (${(inspectedCpu / 10).toFixed(3)}% of one core); ${quietCpu.toFixed(2)} ms per second with none ` +
    `open; difference ${(inspectedCpu - quietCpu).toFixed(2)} ms per second`);
})();
