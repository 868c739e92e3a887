// References: counted handles that outlive handle scopes.
#include "jsvm_internal.h"

using namespace jsvm;

namespace {

// The referenced object is being collected: the reference now reads as null.
void OnReferentCollected(const v8::WeakCallbackInfo<Reference>& info) {
    // V8 requires a first-pass weak callback to drop the handle itself. The Reference record stays
    // alive and registered, so the caller still has to delete it.
    info.GetParameter()->value.Reset();
}

// Does nothing for a value that cannot be weak, so such a reference stays strong even at count
// zero, nor for one whose object is already gone.
void MakeWeak(Reference* reference) {
    if (reference->canBeWeak && !reference->value.IsEmpty()) {
        reference->value.SetWeak(reference, OnReferentCollected, v8::WeakCallbackType::kParameter);
    }
}

// A reference handed out by this env and not deleted yet; anything else is refused
// instead of being freed twice.
Reference* FindReference(Env* env, JSVM_Ref ref) {
    // The pointer is looked up by address and not dereferenced, so a handle that was already
    // deleted can be tested here.
    auto* reference = reinterpret_cast<Reference*>(ref);
    return env->references.count(reference) != 0 ? reference : nullptr;
}

}  // namespace

JSVM_Status OH_JSVM_CreateReference(JSVM_Env jsvmEnv, JSVM_Value value, uint32_t initialRefcount, JSVM_Ref* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> local = ToV8(value);
    auto* reference = new Reference();
    reference->env = env_;
    reference->value.Reset(isolate, local);
    reference->count = initialRefcount;
    // Primitives such as numbers and strings fail this test and are held strongly until the
    // reference is deleted.
    reference->canBeWeak = local->IsObject();
    // A count of zero means weak from the start: the new reference does not keep its object alive.
    if (initialRefcount == 0) {
        MakeWeak(reference);
    }
    env_->references.insert(reference);
    *result = reinterpret_cast<JSVM_Ref>(reference);
    return JSVM_OK;
}

JSVM_Status OH_JSVM_DeleteReference(JSVM_Env jsvmEnv, JSVM_Ref ref) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(ref);
    Env* env = ToEnv(jsvmEnv);
    Reference* reference = FindReference(env, ref);
    JSVM_RETURN_IF_FALSE(reference != nullptr, JSVM_INVALID_ARG);
    // Unregister before freeing, so the set does not hold a pointer to a deleted record.
    env->references.erase(reference);
    delete reference;
    return JSVM_OK;
}

JSVM_Status OH_JSVM_ReferenceRef(JSVM_Env jsvmEnv, JSVM_Ref ref, uint32_t* result) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(ref);
    Env* env = ToEnv(jsvmEnv);
    Reference* reference = FindReference(env, ref);
    JSVM_RETURN_IF_FALSE(reference != nullptr, JSVM_INVALID_ARG);
    // One more increment would wrap the count to 0 while the handle is still strong.
    JSVM_RETURN_IF_FALSE(reference->count < UINT32_MAX, JSVM_GENERIC_FAILURE);
    // The old count is tested: going from 0 to 1 makes the handle strong again, going from 1 to 2
    // changes nothing. After collection the count still rises, but the value stays empty.
    if (reference->count++ == 0 && reference->canBeWeak && !reference->value.IsEmpty()) {
        reference->value.ClearWeak();
    }
    if (result != nullptr) {
        *result = reference->count;
    }
    return JSVM_OK;
}

JSVM_Status OH_JSVM_ReferenceUnref(JSVM_Env jsvmEnv, JSVM_Ref ref, uint32_t* result) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(ref);
    Env* env = ToEnv(jsvmEnv);
    Reference* reference = FindReference(env, ref);
    JSVM_RETURN_IF_FALSE(reference != nullptr, JSVM_INVALID_ARG);
    // Decrementing 0 would wrap to 4294967295, so an unmatched unref fails and leaves the count
    // alone.
    JSVM_RETURN_IF_FALSE(reference->count > 0, JSVM_GENERIC_FAILURE);
    if (--reference->count == 0) {
        MakeWeak(reference);
    }
    if (result != nullptr) {
        *result = reference->count;
    }
    return JSVM_OK;
}

// A weak reference whose object was collected gives a null JSVM_Value and JSVM_OK.
JSVM_Status OH_JSVM_GetReferenceValue(JSVM_Env jsvmEnv, JSVM_Ref ref, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(ref);
    JSVM_CHECK_ARG(result);
    Reference* reference = FindReference(env_, ref);
    JSVM_RETURN_IF_FALSE(reference != nullptr, JSVM_INVALID_ARG);
    *result = reference->value.IsEmpty() ? nullptr : ToJsvm(reference->value.Get(isolate));
    return JSVM_OK;
}
