/*
 * Brings up one engine environment for each test and provides the script and value helpers the
 * tests call. SetUp opens the VM, its environment and their scopes through VmWithEnv and copies
 * the two main handles into the fixture; TearDown releases everything. Run builds on TryRun, and
 * both hand back handles that belong to the open handle scope, so they must not be used after
 * TearDown. Text and Utf8 turn such handles into std::string, which can outlive the scope.
 */
#include "jsvm_test_util.h"

#include <mutex>
#include <vector>

void InitJsvmOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The strings, argv and argc are static because the engine receives pointers to them,
        // which would dangle once the lambda's frame is gone.
        static char program[] = "jsvm_test";
        static char exposeGc[] = "--expose-gc";
        static char* argv[] = {program, exposeGc, nullptr};
        static int argc = 2;
        JSVM_InitOptions options{};
        options.argc = &argc;
        options.argv = argv;
        ASSERT_EQ(JSVM_OK, OH_JSVM_Init(&options));
    });
}

// Each step needs the handle made by the one before it. An ASSERT leaves this function at the
// first failure, so the later fields stay null and Close can tell how far opening got.
void VmWithEnv::Open() {
    InitJsvmOnce();
    ASSERT_JSVM_OK(OH_JSVM_CreateVM(nullptr, &vm));
    ASSERT_JSVM_OK(OH_JSVM_OpenVMScope(vm, &vmScope));
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &env));
    ASSERT_JSVM_OK(OH_JSVM_OpenEnvScope(env, &envScope));
    ASSERT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &handleScope));
}

// Scopes close before the environment or VM they belong to is destroyed. The null checks let this
// run after a partial Open, and the final reset makes a second call do nothing.
void VmWithEnv::Close() {
    if (handleScope != nullptr) {
        EXPECT_JSVM_OK(OH_JSVM_CloseHandleScope(env, handleScope));
    }
    if (envScope != nullptr) {
        EXPECT_JSVM_OK(OH_JSVM_CloseEnvScope(env, envScope));
    }
    if (env != nullptr) {
        EXPECT_JSVM_OK(OH_JSVM_DestroyEnv(env));
    }
    if (vmScope != nullptr) {
        EXPECT_JSVM_OK(OH_JSVM_CloseVMScope(vm, vmScope));
    }
    if (vm != nullptr) {
        EXPECT_JSVM_OK(OH_JSVM_DestroyVM(vm));
    }
    *this = VmWithEnv{};
}

void JsvmTest::SetUp() {
    vm_.Open();
    vm = vm_.vm;
    env = vm_.env;
}

void JsvmTest::TearDown() {
    vm_.Close();
}

JSVM_Status JsvmTest::TryRun(const std::string& source, JSVM_Value* result, JSVM_Env target) {
    if (target == nullptr) {
        target = env;
    }
    JSVM_Value sourceValue = nullptr;
    // The explicit size means the source need not end at its first zero byte.
    JSVM_Status status = OH_JSVM_CreateStringUtf8(target, source.data(), source.size(), &sourceValue);
    if (status != JSVM_OK) {
        return status;
    }
    JSVM_Script script = nullptr;
    status = OH_JSVM_CompileScript(target, sourceValue, nullptr, 0, true, nullptr, &script);
    if (status != JSVM_OK) {
        return status;
    }
    return OH_JSVM_RunScript(target, script, result);
}

JSVM_Value JsvmTest::Run(const std::string& source, JSVM_Env target) {
    JSVM_Value result = nullptr;
    JSVM_Status status = TryRun(source, &result, target);
    EXPECT_EQ(JSVM_OK, status) << "running: " << source;
    // The exception has to be taken out before Text runs, since a pending one would make further
    // calls into the engine fail.
    if (status == JSVM_PENDING_EXCEPTION) {
        JSVM_Value exception = nullptr;
        OH_JSVM_GetAndClearLastException(target != nullptr ? target : env, &exception);
        ADD_FAILURE() << "threw: " << Text(exception);
    }
    return result;
}

JSVM_Value JsvmTest::String(const std::string& text) {
    JSVM_Value value = nullptr;
    EXPECT_JSVM_OK(OH_JSVM_CreateStringUtf8(env, text.data(), text.size(), &value));
    return value;
}

JSVM_Value JsvmTest::Number(double number) {
    JSVM_Value value = nullptr;
    EXPECT_JSVM_OK(OH_JSVM_CreateDouble(env, number, &value));
    return value;
}

JSVM_Value JsvmTest::Global(JSVM_Env target) {
    JSVM_Value global = nullptr;
    EXPECT_JSVM_OK(OH_JSVM_GetGlobal(target != nullptr ? target : env, &global));
    return global;
}

std::string JsvmTest::Text(JSVM_Value value) {
    if (value == nullptr) {
        return "<null handle>";
    }
    JSVM_Value string = nullptr;
    // Coercion can run a script's own toString, which may throw. The exception is cleared here so
    // that it does not leak into the caller's next call.
    if (OH_JSVM_CoerceToString(env, value, &string) != JSVM_OK) {
        JSVM_Value ignored = nullptr;
        OH_JSVM_GetAndClearLastException(env, &ignored);
        return "<pending exception>";
    }
    return Utf8(string);
}

std::string JsvmTest::Utf8(JSVM_Value value) {
    size_t length = 0;
    // The first call, with no buffer, only measures; the length excludes the terminator, hence the
    // extra byte. For "four" it gives 4, the buffer holds 5, and the second call reports 4
    // written.
    EXPECT_JSVM_OK(OH_JSVM_GetValueStringUtf8(env, value, nullptr, 0, &length));
    std::vector<char> buffer(length + 1);
    size_t written = 0;
    EXPECT_JSVM_OK(OH_JSVM_GetValueStringUtf8(env, value, buffer.data(), buffer.size(), &written));
    return std::string(buffer.data(), written);
}

JSVM_Value JsvmTest::TakeException() {
    bool pending = false;
    EXPECT_JSVM_OK(OH_JSVM_IsExceptionPending(env, &pending));
    EXPECT_TRUE(pending);
    JSVM_Value exception = nullptr;
    EXPECT_JSVM_OK(OH_JSVM_GetAndClearLastException(env, &exception));
    return exception;
}

void JsvmTest::SetGlobal(const char* name, JSVM_Value value) {
    EXPECT_JSVM_OK(OH_JSVM_SetNamedProperty(env, Global(), name, value));
}
