'use strict';
// A runtime with a `report` host function: scripts hand values back by calling
// report(value), and tests wait for them.

const { waitFor, DEFAULT_TIMEOUT_MS } = require('./kestrel');

class ScriptRuntime {
  constructor(kestrel) {
    this.kestrel = kestrel;
    this.id = kestrel.create();
    this.reports = [];
    kestrel.registerFunction(this.id, 'report', (...args) => {
      this.reports.push(args.length === 1 ? args[0] : args);
    });
  }

  run(source, name) {
    if (name === undefined) this.kestrel.runJavaScript(this.id, source);
    else this.kestrel.runJavaScript(this.id, source, name);
  }

  // Waits until at least count reports have arrived; returns them all.
  async reported(count = 1, timeoutMs = DEFAULT_TIMEOUT_MS) {
    await waitFor(() => this.reports.length >= count, { timeoutMs, what: `${count} report(s) from runtime ${this.id}` });
    return this.reports;
  }

  // Runs source, which must call report() exactly once, and returns what it reported.
  async eval(source, name) {
    const before = this.reports.length;
    this.run(source, name);
    await this.reported(before + 1);
    return this.reports[before];
  }

  destroy() {
    this.kestrel.destroy(this.id);
  }
}

module.exports = { ScriptRuntime };
