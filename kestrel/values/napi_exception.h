// Host thread: what an app's code threw while the bridge read one of its values. A
// getter, a Proxy trap or a toString that throws leaves the exception pending in the
// host environment, where it would fail the next, unrelated Node-API call (and reach
// the app from there); the bridge takes it at once instead.
#ifndef KESTREL_VALUES_NAPI_EXCEPTION_H
#define KESTREL_VALUES_NAPI_EXCEPTION_H

#include <napi/native_api.h>

#include <string>

// Takes the exception pending in env, if any; true when there was one. Its text (a
// thrown string, or the "message" of a thrown object when that reads as a string) goes
// to description when given. Nothing is left pending, even when reading the message
// throws again.
bool takeHostException(napi_env env, std::string* description = nullptr);

// A short text for a thrown value, read without leaving anything pending.
std::string describeHostException(napi_env env, napi_value exception);

#endif
