'use strict';
// How long a value that cannot cross takes to be refused, next to what a value the same
// size to the eye costs when it crosses, measured in one run:
//  - an array behind a Proxy whose length claims 2^32 - 1 elements, refused before any
//    element is read, next to a real array of that length (holes, one element), which
//    crosses: both ways (a script's argument of an app function, an app function's
//    result);
//  - one 64 MiB string held 12 times in an array, refused at the 128 MiB of strings one
//    crossing may carry, next to the same string once, which crosses: both ways.
// A refusal should take no longer than the crossing beside it (ratio at most about 1).
//
//   build/bin/kestrel-host bench/refusal_bench.js

const { BenchRuntime, interleaved } = require('./harness');

const ROUNDS = 5;
const claimingProxy = `new Proxy([], {
  get: (t, k) => (k === 'length' ? 2 ** 32 - 1 : /^[0-9]+$/.test(String(k)) ? 1 : Reflect.get(t, k)),
})`;
const sparse = '(() => { const a = []; a.length = 2 ** 32 - 1; a[7] = 1; return a; })()';
const longString = `'k'.repeat(${64 << 20})`;

async function main() {
  const r = new BenchRuntime();
  let given = null;
  r.register('take', () => 0);
  r.register('give', () => given);
  // eslint-disable-next-line no-eval
  const make = (source) => eval(source);
  await r.run(`globalThis.values = { proxy: ${claimingProxy}, sparse: ${sparse}, once: [${longString}] };
    values.twelve = Array(12).fill(values.once[0]); report(0)`);
  const appValues = { proxy: make(claimingProxy), sparse: make(sparse), once: [make(longString)] };
  appValues.twelve = Array(12).fill(appValues.once[0]);

  const toApp = (name) => () => r.timePerRun(`try { take(values.${name}); } catch (e) {}`, 1);
  const toScript = (name) => () => {
    given = appValues[name];
    return r.timePerRun('try { give(); } catch (e) {}', 1);
  };
  const names = ['proxyToApp', 'sparseToApp', 'proxyToScript', 'sparseToScript',
    'twelveToApp', 'onceToApp', 'twelveToScript', 'onceToScript'];
  const medians = await interleaved(ROUNDS, [
    toApp('proxy'), toApp('sparse'), toScript('proxy'), toScript('sparse'),
    toApp('twelve'), toApp('once'), toScript('twelve'), toScript('once'),
  ]);
  const figures = Object.fromEntries(names.map((name, i) => [name, medians[i]]));
  const line = (what, refused, crossed) => console.log(`refusal | ${what}: ${refused.toFixed(2)} ms refused, ` +
    `${crossed.toFixed(2)} ms for the value beside it -> ${(refused / crossed).toFixed(2)}x`);
  line('Proxy array claiming 2^32 - 1, script to app (beside: a real sparse array)', figures.proxyToApp, figures.sparseToApp);
  line('Proxy array claiming 2^32 - 1, app to script (beside: a real sparse array)', figures.proxyToScript,
    figures.sparseToScript);
  line('a 64 MiB string 12 times, script to app (beside: the string once)', figures.twelveToApp, figures.onceToApp);
  line('a 64 MiB string 12 times, app to script (beside: the string once)', figures.twelveToScript, figures.onceToScript);
  r.destroy();
}

main();
