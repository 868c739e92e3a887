// The inspector operations until the DevTools endpoint lands in inspector/.
#include "jsvm_internal.h"

JSVM_Status OH_JSVM_OpenInspector(JSVM_Env env, const char* host, uint16_t port) {
    (void)env;
    (void)host;
    (void)port;
    return JSVM_GENERIC_FAILURE;
}

JSVM_Status OH_JSVM_CloseInspector(JSVM_Env env) {
    (void)env;
    return JSVM_GENERIC_FAILURE;
}

JSVM_Status OH_JSVM_WaitForDebugger(JSVM_Env env, bool breakNextLine) {
    (void)env;
    (void)breakNextLine;
    return JSVM_GENERIC_FAILURE;
}
