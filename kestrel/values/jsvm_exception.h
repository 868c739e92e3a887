// Script thread, inside a handle scope: what a script threw. An exception left pending in
// a runtime's environment would fail the next, unrelated engine call there, so every
// place that may leave one takes it here. The host side has the same in napi_exception.h.
#ifndef KESTREL_VALUES_JSVM_EXCEPTION_H
#define KESTREL_VALUES_JSVM_EXCEPTION_H

#include <ark_runtime/jsvm.h>

#include <string>

// How a thrown value is described without running any of the script's code (no getter,
// no toString, no Proxy trap): set by the layer that keeps each runtime's built-ins,
// before any script runs. brief asks for an Error's message alone. Until one is set, a
// thrown string is its own text and anything else is described by its type only.
// Script thread.
using ThrownValueDescriber = std::string (*)(JSVM_Env env, JSVM_Value exception, bool brief);
void setThrownValueDescriber(ThrownValueDescriber describer);

// Takes the exception pending in env, if any; true when there was one. Its short text (a
// thrown string, or the message of a thrown Error) goes to description when given, as
// one log line carries it (common/log_text.h). Nothing is left pending.
bool takeScriptException(JSVM_Env env, std::string* description = nullptr);

// The long text of a thrown value, for the log: as console shows it (an Error's stack),
// as one log line carries it. Nothing is left pending.
std::string exceptionReport(JSVM_Env env, JSVM_Value exception);

// Takes the pending exception, if any, as a value; false when none was pending.
bool takeThrownValue(JSVM_Env env, JSVM_Value* exception);

// Takes the pending exception, if any, and returns its long text; a run that failed
// without one gives the empty string.
std::string takePendingException(JSVM_Env env);

#endif
