// JSVM-API operations of API levels above the one this module is built for (12), found
// at run time so that the module still loads where the platform lacks them. Each is
// spelled as the platform declares it; a null pointer means the platform has none.
#ifndef KESTREL_BRIDGE_LATER_OPERATIONS_H
#define KESTREL_BRIDGE_LATER_OPERATIONS_H

#include <ark_runtime/jsvm.h>

// OH_JSVM_IsProxy, API 18.
using IsProxyOperation = JSVM_Status (*)(JSVM_Env env, JSVM_Value value, bool* isProxy);
IsProxyOperation isProxyOperation();

// The operation named name in the library that provides JSVM-API to this module (found
// by one of its functions, so it need not be in the process's global scope), or null.
void* findLaterOperation(const char* name);

#endif
