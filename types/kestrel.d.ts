// Node-API module "kestrel" (libkestrel.so): a second JavaScript engine on a script
// thread of its own. Every function returns at once; the work runs later on the script
// thread, in call order. Failures are written to the log (tag "JS_RUNTIME") and never
// thrown.

/** Values that cross between the app and a script. Functions cross from scripts only. */
export type CrossValue =
  | undefined
  | null
  | boolean
  | number
  | string
  | ArrayBuffer
  | CrossValue[]
  | { [key: string]: CrossValue }
  | ((...args: CrossValue[]) => void);

/** Creates a runtime (an engine environment of its own) and returns its id: 1, 2, ... never reused. */
export const create: () => number;

/**
 * Destroys a runtime: its registered functions are released, functions it handed to the
 * app stop working, and script promises still waiting on the app are rejected with code
 * "RUNTIME_DESTROYED".
 */
export const destroy: (runtimeId: number) => void;

/**
 * Runs source in a runtime under scriptName (shown in stack traces and the debugger), or
 * under "noname_<n>.js" when no name is given. Results reach the app only through
 * registered functions; a script that throws is logged with its stack.
 */
export const runJavaScript: (runtimeId: number, source: string, scriptName?: string) => void;

/**
 * Makes fn a global function named name in the runtime's scripts. Scripts call it
 * synchronously (waiting at most 3 seconds, then getting undefined); a thrown error
 * reaches the script with its "code" (or "GENERAL_ERROR") and message; a returned
 * promise becomes a script promise. Registering a name again replaces the function.
 */
export const registerFunction: (runtimeId: number, name: string, fn: (...args: CrossValue[]) => unknown) => void;

/**
 * Opens the runtime's debugger endpoint (Chrome DevTools protocol) on 127.0.0.1:9225.
 * With wait, script-thread work pauses until a debugger sends
 * Runtime.runIfWaitingForDebugger, and the next script stops on its first line.
 */
export const openInspector: (runtimeId: number, wait: boolean) => void;

/** Closes the runtime's debugger endpoint. */
export const closeInspector: (runtimeId: number) => void;

export interface HeapStatistics {
  totalHeapSize: number;
  totalHeapSizeExecutable: number;
  totalPhysicalSize: number;
  totalAvailableSize: number;
  usedHeapSize: number;
  heapSizeLimit: number;
  mallocedMemory: number;
  externalMemory: number;
  peakMallocedMemory: number;
  numberOfNativeContexts: number;
  numberOfDetachedContexts: number;
  totalGlobalHandlesSize: number;
  usedGlobalHandlesSize: number;
}

/**
 * The engine's memory figures, for all runtimes together. Rejects with undefined when
 * no runtime exists; never settles when no runtime was ever created.
 */
export const getHeapStatistics: () => Promise<HeapStatistics>;
