// Wrapping: a native instance carried by an object, invisible to script, found again,
// removed, and finalized when the object is collected or its env goes.
#include <string>
#include <vector>

#include "jsvm_test_util.h"

namespace {

// Checks how a native pointer is tied to a script object, read back, detached and finalized. Tests
// that follow finalizers pass a C string as the instance and the fixture's Finalized as the hint;
// RecordFinalized appends the string there, so the list shows which finalizers ran and how often.
// The strings are static because a finalizer may read them late, during a collection or while an
// env is destroyed.
struct Finalized {
    std::vector<std::string> names;
};

// The name is copied into the list, so the record does not depend on the instance afterwards.
void RecordFinalized(JSVM_Env /*env*/, void* data, void* hint) {
    static_cast<Finalized*>(hint)->names.push_back(static_cast<const char*>(data));
}

class JsvmWrap : public JsvmTest {
protected:
    // gc is not standard script: the engine has to be set up to expose it, or this call throws.
    void CollectGarbage() { Run("gc(); gc();"); }
    Finalized finalized;
};

TEST_F(JsvmWrap, UnwrapGivesBackWhatWasWrappedAndScriptSeesNothingOfIt) {
    JSVM_Value object = Run("({ a: 1 })");
    JSVM_Value function = Run("(function f() {})");
    int first = 1;
    int second = 2;
    // Without a finalizer the wrap never acts on the pointer by itself, so the address of a local
    // will do.
    ASSERT_JSVM_OK(OH_JSVM_Wrap(env, object, &first, nullptr, nullptr, nullptr));
    ASSERT_JSVM_OK(OH_JSVM_Wrap(env, function, &second, nullptr, nullptr, nullptr));
    void* data = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_Unwrap(env, object, &data));
    EXPECT_EQ(&first, data);
    ASSERT_JSVM_OK(OH_JSVM_Unwrap(env, function, &data));
    EXPECT_EQ(&second, data);

    SetGlobal("o", object);
    SetGlobal("f", function);
    EXPECT_EQ("a", Text(Run("Reflect.ownKeys(o).join()")));
    // A fresh function of the same shape supplies the expected keys, so the test need not list the
    // built-in ones.
    EXPECT_EQ("true", Text(Run("Reflect.ownKeys(f).join() === Reflect.ownKeys(function f() {}).join()")));
    // A marker kept under a symbol would be missed by JSON.stringify but is counted here.
    EXPECT_EQ("0", Text(Run("Object.getOwnPropertySymbols(o).length + Object.getOwnPropertySymbols(f).length")));
    EXPECT_EQ("{\"a\":1}", Text(Run("JSON.stringify(o)")));
}

TEST_F(JsvmWrap, ObjectsWrapOnceAndOnlyObjectsWrap) {
    JSVM_Value object = Run("({})");
    int one = 1;
    ASSERT_JSVM_OK(OH_JSVM_Wrap(env, object, &one, nullptr, nullptr, nullptr));
    // Even the same pointer is refused: what counts is that the object already carries a wrap.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_Wrap(env, object, &one, nullptr, nullptr, nullptr));

    void* data = nullptr;
    // null belongs here although typeof calls it an object.
    const char* notObjects[] = {"1", "'text'", "undefined", "null", "Symbol()"};
    for (const char* source : notObjects) {
        JSVM_Value value = Run(source);
        EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_Wrap(env, value, &one, nullptr, nullptr, nullptr)) << source;
        EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_Unwrap(env, value, &data)) << source;
        EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_RemoveWrap(env, value, &data)) << source;
    }
    // A real object that was never wrapped gives the same status as a value that cannot be
    // wrapped.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_Unwrap(env, Run("({})"), &data));
    // This object is wrapped, so only the missing out pointer can be the cause.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_Unwrap(env, object, nullptr));
}

TEST_F(JsvmWrap, RemoveWrapHandsTheInstanceBackAndTheObjectCanBeWrappedAgain) {
    JSVM_Value object = Run("({})");
    static char a[] = "a";
    static char b[] = "b";
    ASSERT_JSVM_OK(OH_JSVM_Wrap(env, object, a, RecordFinalized, &finalized, nullptr));
    void* data = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_RemoveWrap(env, object, &data));
    EXPECT_EQ(static_cast<void*>(a), data);
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_Unwrap(env, object, &data));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_RemoveWrap(env, object, &data));
    // A different instance is used, so reading it back shows that the new wrap took effect and the
    // old one did not linger.
    ASSERT_JSVM_OK(OH_JSVM_Wrap(env, object, b, RecordFinalized, &finalized, nullptr));
    ASSERT_JSVM_OK(OH_JSVM_Unwrap(env, object, &data));
    EXPECT_EQ(static_cast<void*>(b), data);
    // A removed wrap is never finalized.
    EXPECT_TRUE(finalized.names.empty());
}

TEST_F(JsvmWrap, TheFinalizerRunsOnceTheObjectIsCollectedAndTheReferenceHandedBackIsWeak) {
    static char name[] = "collected";
    JSVM_Ref ref = nullptr;
    {
        // The object's handle lives in this inner scope. In an outer one it would keep the object
        // alive through the collection, and the finalizer would not run.
        JSVM_HandleScope scope = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &scope));
        ASSERT_JSVM_OK(OH_JSVM_Wrap(env, Run("({})"), name, RecordFinalized, &finalized, &ref));
        ASSERT_JSVM_OK(OH_JSVM_CloseHandleScope(env, scope));
    }
    CollectGarbage();
    EXPECT_EQ(std::vector<std::string>{"collected"}, finalized.names);
    JSVM_Value value = nullptr;
    // The reference outlives its object and reads as null without an error, but it still has to be
    // deleted by its holder.
    ASSERT_JSVM_OK(OH_JSVM_GetReferenceValue(env, ref, &value));
    EXPECT_EQ(nullptr, value);
    EXPECT_JSVM_OK(OH_JSVM_DeleteReference(env, ref));
}

TEST_F(JsvmWrap, FinalizersOfLiveObjectsRunWhenTheirEnvGoes) {
    static char name[] = "env gone";
    JSVM_Env second = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &second));
    // The global keeps the object alive, so its finalizer can only be set off by the end of the
    // env.
    JSVM_Value object = Run("globalThis.kept = {}", second);
    ASSERT_JSVM_OK(OH_JSVM_Wrap(second, object, name, RecordFinalized, &finalized, nullptr));
    // A wrap belongs to the env that made it.
    void* data = nullptr;
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_Unwrap(env, object, &data));
    ASSERT_JSVM_OK(OH_JSVM_DestroyEnv(second));
    EXPECT_EQ(std::vector<std::string>{"env gone"}, finalized.names);
    // A later collection finds the same object unreachable and must not finalize it a second time.
    CollectGarbage();
    EXPECT_EQ(1u, finalized.names.size());
}

}  // namespace
