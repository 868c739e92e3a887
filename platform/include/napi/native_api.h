// Node-API as offered to native modules by the ArkTS runtime. On Linux the host is
// Node.js 18, whose Node-API header is the same interface.
#ifndef PLATFORM_NAPI_NATIVE_API_H
#define PLATFORM_NAPI_NATIVE_API_H

#include <node_api.h>

#endif
