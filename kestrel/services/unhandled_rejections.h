// Promise rejections that no script handles, reported in the log with their stack, as
// an uncaught exception of runJavaScript is. The platform's hook for them
// (OH_JSVM_SetHandlerForPromiseReject) exists from API 18: it is looked up at run
// time, so that the module still loads on API 12, where such rejections go unreported.
#ifndef KESTREL_SERVICES_UNHANDLED_REJECTIONS_H
#define KESTREL_SERVICES_UNHANDLED_REJECTIONS_H

#include <ark_runtime/jsvm.h>

// Script thread, for each new VM (the script thread's VM-created hook).
void watchUnhandledRejections(JSVM_VM vm);

#endif
