// The logic of an ArkTS page that uses the three native modules. In an app it sits
// beside the page (entry/src/main/ets/pages/): the page keeps an EnginePageModel,
// shows its `lines`, calls start() from aboutToAppear(), stop() from
// aboutToDisappear() and the other methods from buttons.
//
// The regions marked "#region <name>" are the examples of the user guide
// (docs/guide.md), which the tests compare with this file; the TypeScript compiler
// checks the whole file against the declarations in types/.

import kestrel, { HeapStatistics, ScriptFunction, ScriptObject, ScriptValue } from 'libkestrel.so';
import { extractNow } from 'libextractnow.so';
import { triggerNativeCrash } from 'liborvo_modules__orvo_crash_lib.so';

// #region valueTypes
interface DeviceInfo {
  model: string;
  cores: number;
}

interface Profile {
  name: string;
  languages: string[];
}
// #endregion valueTypes

// #region appError
/** An app error that a script sees with its code: `e.code === 'NOT_FOUND'`. */
class AppError extends Error {
  code: string;

  constructor(code: string, message: string) {
    super(message);
    this.code = code;
  }
}
// #endregion appError

// #region checkValues
/** The profile a script sent, when it is one: { name: string, languages: string[] }. */
function profileFrom(value: ScriptValue): Profile | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value) || value instanceof ArrayBuffer) {
    return undefined;
  }
  const fields: ScriptObject = value;
  const name = fields['name'];
  const languages = fields['languages'];
  if (typeof name !== 'string' || !Array.isArray(languages)) {
    return undefined;
  }
  const profile: Profile = {
    name: name,
    languages: languages.filter((language: ScriptValue): language is string => typeof language === 'string'),
  };
  return profile;
}
// #endregion checkValues

export class EnginePageModel {
  /** What the page shows, one line per event. */
  lines: string[] = [];
  private runtimeId: number = 0;
  private profiles: Map<string, Profile> = new Map<string, Profile>();
  private greeter: ScriptFunction | undefined = undefined;
  private onDone: (summary: ScriptValue) => void = () => {};

  // #region create
  /** Called from the page's aboutToAppear(). */
  start(): void {
    this.runtimeId = kestrel.create();
    this.show(`created runtime ${this.runtimeId}`);
    this.registerAppFunctions();
  }
  // #endregion create

  // #region registerFunction
  private registerAppFunctions(): void {
    const id = this.runtimeId;
    // A script may pass anything: take ScriptValue and look at what arrived.
    kestrel.registerFunction(id, 'log', (...parts: ScriptValue[]) => {
      this.show(parts.map((part: ScriptValue) => String(part)).join(' '));
    });
    // The script waits for the answer, at most 3 seconds.
    kestrel.registerFunction(id, 'deviceInfo', (): DeviceInfo => {
      const info: DeviceInfo = { model: 'demo board', cores: 4 };
      return info;
    });
    // A thrown error reaches the script with its code and message.
    kestrel.registerFunction(id, 'readSetting', (key: ScriptValue): string => {
      if (key !== 'theme') {
        throw new AppError('NO_SETTING', `no setting ${String(key)}`);
      }
      return 'dark';
    });
    kestrel.registerFunction(id, 'saveProfile', (value: ScriptValue): boolean => {
      const profile = profileFrom(value);
      if (profile === undefined) {
        return false;
      }
      this.profiles.set(profile.name.toLowerCase(), profile);
      return true;
    });
    this.registerAsyncFunctions();
    this.registerGreeting();
    kestrel.registerFunction(id, 'done', (summary: ScriptValue) => {
      this.onDone(summary);
    });
  }
  // #endregion registerFunction

  // #region promises
  private registerAsyncFunctions(): void {
    // The script gets a promise at once; it settles when the app's promise does.
    kestrel.registerFunction(this.runtimeId, 'fetchProfile', (name: ScriptValue): Promise<Profile> => {
      return new Promise<Profile>((resolve, reject) => {
        setTimeout(() => {
          const profile = typeof name === 'string' ? this.profiles.get(name) : undefined;
          if (profile !== undefined) {
            resolve(profile);
          } else {
            reject(new AppError('NOT_FOUND', `no profile ${String(name)}`));
          }
        }, 20);
      });
    });
    // A promise of nothing: the script's await ends when the app's promise does.
    kestrel.registerFunction(this.runtimeId, 'pause', async (ms: ScriptValue): Promise<void> => {
      await new Promise<void>((resolve) => setTimeout(resolve, typeof ms === 'number' ? ms : 0));
    });
  }
  // #endregion promises

