// VMs, environments, their scopes and the heap statistics.
#include "jsvm_test_util.h"

namespace {

using JsvmVmEnv = JsvmTest;

// Checks the life of JSVM VMs and environments: creating, nesting and destroying them, what a
// refused call leaves behind, and the heap figures a VM reports. The JsvmVmEnv tests work inside
// the fixture's open vm and env and add a second env or scope beside them. The JsvmVmLifecycle
// tests make VMs of their own, since they destroy them, compare them or expect their creation to
// fail. VM scopes nest per thread and must close innermost first, while env scopes have no such
// order.
TEST_F(JsvmVmEnv, ASecondInitFailsAndLeavesTheEngineUsable) {
    // The fixture has already initialised the engine, so this is the second call. The VM made and
    // destroyed after it shows that the refusal did no harm.
    EXPECT_EQ(JSVM_GENERIC_FAILURE, OH_JSVM_Init(nullptr));
    JSVM_VM other = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateVM(nullptr, &other));
    EXPECT_JSVM_OK(OH_JSVM_DestroyVM(other));
}

TEST(JsvmVmLifecycle, VmCanBeDestroyedAndCreatedAgainOnTheSameThread) {
    InitJsvmOnce();
    // Three rounds put a creation after a full teardown twice, so anything that Close leaves
    // entered on this thread would upset the next round.
    for (int round = 0; round < 3; ++round) {
        VmWithEnv vm;
        vm.Open();
        JSVM_Value source = nullptr;
        const char text[] = "[1, 2, 3].map(x => x * 2).join()";
        // The length leaves out the terminating NUL, which would otherwise become part of the
        // script.
        ASSERT_JSVM_OK(OH_JSVM_CreateStringUtf8(vm.env, text, sizeof text - 1, &source));
        JSVM_Script script = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CompileScript(vm.env, source, nullptr, 0, true, nullptr, &script));
        JSVM_Value result = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_RunScript(vm.env, script, &result));
        char buffer[16] = {};
        size_t written = 0;
        // The doubled numbers joined with the default comma give "2,4,6", five characters, which
        // fit the buffer with room for a terminator.
        ASSERT_JSVM_OK(OH_JSVM_GetValueStringUtf8(vm.env, result, buffer, sizeof buffer, &written));
        EXPECT_EQ("2,4,6", std::string(buffer, written)) << "round " << round;
        vm.Close();
    }
}

TEST(JsvmVmLifecycle, TwoVmsLiveSideBySide) {
    VmWithEnv first;
    VmWithEnv second;
    // The order of opening matters: the second VM's scope now lies above the first's on this
    // thread.
    first.Open();
    second.Open();
    JSVM_Value a = nullptr;
    JSVM_Value b = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateInt32(first.env, 1, &a));
    ASSERT_JSVM_OK(OH_JSVM_CreateInt32(second.env, 2, &b));
    int32_t read = 0;
    // This handle is read while the other VM's scope is the innermost one, so a read must go by
    // the env it is given and not by the VM entered last.
    ASSERT_JSVM_OK(OH_JSVM_GetValueInt32(first.env, a, &read));
    EXPECT_EQ(1, read);
    ASSERT_JSVM_OK(OH_JSVM_GetValueInt32(second.env, b, &read));
    EXPECT_EQ(2, read);
    // A VM scope enters its isolate; entered isolates form a stack per thread, so the first
    // VM cannot leave its scope while the second one's is open above it.
    EXPECT_EQ(JSVM_GENERIC_FAILURE, OH_JSVM_CloseVMScope(first.vm, first.vmScope));
    // Destroying is refused for the same reason, and the refusal must leave the first VM whole,
    // because Close still has to work on it below.
    EXPECT_EQ(JSVM_GENERIC_FAILURE, OH_JSVM_DestroyVM(first.vm));
    // Innermost first: once the second VM has left, the first is on top again and can close.
    second.Close();
    first.Close();
}

TEST(JsvmVmLifecycle, DestroyVmReleasesEnvironmentsLeftOpen) {
    InitJsvmOnce();
    JSVM_VM vm = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateVM(nullptr, &vm));
    JSVM_VMScope vmScope = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_OpenVMScope(vm, &vmScope));
    JSVM_Env env = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &env));
    JSVM_HandleScope scope = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &scope));
    JSVM_Value object = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateObject(env, &object));
    JSVM_Ref ref = nullptr;
    // An initial count of 1 makes the reference strong, so it holds the object until something
    // deletes the reference.
    ASSERT_JSVM_OK(OH_JSVM_CreateReference(env, object, 1, &ref));
    JSVM_Deferred deferred = nullptr;
    JSVM_Value promise = nullptr;
    // The promise is neither resolved nor rejected, so its deferred is still pending when the VM
    // goes.
    ASSERT_JSVM_OK(OH_JSVM_CreatePromise(env, &deferred, &promise));
    // Scope, env, reference, deferred and VM scope all left open: LeakSanitizer checks
    // that destroying the VM frees them.
    EXPECT_JSVM_OK(OH_JSVM_DestroyVM(vm));
}

