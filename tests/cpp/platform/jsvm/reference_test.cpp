// References: counts, strength and what a collected one reads as.
#include <vector>

#include "jsvm_test_util.h"

namespace {

// Adds helpers that create and read references inside handle scopes of their own. Any handle left
// in the test's outer scope would keep the object alive and spoil a check that it was collected.
class JsvmReference : public JsvmTest {
protected:
    // A reference to a fresh object that no handle keeps alive.
    JSVM_Ref ReferToNewObject(uint32_t count, const char* tag) {
        JSVM_HandleScope scope = nullptr;
        EXPECT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &scope));
        JSVM_Value object = nullptr;
        EXPECT_JSVM_OK(OH_JSVM_CreateObject(env, &object));
        EXPECT_JSVM_OK(OH_JSVM_SetNamedProperty(env, object, "tag", String(tag)));
        JSVM_Ref ref = nullptr;
        // The reference has to be made while the scope is open. After it closes, a count of 0
        // leaves the object free to be collected, and a higher count keeps it.
        EXPECT_JSVM_OK(OH_JSVM_CreateReference(env, object, count, &ref));
        EXPECT_JSVM_OK(OH_JSVM_CloseHandleScope(env, scope));
        return ref;
    }

    // The gc function exists in script only because InitJsvmOnce passes --expose-gc.
    void CollectGarbage() { Run("gc(); gc();"); }

    // The tag of the referenced object, or "collected"; the handles it needs go with a
    // scope of their own, so reading does not keep the object alive.
    std::string Read(JSVM_Ref ref) {
        JSVM_HandleScope scope = nullptr;
        EXPECT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &scope));
        JSVM_Value value = nullptr;
        // A collected object is not an error: the call succeeds and leaves a null handle.
        EXPECT_JSVM_OK(OH_JSVM_GetReferenceValue(env, ref, &value));
        std::string text = "collected";
        if (value != nullptr) {
            JSVM_Value tag = nullptr;
            EXPECT_JSVM_OK(OH_JSVM_GetNamedProperty(env, value, "tag", &tag));
            // The tag is copied into a std::string before the scope closes and its handles become
            // invalid.
            text = Text(tag);
        }
        EXPECT_JSVM_OK(OH_JSVM_CloseHandleScope(env, scope));
        return text;
    }
};