  // #region scriptFunction
  private registerGreeting(): void {
    // The script hands over a function; the app keeps it and calls it later.
    kestrel.registerFunction(this.runtimeId, 'onGreeting', (greet: ScriptValue) => {
      if (typeof greet === 'function') {
        this.greeter = greet;
      }
    });
  }

  /** A button: runs the script's function on the script thread, returns at once. */
  greet(who: string): void {
    if (this.greeter !== undefined) {
      this.greeter(who, this.lines.length);
    }
  }
  // #endregion scriptFunction

  // #region runJavaScript
  /** A button: runs the page's script; resolves with what the script passes to done(). */
  runScript(): Promise<ScriptValue> {
    const finished = new Promise<ScriptValue>((resolve) => {
      this.onDone = resolve;
    });
    kestrel.runJavaScript(this.runtimeId, `
      const info = deviceInfo();
      log('running on', info.model, 'with', info.cores, 'cores');
      log('theme:', readSetting('theme'));
      try {
        readSetting('volume');
      } catch (e) {
        log('refused:', e.code, e.message);
      }
      saveProfile({ name: 'Ada', languages: ['en', 'fr'] });
      onGreeting((who, count) => log('hello', who, 'after', count, 'lines'));

      (async () => {
        await pause(10);
        const profile = await fetchProfile('ada');
        log(profile.name, 'speaks', profile.languages.join(' and '));
        try {
          await fetchProfile('nobody');
        } catch (e) {
          log('rejected:', e.code, e.message);
        }
        done({ languages: profile.languages.length });
      })();
    `, 'page-script.js');
    return finished;
  }
  // #endregion runJavaScript

  // #region getHeapStatistics
  /** A button: shows how much memory the script engine uses. */
  async showHeap(): Promise<void> {
    try {
      const heap: HeapStatistics = await kestrel.getHeapStatistics();
      const usedKiB = Math.round(heap.usedHeapSize / 1024);
      const totalKiB = Math.round(heap.totalHeapSize / 1024);
      this.show(`engine heap: ${usedKiB} KiB used of ${totalKiB} KiB, ${heap.numberOfNativeContexts} contexts`);
    } catch (reason) {
      // Rejected with undefined: no runtime exists, so neither does the engine.
      this.show('engine not running');
    }
  }
  // #endregion getHeapStatistics

  // #region inspector
  /** A debug-build button: the next script waits for a debugger on 127.0.0.1:9225. */
  debugNextScript(): void {
    kestrel.openInspector(this.runtimeId, true);
  }

  stopDebugging(): void {
    kestrel.closeInspector(this.runtimeId);
  }
  // #endregion inspector

  // #region destroy
  /** Called from the page's aboutToDisappear(). */
  stop(): void {
    kestrel.destroy(this.runtimeId);
    // Calling it now would only log "NAPICallback failed runtime is destroyed".
    this.greeter = undefined;
    this.show(`destroyed runtime ${this.runtimeId}`);
  }
  // #endregion destroy

  // #region extractNow
  /** Unpacks a zip archive, for example one downloaded into the app's files folder. */
  unpack(zipPath: string, targetDir: string): boolean {
    // Blocks this thread until done: large archives belong in a TaskPool task.
    const ok = extractNow(zipPath, targetDir);
    this.show(ok ? `unpacked into ${targetDir}` : `could not unpack ${zipPath}`);
    return ok;
  }
  // #endregion extractNow

  // #region triggerNativeCrash
  /** A test-build button: ends the app with a native crash for the crash reporter. */
  crashForTesting(): never {
    this.show('crashing on purpose');
    triggerNativeCrash();
  }
  // #endregion triggerNativeCrash

  private show(line: string): void {
    this.lines.push(line);
    console.info(`[page] ${line}`);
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
