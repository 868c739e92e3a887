// Wrapping: a native instance carried by an object, found again from that object.
#include "jsvm_internal.h"

using namespace jsvm;

namespace jsvm {

namespace {

// The key under which an object carries its wrap record; private symbols are invisible to
// script (no property enumeration, Proxy trap or Reflect call reaches them).
v8::Local<v8::Private> WrapKey(VM* vm) {
    v8::Isolate* isolate = vm->isolate;
    if (vm->wrapKey.IsEmpty()) {
        vm->wrapKey.Reset(isolate, v8::Private::ForApi(isolate, v8::String::NewFromUtf8Literal(isolate, "jsvm::wrap")));
    }
    return vm->wrapKey.Get(isolate);
}

// Runs the finalizer once (the record leaves its env), then frees the record unless the
// object was collected and its second pass is still to come: that pass frees it.
void FinalizeWrap(Wrap* wrap, bool secondPass) {
    if (Env* env = wrap->env) {
        env->wraps.erase(wrap);
        wrap->env = nullptr;
        if (wrap->finalizeCb != nullptr) {
            wrap->finalizeCb(reinterpret_cast<JSVM_Env>(env), wrap->nativeObject, wrap->finalizeHint);
        }
    }
    if (wrap->collected && !secondPass) {
        return;
    }
    wrap->object.Reset();
    delete wrap;
}

// Second pass: V8 may be called again, so the finalizer runs here. A record whose env
// went in between was finalized by the env already and is only freed.
void OnWrappedCollectedSecondPass(const v8::WeakCallbackInfo<Wrap>& info) {
    FinalizeWrap(info.GetParameter(), true);
}

// First pass: only the handle may be touched.
void OnWrappedCollected(const v8::WeakCallbackInfo<Wrap>& info) {
    Wrap* wrap = info.GetParameter();
    wrap->object.Reset();
    wrap->collected = true;
    info.SetSecondPassCallback(OnWrappedCollectedSecondPass);
}

// The live record of obj's wrap made by env, or null. The address an object carries is
// trusted only when env still holds that record for that very object.
Wrap* FindWrap(Env* env, v8::Local<v8::Context> context, v8::Local<v8::Object> obj) {
    v8::Local<v8::Value> carried;
    if (!obj->GetPrivate(context, WrapKey(env->vm)).ToLocal(&carried) || !carried->IsExternal()) {
        return nullptr;
    }
    auto* wrap = static_cast<Wrap*>(carried.As<v8::External>()->Value());
    if (env->wraps.count(wrap) == 0 || wrap->collected || wrap->object != obj) {
        return nullptr;
    }
    return wrap;
}

}  // namespace

void ReleaseWraps(Env* env) {
    while (!env->wraps.empty()) {
        FinalizeWrap(*env->wraps.begin(), false);
    }
}

}  // namespace jsvm

JSVM_Status OH_JSVM_Wrap(JSVM_Env jsvmEnv, JSVM_Value jsObject, void* nativeObject, JSVM_Finalize finalizeCb,
                         void* finalizeHint, JSVM_Ref* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(jsObject);
    v8::Local<v8::Value> value = ToV8(jsObject);
    JSVM_RETURN_IF_FALSE(value->IsObject(), JSVM_INVALID_ARG);
    v8::Local<v8::Object> obj = value.As<v8::Object>();
    v8::Local<v8::Private> key = WrapKey(env_->vm);
    // One native instance per object: an object already wrapped is refused.
    v8::Maybe<bool> wrapped = obj->HasPrivate(context, key);
    JSVM_RETURN_IF_FALSE(wrapped.IsJust(), JSVM_GENERIC_FAILURE);
    JSVM_RETURN_IF_FALSE(!wrapped.FromJust(), JSVM_INVALID_ARG);

    auto* wrap = new Wrap();
    wrap->env = env_;
    wrap->nativeObject = nativeObject;
    wrap->finalizeCb = finalizeCb;
    wrap->finalizeHint = finalizeHint;
    v8::Maybe<bool> set = obj->SetPrivate(context, key, v8::External::New(isolate, wrap));
    if (set.IsNothing() || !set.FromJust()) {
        delete wrap;
        return JSVM_GENERIC_FAILURE;
    }
    wrap->object.Reset(isolate, obj);
    wrap->object.SetWeak(wrap, OnWrappedCollected, v8::WeakCallbackType::kParameter);
    env_->wraps.insert(wrap);
    // The reference handed back is weak: it does not keep the object alive.
    if (result != nullptr) {
        JSVM_Status status = OH_JSVM_CreateReference(jsvmEnv, jsObject, 0, result);
        if (status != JSVM_OK) {
            obj->DeletePrivate(context, key).FromMaybe(false);
            env_->wraps.erase(wrap);
            wrap->object.Reset();
            delete wrap;
            return status;
        }
    }
    return JSVM_OK;
}

JSVM_Status OH_JSVM_Unwrap(JSVM_Env jsvmEnv, JSVM_Value jsObject, void** result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(jsObject);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> value = ToV8(jsObject);
    JSVM_RETURN_IF_FALSE(value->IsObject(), JSVM_INVALID_ARG);
    Wrap* wrap = FindWrap(env_, context, value.As<v8::Object>());
    JSVM_RETURN_IF_FALSE(wrap != nullptr, JSVM_INVALID_ARG);
    *result = wrap->nativeObject;
    return JSVM_OK;
}

// The object lets go of its native instance; the finalizer will not run.
JSVM_Status OH_JSVM_RemoveWrap(JSVM_Env jsvmEnv, JSVM_Value jsObject, void** result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(jsObject);
    v8::Local<v8::Value> value = ToV8(jsObject);
    JSVM_RETURN_IF_FALSE(value->IsObject(), JSVM_INVALID_ARG);
    v8::Local<v8::Object> obj = value.As<v8::Object>();
    Wrap* wrap = FindWrap(env_, context, obj);
    JSVM_RETURN_IF_FALSE(wrap != nullptr, JSVM_INVALID_ARG);
    v8::Maybe<bool> removed = obj->DeletePrivate(context, WrapKey(env_->vm));
    JSVM_RETURN_IF_FALSE(removed.IsJust() && removed.FromJust(), JSVM_GENERIC_FAILURE);
    if (result != nullptr) {
        *result = wrap->nativeObject;
    }
    env_->wraps.erase(wrap);
    wrap->object.Reset();
    delete wrap;
    return JSVM_OK;
}