TEST_F(JsvmVmEnv, EnvironmentsOfOneVmHaveSeparateGlobals) {
    JSVM_Env second = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &second));
    // A top-level var becomes a property of its own env's global object, so both scripts can
    // declare the same name without one overwriting the other.
    Run("var shared = 'first'; globalThis.onlyFirst = 1;");
    Run("var shared = 'second';", second);
    EXPECT_EQ("first", Text(Run("shared")));
    EXPECT_EQ("second", Text(Run("shared", second)));
    // typeof yields "undefined" for a name that does not exist, where a plain read would throw.
    EXPECT_EQ("undefined", Text(Run("typeof onlyFirst", second)));
    EXPECT_JSVM_OK(OH_JSVM_DestroyEnv(second));
    // The first env is untouched by the second's end.
    EXPECT_EQ("first", Text(Run("shared")));
}

TEST_F(JsvmVmEnv, EnvScopesOfSeveralEnvsCloseInAnyOrder) {
    JSVM_Env second = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &second));
    JSVM_EnvScope secondScope = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_OpenEnvScope(second, &secondScope));
    // The fixture's env scope was opened first and stays open past the second's.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_CloseEnvScope(env, secondScope));
    // The close through the wrong env must not have used up the scope: the second env still runs
    // script, and the proper close below still succeeds.
    EXPECT_EQ("ok", Text(Run("'ok'", second)));
    EXPECT_JSVM_OK(OH_JSVM_CloseEnvScope(second, secondScope));
    // The env has no open scope left by now, which is reported with a different status from a
    // scope handed to the wrong env.
    EXPECT_EQ(JSVM_GENERIC_FAILURE, OH_JSVM_CloseEnvScope(second, secondScope));
    EXPECT_JSVM_OK(OH_JSVM_DestroyEnv(second));
}

JSVM_Value ReturnSeven(JSVM_Env env, JSVM_CallbackInfo) {
    JSVM_Value seven = nullptr;
    OH_JSVM_CreateInt32(env, 7, &seven);
    return seven;
}

TEST_F(JsvmVmEnv, CreateEnvDefinesTheGivenGlobalProperties) {
    JSVM_CallbackStruct callback{ReturnSeven, nullptr};
    // One property of each kind: a method backed by a native callback and a plain value. The 42 is
    // made before the second env exists, so a value from outside that env has to be accepted.
    JSVM_PropertyDescriptor properties[] = {
        {"seven", nullptr, &callback, nullptr, nullptr, nullptr, JSVM_DEFAULT_METHOD},
        {"answer", nullptr, nullptr, nullptr, nullptr, Number(42), JSVM_DEFAULT},
    };
    JSVM_Env second = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 2, properties, &second));
    // 7 from the callback plus 42 from the value gives 49, so both properties are in place before
    // the first script runs.
    EXPECT_EQ("49", Text(Run("seven() + answer", second)));
    // JSVM_DEFAULT sets no attribute, which leaves the property read-only.
    EXPECT_EQ("false", Text(Run("Object.getOwnPropertyDescriptor(globalThis, 'answer').writable", second)));
    EXPECT_JSVM_OK(OH_JSVM_DestroyEnv(second));
}

TEST_F(JsvmVmEnv, CreateEnvWithABadPropertyFailsAndLeavesNoEnv) {
    // Both ways of naming the property are null, so there is nothing to define the value under.
    JSVM_PropertyDescriptor properties[] = {{nullptr, nullptr, nullptr, nullptr, nullptr, Number(1), JSVM_DEFAULT}};
    JSVM_Env second = nullptr;
    EXPECT_EQ(JSVM_NAME_EXPECTED, OH_JSVM_CreateEnv(vm, 1, properties, &second));
    EXPECT_EQ(nullptr, second);
}

