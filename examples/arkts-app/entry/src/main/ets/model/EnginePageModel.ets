// The logic of the app's page (pages/Index.ets): the page keeps an EnginePageModel,
// shows the lines it reports, calls start() from aboutToAppear(), stop() from
// aboutToDisappear() and the other methods from buttons.
//
// The regions marked "#region <name>" are the examples of the user guide
// (docs/guide.md), which the tests compare with this file. The tests check the file
// with the platform's ArkTS checker against the declarations in types/, and run it
// against the built modules.

import kestrel, { HeapStatistics, ScriptFunction, ScriptObject, ScriptOutput, ScriptValue } from 'libkestrel.so';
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
  if (typeof value !== 'object' || value === null || Array.isArray(value) || value instanceof ArrayBuffer ||
    ArrayBuffer.isView(value)) {
    return undefined;
  }
  const fields: ScriptObject = value;
  const name = fields['name'];
  const languages = fields['languages'];
  if (typeof name !== 'string' || !Array.isArray(languages)) {
    return undefined;
  }
  const spoken: string[] = [];
  for (const language of languages) {
    if (typeof language === 'string') {
      spoken.push(language);
    }
  }
  const profile: Profile = { name: name, languages: spoken };
  return profile;
}
// #endregion checkValues

export class EnginePageModel {
  /** What the page shows, one line per event. */
  lines: string[] = [];
  /** Told of each new line, for the page to show it. */
  onLine: (line: string) => void = () => {};
  private runtimeId: number = 0;
  private profiles: Map<string, Profile> = new Map<string, Profile>();
  private greeter: ScriptFunction | undefined = undefined;
  private onDone: (summary: ScriptValue) => void = () => {};
  /** Each plugin's runtime and what it wrote, by the plugin's name. */
  private pluginRuntimes: Map<string, number> = new Map<string, number>();
  private pluginOutput: Map<string, string[]> = new Map<string, string[]>();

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

  // #region evaluate
  /** A button: loads a plugin, asks its handler for an answer, and shows a refusal too. */
  async askPlugin(): Promise<ScriptValue> {
    // The script's completion value, its last expression, is what evaluate resolves with.
    const handler: ScriptValue = await kestrel.evaluate(this.runtimeId, `
      (function handle(request) {
        if (typeof request !== 'string') {
          throw new TypeError('a request is a string');
        }
        return request.toUpperCase();
      })
    `, 'plugin.js');
    if (typeof handler !== 'function') {
      this.show('the plugin gave no handler');
      return undefined;
    }
    const answer: ScriptValue = await kestrel.call(handler, 'ping');
    this.show(`plugin answered ${String(answer)}`);
    try {
      await kestrel.call(handler, 42);
    } catch (e) {
      // The script's own error: its name, message, stack (and code, when it has one).
      const error = e as Error;
      this.show(`plugin refused: ${error.name}: ${error.message}`);
    }
    return answer;
  }
  // #endregion evaluate

  // #region outputHandler
  /** A plugin of the host: its runtime, what it wrote, and whether it failed. */
  startPlugin(name: string, source: string): Promise<ScriptValue> {
    const id = kestrel.create();
    const lines: string[] = [];
    this.pluginRuntimes.set(name, id);
    this.pluginOutput.set(name, lines);
    kestrel.setOutputHandler(id, (entry: ScriptOutput) => {
      if (entry.kind === 'error') {
        // Thrown where no promise waited: a timer, an unhandled rejection, ...
        const error: Error | undefined = entry.error;
        this.show(`${name} failed (${entry.source}): ${error !== undefined ? error.message : entry.text}`);
      } else if (entry.kind === 'console') {
        lines.push(`[${entry.level}] ${entry.text}`);
      } else {
        lines.push(entry.text); // how many lines the plugin lost, writing faster than the app read
      }
    });
    // The outcome, or the error the plugin's script ended with, comes through the promise.
    return kestrel.evaluate(id, source, `${name}.js`);
  }

  /** What a plugin wrote so far. */
  pluginLines(name: string): string[] {
    return this.pluginOutput.get(name) ?? [];
  }

  stopPlugin(name: string): void {
    const id = this.pluginRuntimes.get(name);
    if (id !== undefined) {
      kestrel.destroy(id);
      this.pluginRuntimes.delete(name);
    }
  }
  // #endregion outputHandler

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
    this.onLine(line);
    console.info(`[page] ${line}`);
  }
}