// Follows one reference through counts 1, 2, 1 and 0. A further unref at 0 is refused and does not
// wrap round, and the reference stays usable until it is deleted.
TEST_F(JsvmReference, CountsGoUpAndDown) {
    JSVM_Ref ref = ReferToNewObject(1, "counted");
    uint32_t count = 0;
    ASSERT_JSVM_OK(OH_JSVM_ReferenceRef(env, ref, &count));
    EXPECT_EQ(2u, count);
    ASSERT_JSVM_OK(OH_JSVM_ReferenceUnref(env, ref, &count));
    EXPECT_EQ(1u, count);
    ASSERT_JSVM_OK(OH_JSVM_ReferenceUnref(env, ref, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(JSVM_GENERIC_FAILURE, OH_JSVM_ReferenceUnref(env, ref, &count));
    // The count output is optional, so callers that do not need it may pass null.
    ASSERT_JSVM_OK(OH_JSVM_ReferenceRef(env, ref, nullptr));
    EXPECT_JSVM_OK(OH_JSVM_DeleteReference(env, ref));
}

TEST_F(JsvmReference, StrongReferencesKeepObjectsAndWeakOnesReadNullOnceCollected) {
    // Each object is tagged with its case's own description, so afterGc repeats what for
    // survivors. "count 1 then unref" ends at 0 and reads "collected"; "count 0 then ref" ends at
    // 1 and reads its tag.
    struct Case {
        const char* what;
        uint32_t initial;
        int change;  // +1: Ref once, -1: Unref once
        const char* afterGc;
    } cases[] = {
        {"count 1", 1, 0, "count 1"},
        {"count 3", 3, 0, "count 3"},
        {"count 0", 0, 0, "collected"},
        {"count 1 then unref", 1, -1, "collected"},
        {"count 0 then ref", 0, +1, "count 0 then ref"},
    };
    // All references are prepared before a single collection, so the strong and weak ones face the
    // same conditions.
    std::vector<JSVM_Ref> refs;
    for (const auto& c : cases) {
        JSVM_Ref ref = ReferToNewObject(c.initial, c.what);
        if (c.change > 0) {
            ASSERT_JSVM_OK(OH_JSVM_ReferenceRef(env, ref, nullptr));
        } else if (c.change < 0) {
            ASSERT_JSVM_OK(OH_JSVM_ReferenceUnref(env, ref, nullptr));
        }
        refs.push_back(ref);
    }
    CollectGarbage();
    for (size_t i = 0; i < refs.size(); ++i) {
        // The indices match because the loop above pushes exactly one reference per case, in
        // order.
        EXPECT_EQ(cases[i].afterGc, Read(refs[i])) << cases[i].what;
        EXPECT_JSVM_OK(OH_JSVM_DeleteReference(env, refs[i]));
    }
}

// Follows a weak reference while a script global keeps its object alive and again after that
// global lets go.
TEST_F(JsvmReference, AWeakReferenceReadsItsObjectWhileScriptHoldsIt) {
    JSVM_Ref ref = ReferToNewObject(0, "held");
    // The handle needed to set the global lives in this inner scope; once it closes, holder is the
    // only thing keeping the object.
    JSVM_HandleScope scope = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &scope));
    JSVM_Value value = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetReferenceValue(env, ref, &value));
    SetGlobal("holder", value);
    ASSERT_JSVM_OK(OH_JSVM_CloseHandleScope(env, scope));
    CollectGarbage();
    EXPECT_EQ("held", Read(ref));
    // Overwriting the global drops the last strong path to the object, so the next collection can
    // take it.
    Run("holder = undefined");
    CollectGarbage();
    EXPECT_EQ("collected", Read(ref));
    // Counting up a collected reference does not bring the object back.
    uint32_t count = 0;
    // The count still rises from 0 to 1, so a positive count alone does not prove that there is a
    // value to read.
    ASSERT_JSVM_OK(OH_JSVM_ReferenceRef(env, ref, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ("collected", Read(ref));
    EXPECT_JSVM_OK(OH_JSVM_DeleteReference(env, ref));
}

// References are not limited to plain objects: a function must still be callable through one, and
// a string must still be readable.
TEST_F(JsvmReference, FunctionsAndPrimitivesCanBeReferenced) {
    JSVM_Ref function = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateReference(env, Run("(x => x + 1)"), 1, &function));
    JSVM_Ref primitive = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateReference(env, String("a primitive"), 0, &primitive));
    CollectGarbage();
    JSVM_Value value = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetReferenceValue(env, function, &value));
    JSVM_Value result = nullptr;
    JSVM_Value arg = Number(41);
    // The referenced function is called with 41 and adds 1, so 42 shows that it came back working
    // and not merely non-null.
    ASSERT_JSVM_OK(OH_JSVM_CallFunction(env, Global(), value, 1, &arg, &result));
    EXPECT_EQ("42", Text(result));
    // A primitive has no identity to lose: it stays readable even at count 0.
    ASSERT_JSVM_OK(OH_JSVM_GetReferenceValue(env, primitive, &value));
    EXPECT_EQ("a primitive", Text(value));
    EXPECT_JSVM_OK(OH_JSVM_DeleteReference(env, function));
    EXPECT_JSVM_OK(OH_JSVM_DeleteReference(env, primitive));
}

// Once deleted, a reference must be recognised as unknown by each of the four calls that take one,
// including a second delete.
TEST_F(JsvmReference, UnknownAndDeletedReferencesAreRefused) {
    JSVM_Ref ref = ReferToNewObject(1, "x");
    ASSERT_JSVM_OK(OH_JSVM_DeleteReference(env, ref));
    JSVM_Value value = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_DeleteReference(env, ref));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_GetReferenceValue(env, ref, &value));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_ReferenceRef(env, ref, &count));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_ReferenceUnref(env, ref, &count));

    // A reference belongs to the env that made it.
    JSVM_Env second = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &second));
    JSVM_Ref own = ReferToNewObject(1, "own");
    // Deleting through the wrong environment must be refused without side effects, which the
    // successful delete through the owner on the next line confirms.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_DeleteReference(second, own));
    EXPECT_JSVM_OK(OH_JSVM_DeleteReference(env, own));
    EXPECT_JSVM_OK(OH_JSVM_DestroyEnv(second));
}

TEST_F(JsvmReference, DestroyingTheEnvReleasesItsReferences) {
    JSVM_Env second = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &second));
    // Covers a weak reference, a strong one and one counted several times. None is deleted by
    // hand, so releasing them must not depend on their counts having reached 0.
    for (uint32_t count : {0u, 1u, 5u}) {
        JSVM_Value object = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CreateObject(second, &object));
        JSVM_Ref ref = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CreateReference(second, object, count, &ref));
    }
    // LeakSanitizer checks that nothing of the three references is left.
    EXPECT_JSVM_OK(OH_JSVM_DestroyEnv(second));
}

}  // namespace
