// The text a console call writes: its arguments as a developer expects them (strings as
// they are, other values in a short form after Node's util.inspect), read without
// running any of the script's code. An accessor shows as [Getter], a Proxy as [Proxy],
// a container seen higher up as [Circular]; arrays show their first 100 items, objects
// their first 50 properties, nesting 2 levels; the line stops at kMaxConsoleLine bytes
// and then ends with kCutMark. Script thread only.
#ifndef KESTREL_SERVICES_CONSOLE_FORMAT_H
#define KESTREL_SERVICES_CONSOLE_FORMAT_H

#include <ark_runtime/jsvm.h>

#include <cstddef>
#include <string>
#include <vector>

class ScriptGlobals;

inline constexpr size_t kMaxConsoleLine = 4000;
inline constexpr const char* kCutMark = " …[line cut]";

// Formats the arguments of one call; a first argument that is a string may hold format
// specifiers (%s %d %i %f %o %O %c %%) that take the arguments after it.
std::string formatConsoleArguments(ScriptGlobals& globals, const JSVM_Value* arguments, size_t count);

// What a script threw, or rejected a promise with, read as console reads values. For an
// Error, its name, message, stack and code where each is found as data (a string; a code
// may be a number), or "[Getter]" where it is an accessor; the stack only where reading
// it runs no script code (console_format.cpp, error()). text: the value as console.log
// shows it (an Error: its stack, or "name: message").
struct ThrownValue {
    bool isError = false;
    std::string name, message, stack, code;
    bool hasName = false, hasMessage = false, hasStack = false, hasCode = false;
    std::string text;
};
ThrownValue describeThrown(ScriptGlobals& globals, JSVM_Value value);

// The stack of the script's call that is running now, one "    at ..." line each, or
// the empty string when it cannot be read without running script code.
std::string currentScriptStack(ScriptGlobals& globals);

#endif
