// Mistakes the declarations refuse, each on the line below a directive that names the
// compiler's error and the reason. ArkTS forbids such directives, so these live
// outside the app project (examples/arkts-app) and are checked by the TypeScript
// compiler in strict mode: every directive's line fails with the error it names.

import kestrel, { HeapStatistics, ScriptFunction } from 'libkestrel.so';
import { extractNow } from 'libextractnow.so';
import { triggerNativeCrash } from 'liborvo_modules__orvo_crash_lib.so';

/** A class of the app's own: its methods stay in the app. */
class Counter {
  count = 0;
  increment(): void {
    this.count++;
  }
}

// #region refused
/** Mistakes the compiler catches, each with the reason. Never called. */
export function refusedByTheCompiler(id: number, greeter: ScriptFunction): void {
  // @ts-expect-error TS2345 a script may pass anything: take ScriptValue and check it
  kestrel.registerFunction(id, 'shout', (text: string) => text.toUpperCase());
  // @ts-expect-error TS2322 a Map would arrive as an empty object: return a plain object
  kestrel.registerFunction(id, 'settings', () => new Map<string, string>());
  // @ts-expect-error TS2322 app functions do not cross to a script
  kestrel.registerFunction(id, 'makeCallback', () => () => 1);
  // @ts-expect-error TS2322 throw the error instead: a returned one arrives as an empty object
  kestrel.registerFunction(id, 'fail', () => new Error('failed'));
  // @ts-expect-error TS2322 a bigint would arrive as undefined
  kestrel.registerFunction(id, 'bigNumber', async () => 10n ** 20n);
  // @ts-expect-error TS2345 a symbol would arrive as undefined
  greeter(Symbol('who'));
  // @ts-expect-error TS2345 a Date has methods and would arrive as an empty object: send getTime()
  greeter(new Date());
  // @ts-expect-error TS2345 a class instance with methods does not cross: send its data
  greeter(new Counter());
  // @ts-expect-error TS2554 openInspector needs the wait flag
  kestrel.openInspector(id);
  // @ts-expect-error TS2345 runtime ids are numbers
  kestrel.destroy(String(id));
  // @ts-expect-error TS2554 extractNow takes the archive and the target folder
  extractNow('/data/storage/el2/base/files/bundle.zip');
  // @ts-expect-error TS2339 the figures are the thirteen of HeapStatistics
  kestrel.getHeapStatistics().then((heap: HeapStatistics) => heap.usedHeap);
  // @ts-expect-error TS2554 triggerNativeCrash takes nothing
  triggerNativeCrash('now');
}
// #endregion refused
