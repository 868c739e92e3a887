'use strict';
// Watching host objects being collected (kestrel-host runs with --expose-gc).

const { waitFor } = require('./kestrel');

class CollectionWatch {
  constructor() {
    this.collected = new Set();
    this.registry = new FinalizationRegistry((label) => this.collected.add(label));
  }

  watch(object, label) {
    this.registry.register(object, label);
  }

  // Collects garbage until every label was finalized, or fails at the deadline.
  async collectedAll(labels, timeoutMs = 20000) {
    await waitFor(() => {
      global.gc();
      return labels.every((l) => this.collected.has(l));
    }, { timeoutMs, what: `collection of ${labels.join(', ')}` });
  }
}

module.exports = { CollectionWatch };
