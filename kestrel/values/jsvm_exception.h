// Script thread, inside a handle scope: what a script threw. An exception left pending in
// a runtime's environment would fail the next, unrelated engine call there, so every
// place that may leave one takes it here. The host side has the same in napi_exception.h.
#ifndef KESTREL_VALUES_JSVM_EXCEPTION_H
#define KESTREL_VALUES_JSVM_EXCEPTION_H

#include <ark_runtime/jsvm.h>

#include <string>

// Takes the exception pending in env, if any; true when there was one. Its short text (a
// thrown string, or the "message" of a thrown object when that reads as a string) goes
// to description when given. Nothing is left pending, even when reading the message
// throws again.
bool takeScriptException(JSVM_Env env, std::string* description = nullptr);

// The long text of a thrown value, for the log: the stack of an Error that has a string
// stack, otherwise the value coerced to a string. Empty when neither can be read (the
// failed calls are logged). Nothing is left pending.
std::string exceptionReport(JSVM_Env env, JSVM_Value exception);

// Takes the pending exception, if any, and returns its long text; a run that failed
// without one gives the empty string.
std::string takePendingException(JSVM_Env env);

#endif
