/**
 * libkestrel (Node-API module "kestrel"): a second JavaScript engine for the app.
 *
 * ```ts
 * import kestrel from 'libkestrel.so';
 * ```
 *
 * Scripts run in runtimes (one engine environment each, all in one engine) on a
 * script thread of their own, beside the app's thread. Every function here returns
 * at once; the work it asks for runs later on the script thread, in call order.
 * Nothing is thrown for a failed request: failures are written to the log (tag
 * "JS_RUNTIME", lines that start with "[OrvoAppRuntime][<thread id>]"), and
 * getHeapStatistics, {@link evaluate} and {@link call} report back through their
 * promises.
 *
 * A runtime has no time limit, no way to stop a running script and no memory limit of
 * its own: a script that never returns holds every runtime for good, and one that
 * allocates without end reaches the engine's heap cap, which ends the app. Keep
 * scripts you do not trust out, give scripts small steps, and watch
 * {@link getHeapStatistics}.
 *
 * Each ArkTS thread that imports the module (the UI thread, a worker) has runtimes of
 * its own: a runtime id works on the thread that created it, whose app functions and
 * promises serve it, and a worker's runtimes are destroyed when it ends. A runtime
 * created in a TaskPool task belongs to the pool thread, not the task: it is destroyed
 * when the pool retires that thread, so create and destroy it within the task.
 *
 * Needs API 12 or later. The debugger endpoint ({@link openInspector}) needs the
 * permission ohos.permission.INTERNET in the app's module.json5.
 *
 * Values cross between the app and a script as copies: {@link AppValue} is what the
 * app can hand to a script, {@link ScriptValue} what a script hands to the app.
 */

/**
 * A typed array or a DataView. It crosses as a structured clone carries it: as the same
 * kind of view, at the same offset and length, on a new ArrayBuffer holding a copy of
 * its whole buffer (copied in one piece); views on one buffer in one value stay on one
 * buffer.
 */
export type ArrayView =
  | Int8Array
  | Uint8Array
  | Uint8ClampedArray
  | Int16Array
  | Uint16Array
  | Int32Array
  | Uint32Array
  | Float32Array
  | Float64Array
  | BigInt64Array
  | BigUint64Array
  | DataView;

/**
 * A value the app hands to a script: the result of a registered function, the value
 * an app promise settles with, an argument of a {@link ScriptFunction}. It arrives in
 * the script as a copy, as a structured clone (postMessage) copies:
 * - undefined, null, booleans, numbers and strings as themselves (strings travel as
 *   UTF-8: NUL characters stay, a lone surrogate becomes U+FFFD);
 * - an ArrayBuffer as a new ArrayBuffer with a copy of its bytes, and a typed array or
 *   DataView as an {@link ArrayView} of the same kind;
 * - an array element by element, holes kept;
 * - any other object as a plain object of its enumerable string-keyed properties,
 *   own and inherited (read through getters), each keeping whether it is writable,
 *   enumerable and configurable.
 * An object (array, buffer, view) met twice in one value arrives as one object met
 * twice, and a value that holds itself arrives holding itself.
 *
 * Functions, symbols and bigints arrive as undefined; a property whose getter throws
 * is left out (logged). A value crosses whole or not at all: one nested more than 512
 * levels deep, past 16,777,216 units (a value 1, an object or array 4, each distinct
 * object counted once) or past 1 GiB of buffer bytes fails with code
 * "VALUE_TOO_LARGE", a view on shared memory (a SharedArrayBuffer) with
 * "VALUE_NOT_CLONEABLE", and the receiver is told (a thrown error or a rejected promise in
 * the script). Maps, Sets, Dates and Errors have no properties worth sending and are
 * refused by {@link Crossable}.
 */
export type AppValue =
  | undefined
  | null
  | boolean
  | number
  | string
  | ArrayBuffer
  | ArrayView
  | AppValue[]
  | AppObject;

/** A plain object the app hands to a script: string keys, each an {@link AppValue}. */
export interface AppObject {
  [key: string]: AppValue;
}

