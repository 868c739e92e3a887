// Reading a pending script exception as text, for the log.
#ifndef KESTREL_SERVICES_SCRIPT_EXCEPTION_H
#define KESTREL_SERVICES_SCRIPT_EXCEPTION_H

#include <ark_runtime/jsvm.h>

#include <string>

// Script thread, inside a handle scope. Text of an exception value: the stack of an
// Error that has a string stack, otherwise the value coerced to a string. Empty when
// neither can be read (the failed calls are logged).
std::string describeException(JSVM_Env env, JSVM_Value exception);

// Script thread, inside a handle scope. Takes the pending exception, if any, and
// returns its text; a run that failed without one gives the empty string.
std::string takePendingException(JSVM_Env env);

#endif
