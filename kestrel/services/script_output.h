// What a runtime's scripts write with console, and the errors that no promise or throw
// carries to the app (an uncaught exception of runJavaScript, syntax errors included; an
// unhandled rejection; a throw from a timer or microtask callback). Without an output
// handler each goes to HiLog as one line that names the runtime; with one, the app's
// handler receives each as an entry, on the thread that created the runtime, in the
// order the script produced them, and HiLog gets the line only when the app asked for
// it too.
//
// Between the threads. The script thread appends entries to the runtime's
// OutputChannel and posts one drain task to the app's queue while none is waiting;
// the app's thread takes what has gathered and calls the handler. Neither waits for the
// other beyond a lock held to append or to take. What waits is bounded: past
// kMaxOutputEntries entries or kMaxOutputBytes bytes, entries are lost and the handler
// then receives one entry saying how many; one entry over kMaxEntryBytes arrives cut,
// with kCutMark. After destroy, or once the worker that created the runtime has ended,
// the handler is called no more.
#ifndef KESTREL_SERVICES_SCRIPT_OUTPUT_H
#define KESTREL_SERVICES_SCRIPT_OUTPUT_H

#include <ark_runtime/jsvm.h>
#include <hilog/log.h>
#include <napi/native_api.h>

#include <cstddef>
#include <memory>
#include <string>

#include "bridge/handles.h"

class ScriptGlobals;
enum class ConsoleMethod : uint8_t;

inline constexpr size_t kMaxOutputEntries = 1000;
inline constexpr size_t kMaxOutputBytes = size_t{1} << 20;
inline constexpr size_t kMaxEntryBytes = size_t{64} * 1024;

enum class ScriptErrorSource : uint8_t { RunJavaScript, UnhandledRejection, SetTimeout, SetInterval, QueueMicrotask };

// The runtime's channel to its app's handler; held by its ScriptGlobals while a handler
// is set. Defined in script_output.cpp.
class OutputChannel;

// Script thread: one console call's text, formatted.
void writeConsoleOutput(ScriptGlobals& globals, ConsoleMethod method, LogLevel level, const std::string& text);

// Script thread: an error no promise or throw carries to the app. where names it in the
// log line ("RunJavaScript page.js failed", "Unhandled promise rejection"); thrown is
// what was thrown, read without running any of its code.
void reportScriptError(ScriptGlobals& globals, ScriptErrorSource source, const std::string& where, JSVM_Value thrown);

// Script thread, as the runtime closes: the handler is let go.
void closeScriptOutput(ScriptGlobals& globals);

// "setOutputHandler(runtimeId, handler, alsoLog)": host thread.
napi_value SetOutputHandler(napi_env env, napi_callback_info info);

#endif