/**
 * A value a script hands to the app: the arguments of a registered function, what
 * {@link evaluate} and {@link call} resolve with. It arrives in the app as a copy:
 * - undefined, null, booleans, numbers and strings as themselves;
 * - an ArrayBuffer as a new ArrayBuffer with a copy of its bytes, and a typed array or
 *   DataView as an {@link ArrayView} of the same kind;
 * - an array (anything that is `instanceof Array` in the script) element by element,
 *   holes kept;
 * - a function as a {@link ScriptFunction} the app can call;
 * - any other object as a plain object of its own string-keyed properties,
 *   enumerable or not (read through getters), all of them writable, enumerable and
 *   configurable in the copy.
 * Objects met twice stay one object, and cycles stay cycles, as in {@link AppValue}.
 *
 * Symbols and bigints arrive as undefined; a property whose getter throws is left
 * out. The limits of {@link AppValue} hold here too: an argument past them is not
 * sent, and the script's call throws. Scripts are code
 * the app does not control: check what arrived before using it.
 *
 * A ScriptValue can be passed on wherever an app value goes (an app function's result,
 * a script function's argument, another runtime's input): it crosses again as a copy,
 * and a {@link ScriptFunction} in it arrives in its own runtime as the same function.
 * Sent to another runtime, a ScriptFunction is refused with "VALUE_NOT_CLONEABLE": a
 * function lives in one runtime.
 */
export type ScriptValue =
  | undefined
  | null
  | boolean
  | number
  | string
  | ArrayBuffer
  | ArrayView
  | ScriptValue[]
  | ScriptObject
  | ScriptFunction;

/** A script object as the app receives it: a plain copy of its own properties. */
export interface ScriptObject {
  [key: string]: ScriptValue;
}

/**
 * A script function the app received. Calling it returns undefined at once: the call
 * is queued and runs later on the script thread, with the runtime's global object as
 * `this` and each argument copied as an {@link AppValue}. An argument that cannot be
 * copied whole (see {@link AppValue}) makes the call throw an Error with code
 * "VALUE_TOO_LARGE" or "VALUE_NOT_CLONEABLE", as postMessage throws a
 * DataCloneError, and nothing is queued. What the function returns
 * (a promise included) is dropped, and an exception it throws is only logged
 * ("JT:NAPICallback run failed in runtime <id>: ..."). To get its result, or its error, call it
 * through {@link call} instead.
 *
 * The same script function reaches the app as the same function object for as long
 * as the app keeps it. After its runtime was destroyed, calling it does nothing but
 * log "NAPICallback failed runtime is destroyed".
 */
export interface ScriptFunction {
  <A extends readonly (Object | null | undefined)[]>(...args: A & { [K in keyof A]: Crossable<A[K]> }): undefined;
}

/**
 * T itself when a value of type T crosses to a script whole; never (so a type error)
 * when some part of it would be lost on the way: a function, symbol or bigint, an
 * Error (throw it instead), or an object with methods (a Map, a class with methods).
 * Typed arrays and DataViews cross as themselves ({@link ArrayView}). Plain data types and interfaces of them cross, and so does every
 * {@link AppValue} and every {@link ScriptValue} (taken whole, so that their recursion is
 * not unfolded): a script's value passes on as it came.
 */
export type Crossable<T> = T extends void | AppValue | ScriptValue
  ? T
  : T extends Function | symbol | bigint
    ? never
    : T extends Error
      ? NotCrossable<'an Error does not cross: throw it'>
      : T extends readonly unknown[]
        ? { [K in keyof T]: Crossable<T[K]> }
        : T extends object
          ? [MethodNames<T>] extends [never]
            ? { [K in keyof T]: Crossable<T[K]> }
            : NotCrossable<'methods do not cross'>
          : never;

/**
 * What the compiler names where a value would not cross whole (a Date, a Map, a class
 * instance: objects with methods): the reason, as a type no such value has, so that the
 * error names the type that would not cross and why, in a line.
 */
export type NotCrossable<Why extends string> = Why;

/** The names of T's members that are functions: methods, which do not cross. */
export type MethodNames<T> = { [K in keyof T]-?: T[K] extends Function ? K : never }[keyof T];

/**
 * What a registered function may return: a value that crosses whole
 * ({@link Crossable}), a promise of one (the script then gets a promise that settles
 * with it), or nothing (the script gets undefined).
 */
export type AppResult<R> = unknown extends R
  ? R
  : [R] extends [void]
  ? R
  : R extends Promise<infer V>
    ? Promise<Crossable<V>>
    : Crossable<R>;

/**
 * An app function a script can call, registered with {@link registerFunction}. It
 * receives the script's arguments (never the script's `this`) and runs on the app's
 * thread while the script waits for it. P, its parameters: ScriptValue (a script may
 * pass anything: check it), or an interface or array of the script data the app
 * expects (a plugin API's records), which saves the cast ArkTS would need; the script's
 * object arrives as a copy, whatever its shape, so check what matters.
 * {@link AnyAppFunction} takes any of them, for a table of app functions of different
 * signatures.
 */