TEST_F(JsvmVmEnv, HeapStatisticsComeFromTheVm) {
    JSVM_HeapStatistics before{};
    ASSERT_JSVM_OK(OH_JSVM_GetHeapStatistics(vm, &before));
    EXPECT_GT(before.totalHeapSize, 0u);
    EXPECT_GT(before.usedHeapSize, 0u);
    // Used memory is a part of the total, and the total has to stay within the limit.
    EXPECT_LE(before.usedHeapSize, before.totalHeapSize);
    EXPECT_GE(before.heapSizeLimit, before.totalHeapSize);
    EXPECT_GT(before.totalAvailableSize, 0u);
    EXPECT_GT(before.totalPhysicalSize, 0u);
    EXPECT_GE(before.peakMallocedMemory, before.mallocedMemory);
    // The fixture's env already accounts for one context.
    EXPECT_GE(before.numberOfNativeContexts, 1u);
    EXPECT_GE(before.totalGlobalHandlesSize, before.usedGlobalHandlesSize);

    // A retained megabyte of objects and a second context show up in the figures.
    Run("globalThis.keep = Array.from({length: 1 << 16}, (_, i) => ({i}));");
    JSVM_Env second = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &second));
    JSVM_HeapStatistics after{};
    ASSERT_JSVM_OK(OH_JSVM_GetHeapStatistics(vm, &after));
    // 1 << 16 is 65536 objects, so growth beyond 1 << 20 bytes needs just over 16 bytes for each.
    // The global keeps the array reachable, so a collection in between cannot take it away.
    EXPECT_GT(after.usedHeapSize, before.usedHeapSize + (1u << 20));
    // The second env must still be alive when the figures are taken, which is why it is destroyed
    // only afterwards.
    EXPECT_EQ(before.numberOfNativeContexts + 1, after.numberOfNativeContexts);
    EXPECT_JSVM_OK(OH_JSVM_DestroyEnv(second));
}

TEST(JsvmVmLifecycle, OldGenerationLimitSetsTheHeapLimit) {
    InitJsvmOnce();
    JSVM_CreateVMOptions options{};
    options.maxOldGenerationSize = 64u << 20;
    JSVM_VM small = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateVM(&options, &small));
    // The same options are used again with one field changed, so a difference between the two
    // limits can only come from this size.
    options.maxOldGenerationSize = 512u << 20;
    JSVM_VM large = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateVM(&options, &large));
    JSVM_HeapStatistics smallStats{};
    JSVM_HeapStatistics largeStats{};
    // The figures are read with neither a VM scope nor an env open.
    ASSERT_JSVM_OK(OH_JSVM_GetHeapStatistics(small, &smallStats));
    ASSERT_JSVM_OK(OH_JSVM_GetHeapStatistics(large, &largeStats));
    EXPECT_LT(smallStats.heapSizeLimit, largeStats.heapSizeLimit);
    // The heap limit may lie above the 64 MiB asked for, so the bound is twice that size.
    EXPECT_LT(smallStats.heapSizeLimit, 128u << 20);
    EXPECT_JSVM_OK(OH_JSVM_DestroyVM(small));
    EXPECT_JSVM_OK(OH_JSVM_DestroyVM(large));
}

TEST(JsvmVmLifecycle, UnsupportedVmOptionsAreRefused) {
    InitJsvmOnce();
    const char garbage[] = "not a snapshot";
    // The short blob is 15 bytes long with its NUL and this one 4096, so not every refusal can be
    // put down to a tiny blob.
    const std::string bigGarbage(4096, 'x');
    struct Case {
        const char* what;
        JSVM_CreateVMOptions options;
        JSVM_Status expected;
    } cases[] = {
        {"snapshotting", {0, 0, 0, 0, nullptr, 0, true}, JSVM_GENERIC_FAILURE},
        {"invalid snapshot blob", {0, 0, 0, 0, garbage, sizeof garbage, false}, JSVM_INVALID_ARG},
        {"snapshot blob without size", {0, 0, 0, 0, garbage, 0, false}, JSVM_INVALID_ARG},
        {"snapshot blob of another version",
         {0, 0, 0, 0, bigGarbage.data(), bigGarbage.size(), false},
         JSVM_INVALID_ARG},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that the null check below speaks for this call alone.
        JSVM_VM vm = nullptr;
        EXPECT_EQ(c.expected, OH_JSVM_CreateVM(&c.options, &vm)) << c.what;
        EXPECT_EQ(nullptr, vm) << c.what;
    }
}

TEST_F(JsvmVmEnv, VmScopeClosesOnlyWhatWasOpened) {
    JSVM_VMScope extra = nullptr;
    // This scope nests inside the one the fixture holds open on the same VM.
    ASSERT_JSVM_OK(OH_JSVM_OpenVMScope(vm, &extra));
    EXPECT_JSVM_OK(OH_JSVM_CloseVMScope(vm, extra));
    // A live pointer that is not a VM scope must be turned down, not closed as if it were one.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_CloseVMScope(vm, reinterpret_cast<JSVM_VMScope>(env)));
}

}  // namespace
