// A VM with one environment and an open handle scope per test, and the helpers the
// JSVM-API tests share.
#ifndef KESTREL_TESTS_JSVM_TEST_UTIL_H
#define KESTREL_TESTS_JSVM_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>

#include "ark_runtime/jsvm.h"

#define ASSERT_JSVM_OK(call) ASSERT_EQ(JSVM_OK, (call))
#define EXPECT_JSVM_OK(call) EXPECT_EQ(JSVM_OK, (call))

// Initialises the engine once per process, with gc() exposed to scripts.
void InitJsvmOnce();

// Everything a test environment holds, torn down in reverse.
struct VmWithEnv {
    JSVM_VM vm = nullptr;
    JSVM_VMScope vmScope = nullptr;
    JSVM_Env env = nullptr;
    JSVM_EnvScope envScope = nullptr;
    JSVM_HandleScope handleScope = nullptr;

    void Open();
    void Close();
};

class JsvmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Compiles and runs source in env (this test's env by default).
    JSVM_Status TryRun(const std::string& source, JSVM_Value* result = nullptr, JSVM_Env env = nullptr);
    // As TryRun, failing the test unless the run succeeds.
    JSVM_Value Run(const std::string& source, JSVM_Env env = nullptr);
    JSVM_Value String(const std::string& text);
    JSVM_Value Number(double value);
    JSVM_Value Global(JSVM_Env env = nullptr);
    // The value as script's String() gives it ("<pending exception>" if that throws).
    std::string Text(JSVM_Value value);
    // The UTF-8 content of a string value.
    std::string Utf8(JSVM_Value value);
    // Takes the pending exception, failing the test if there is none.
    JSVM_Value TakeException();
    // Sets a global of this test's env.
    void SetGlobal(const char* name, JSVM_Value value);

    VmWithEnv vm_;
    JSVM_VM vm = nullptr;
    JSVM_Env env = nullptr;
};

#endif