export type AppFunction<R = unknown, P extends readonly unknown[] = ScriptValue[]> = (...args: P) => R;

/**
 * Any app function, whatever its parameters and result: what a table of app functions
 * of different signatures holds (`Map<string, AnyAppFunction>`), each registered as it
 * is; what they return is checked when a script calls them.
 */
export type AnyAppFunction = AppFunction<unknown, never[]>;

/**
 * unknown when every parameter in P can take what a script sends ({@link AppFunction});
 * otherwise the message the compiler shows.
 */
export type AppParameters<P extends readonly unknown[]> = P extends { [K in keyof P]: AppParameter<P[K]> }
  ? unknown
  : 'take ScriptValue, or an interface of script data';

/** T when a parameter of type T can take a script's value as documented at {@link AppFunction}. */
export type AppParameter<T> = ScriptValue extends T
  ? T
  : T extends readonly unknown[]
    ? T
    : T extends Function
      ? never
      : T extends object
        ? [MethodNames<T>] extends [never]
          ? T
          : never
        : never;

/**
 * Creates a runtime, an engine environment of its own, and returns its id: 1, 2, 3,
 * ... in creation order, never reused.
 *
 * The first call starts the script thread and waits until it runs; later calls do
 * not wait. The runtime itself is made on the script thread after create has
 * returned, but every function called with the id afterwards finds it, since the
 * script thread runs requests in call order. A runtime lives until
 * {@link destroy}.
 *
 * The process holds at most 2048 runtimes at once, whichever threads created them; a
 * runtime counts until its destruction has run on the script thread. Beyond that,
 * create returns 0 (an id never handed out) and logs "NT:Create refused: ...".
 *
 * @returns the new runtime's id, or 0 when it was refused.
 */
export const create: () => number;

/**
 * Destroys a runtime. On the script thread, in order: the functions registered in it
 * are released; the script functions it handed to the app stop working; script
 * promises still waiting on app promises are rejected with an Error whose code is
 * "RUNTIME_DESTROYED" ("Runtime destroyed before bridged Promise settled"); the
 * environment is closed. Should one of its script functions be running at that
 * moment, the runtime is closed as soon as that call returns.
 *
 * An id that names no runtime (never created, or destroyed already) only logs
 * "get runtime failed: <id>" and "JT:Destroy get runtime failed".
 *
 * @param runtimeId the id that {@link create} returned. Anything else (not a
 *   number, a fraction, a number no create returned) names no runtime and is logged
 *   ("NT:Destroy runtime id ...").
 */
export const destroy: (runtimeId: number) => void;

/**
 * Runs JavaScript source in a runtime. Scripts of one runtime share its global
 * object: what one defines, later ones see.
 *
 * Nothing comes back: the script's completion value is dropped, and a syntax error
 * or an uncaught exception goes to the runtime's {@link setOutputHandler} handler, or
 * without one is logged once, at level error, with the error's name, message and
 * stack ("JT:RunJavaScript <scriptName> failed in runtime <id>: ..."); a script with a
 * syntax error does not run. A script hands results to the app by calling functions
 * registered with {@link registerFunction}, or through {@link evaluate}.
 *
 * @param runtimeId the id that {@link create} returned. Anything else drops the
 *   script: "NT:RunJavaScript runtime id is not a number" or
 *   "NT:RunJavaScript runtime id <n> was never handed out".
 * @param source the script's source text.
 * @param scriptName the name stack traces and the debugger show for the script; when
 *   left out, "noname_<n>.js" with n counting up from 1 across all runtimes.
 */
export const runJavaScript: (runtimeId: number, source: string, scriptName?: string) => void;

/**
 * Makes an app function callable from the runtime's scripts as the global function
 * `name` (not writable, not enumerable; configurable, so that registering the name
 * again can replace it). Registering a name again replaces the function; a script
 * that kept the old function object then gets an
 * Error with code "CALLBACK_INVALID" ("callback has been replaced or destroyed")
 * from calling it.
 *
 * A script's call waits for the app function on the app's thread, at most 3
 * seconds; meanwhile the script thread runs nothing else. Then, in the script:
 * - a returned value is the call's result, copied as an {@link AppValue};
 * - a returned promise gives the script a promise at once, which settles with the
 *   app promise: with its value, or rejected with an Error carrying the rejection
 *   Error's string `code` ("ERROR" when it has none) and `message`;
 * - a thrown Error is thrown in the script with the thrown value's string `code`
 *   ("GENERAL_ERROR" when it has none) and its string `message` ("Unknown error"
 *   when it has none);
 * - after 3 seconds without an answer the call throws an Error with code
 *   "CALL_TIMEOUT" and the app function's later result is dropped
 *   ("SendSyncTask: timeout");
 * - arguments or a result that cannot cross whole (see {@link AppValue}) throw
 *   "VALUE_TOO_LARGE", or "VALUE_NOT_CLONEABLE" for a view on shared memory (for
 *   arguments, the app function is not called).
 *
 * Work the app function asks of the script thread (runJavaScript, calling a
 * {@link ScriptFunction}) runs after the script's call has returned.
 *
 * @param runtimeId the id that {@link create} returned; anything else registers
 *   nothing ("NT:RegisterFunction runtime id ...").
 * @param name the global name scripts call the function by; a name with a NUL
 *   character registers nothing ("NT:RegisterFunction function name contains NUL,
 *   nothing registered").
 * @param fn the app function; it is kept alive until replaced or until the runtime is
 *   destroyed.
 */
export const registerFunction: <R, P extends readonly unknown[] = ScriptValue[]>(
  runtimeId: number,
  name: string,
  fn: AppFunction<R & AppResult<R>, P> & AppParameters<P>
) => void;

/**
 * Opens the runtime's debugger endpoint: the Chrome DevTools protocol on
 * 127.0.0.1:9225 (on a device, forward it with `hdc fport tcp:9225 tcp:9225`, then
 * add 127.0.0.1:9225 under chrome://inspect, Configure).
 *
 * @param runtimeId the id that {@link create} returned.
 * @param wait true: the script thread waits until a debugger has attached and lets it
 *   go on (Runtime.runIfWaitingForDebugger), and the next script stops on its first
 *   line. Meanwhile every runtime's script-thread work waits; the app's thread does
 *   not. {@link closeInspector} or {@link destroy} of the runtime ends the wait.
 */
export const openInspector: (runtimeId: number, wait: boolean) => void;

/**
 * Closes the runtime's debugger endpoint; an attached debugger is disconnected. A
 * wait for a debugger ends, and a script the debugger had paused runs on to its end.
 *
 * @param runtimeId the id that {@link create} returned.
 */
export const closeInspector: (runtimeId: number) => void;

/**
 * The engine's memory figures. They describe the one engine all runtimes share, not
 * a single runtime. Sizes are in bytes.
 */
export interface HeapStatistics {
  /** Bytes the engine's heap has committed. */
  totalHeapSize: number;
  /** Of totalHeapSize, the bytes reserved for compiled code. */
  totalHeapSizeExecutable: number;
  /** Bytes of the heap backed by physical memory. */
  totalPhysicalSize: number;
  /** Bytes the heap can still grow by before it reaches heapSizeLimit. */
  totalAvailableSize: number;
  /** Bytes taken by objects on the heap, live ones and garbage not yet collected. */
  usedHeapSize: number;
  /** The most bytes the heap may take. */
  heapSizeLimit: number;
  /** Bytes the engine has allocated outside its heap for its own use. */
  mallocedMemory: number;
  /** Bytes outside the heap that heap objects hold, such as ArrayBuffer contents. */
  externalMemory: number;
  /** The highest mallocedMemory so far. */
  peakMallocedMemory: number;
  /** Script contexts alive: one per runtime and a few of the engine's own. */
  numberOfNativeContexts: number;
  /** Contexts whose runtime was closed but which are not collected yet; a count that keeps growing points to a leak. */
  numberOfDetachedContexts: number;
  /** Bytes reserved for global handles: references native code holds, such as those keeping script functions the app holds alive. */
  totalGlobalHandlesSize: number;
  /** Of totalGlobalHandlesSize, the bytes in use. */
  usedGlobalHandlesSize: number;
}

/**
 * Reads the engine's memory figures on the script thread.
 *
 * @returns a promise that resolves with the thirteen figures, or rejects with
 *   undefined when no runtime exists: before the first {@link create}, and after the
 *   last runtime was destroyed (the engine is shut down with the last runtime and
 *   started again by the next create).
 */
export const getHeapStatistics: () => Promise<HeapStatistics>;

/**
 * Runs JavaScript source in a runtime as {@link runJavaScript} does (the same order
 * with the other requests, the same global object, the same naming) and returns a
 * promise of the script's outcome:
 * - it resolves with the script's completion value (the value of its last
 *   statement), copied as a {@link ScriptValue}; when that value is a promise, with
 *   what the promise resolves with, once it does. It stays pending only while the
 *   script's promise is;
 * - it rejects, for a syntax error or an uncaught exception (or a rejected promise),
 *   with an Error that carries the script error's `name`, `message`, `stack` and,
 *   when it has a string one, its `code`, each whole, as strings cross; with the
 *   thrown value itself, copied, when that is not an Error. Nothing of it is logged
 *   at level error: the promise tells the app;
 * - with an Error of code "VALUE_TOO_LARGE" or "VALUE_NOT_CLONEABLE" when the value
 *   (or the error's fields) cannot cross whole; a thenable that is not a promise (an
 *   object whose `then` is a function) is refused with "VALUE_NOT_CLONEABLE", since
 *   the app's promise would call its `then`;
 * - with "RUNTIME_DESTROYED" when the runtime is destroyed (or its thread ends)
 *   before the outcome is known, also while the script still runs: what it ends
 *   with after the destroy is not handed on;
 * - at once, with "RUNTIME_NOT_FOUND" for an id that names no runtime of this
 *   thread, or "INVALID_ARGUMENT" for a source (or a script name) that is not a
 *   string.
 *
 * @param runtimeId the id that {@link create} returned.
 * @param source the script's source text.
 * @param scriptName as for {@link runJavaScript}.
 */
export const evaluate: (runtimeId: number, source: string, scriptName?: string) => Promise<ScriptValue>;

/**
 * Calls a {@link ScriptFunction} the app received and returns a promise of what it
 * returns, settled as {@link evaluate}'s is (a returned promise is waited for; a
 * thrown error rejects). The arguments are read, and refused, as a plain call of the
 * function reads them: one that cannot cross rejects the promise with its code and
 * "argument <n>: ...", and nothing is called.
 *
 * Rejects at once with "INVALID_ARGUMENT" when fn is not a script function the app
 * received, and with "RUNTIME_DESTROYED" when its runtime is gone.
 *
 * @param fn the script function.
 * @param args its arguments, each copied as an {@link AppValue} (a {@link ScriptValue}
 *   passes on too).
 */
export const call: <A extends readonly (Object | null | undefined)[]>(
  fn: ScriptFunction,
  ...args: A & { [K in keyof A]: Crossable<A[K]> }
) => Promise<ScriptValue>;

/**
 * One entry of a runtime's output, as {@link setOutputHandler}'s handler receives it:
 * a console call, an error nobody caught, or the news that entries were lost.
 */
export interface ScriptOutput {
  /** The runtime the entry came from. */
  runtimeId: number;
  kind: 'console' | 'error' | 'lost';
  /** console: the method called. */
  level?: 'log' | 'info' | 'debug' | 'warn' | 'error' | 'trace';
  /**
   * error: where it was thrown: an uncaught exception of {@link runJavaScript} (syntax
   * errors included), an unhandled rejection (seen from API 18), a timer or
   * queueMicrotask callback.
   */
  source?: 'runJavaScript' | 'unhandledRejection' | 'setTimeout' | 'setInterval' | 'queueMicrotask';
  /**
   * console: the formatted arguments; error: the thrown value as console would show it
   * (an Error's stack); lost: a sentence saying how many.
   */
  text: string;
  /**
   * error, when the script threw an Error: its name, message, stack and code where the
   * script's Error had them as data ("[Getter]" for an accessor). Any other thrown value
   * is not copied: read text.
   */
  error?: Error;
  /** lost: how many entries were lost just before this one. */
  lost?: number;
  /** true when the entry was cut to its bound (64 KiB); each cut text ends with " …[line cut]". */
  cut?: boolean;
}

/**
 * Hands the app what a runtime's scripts write with console, and the errors that no
 * promise or throw carries to the app, instead of the log. The handler runs on the
 * thread that created the runtime, one entry a call, in the order the script produced
 * them; the script never waits for it. At most 1,000 entries (1 MiB) wait for the app:
 * beyond, entries are lost and the handler then receives one entry of kind "lost"
 * saying how many. After {@link destroy}, or the end of the worker that created the
 * runtime, the handler is called no more.
 *
 * @param runtimeId the id that {@link create} returned on this thread.
 * @param handler receives each entry; null gives the output back to the log.
 * @param alsoLog true: the log gets every line as well.
 * @returns true when it was set; false for an id that names no runtime of this thread,
 *   or a handler that is not a function (logged).
 */
export const setOutputHandler: (
  runtimeId: number,
  handler: ((entry: ScriptOutput) => void) | null,
  alsoLog?: boolean
) => boolean;
