/*
 * Keeps a JSVM VM on one dedicated thread and feeds it work through a mutex-guarded queue. The
 * constructor, the destructor and the env methods wrap their engine calls in a task and wait for
 * its result; the loop takes tasks from the front, so they run in the order queued. A waiting call
 * made from the script thread itself would block the loop that has to run it, until the deadline
 * ends the process.
 */
#include "vm_thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// The engine is initialised once per process; every later OH_JSVM_Init fails.
void initEngineOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_EQ(JSVM_OK, OH_JSVM_Init(nullptr)); });
}

}  // namespace

// thread_ is the last member declared, so the mutex, condition variable and queue exist before
// loop() touches them.
VmThread::VmThread() : thread_([this] { loop(); }) {
    call([this] {
        initEngineOnce();
        ASSERT_EQ(JSVM_OK, OH_JSVM_CreateVM(nullptr, &vm_));
        ASSERT_EQ(JSVM_OK, OH_JSVM_OpenVMScope(vm_, &vmScope_));
    });
}

VmThread::~VmThread() {
    call([this] {
        // Still null when CreateVM failed: the constructor's ASSERT leaves only its own task.
        if (vm_ == nullptr)
            return;
        // Destroys the envs a test left behind, and their inspectors with them.
        EXPECT_EQ(JSVM_OK, OH_JSVM_CloseVMScope(vm_, vmScope_));
        EXPECT_EQ(JSVM_OK, OH_JSVM_DestroyVM(vm_));
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so the loop cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void VmThread::dieStuck() {
    std::fprintf(stderr, "script thread did not finish a task within 60 s\n");
    std::fflush(stderr);
    // Exits without running static destructors or joining the thread that is still busy.
    std::_Exit(3);
}

void VmThread::enqueue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
}

void VmThread::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Tests the queue, not stopping_, so tasks queued before the stop still run.
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the mutex released, so other threads can queue work meanwhile.
        task();
    }
}

JSVM_Env VmThread::createEnv() {
    return call([this] {
        JSVM_Env env = nullptr;
        EXPECT_EQ(JSVM_OK, OH_JSVM_CreateEnv(vm_, 0, nullptr, &env));
        return env;
    });
}

void VmThread::destroyEnv(JSVM_Env env) {
    call([env] { EXPECT_EQ(JSVM_OK, OH_JSVM_DestroyEnv(env)); });
}

void VmThread::nudge(JSVM_Env env) {
    call([env] {
        JSVM_HandleScope scope = nullptr;
        ASSERT_EQ(JSVM_OK, OH_JSVM_OpenHandleScope(env, &scope));
        JSVM_Value value = nullptr;
        EXPECT_EQ(JSVM_OK, OH_JSVM_GetUndefined(env, &value));
        EXPECT_EQ(JSVM_OK, OH_JSVM_CloseHandleScope(env, scope));
    });
}

namespace {

std::string utf8Of(JSVM_Env env, JSVM_Value value) {
    JSVM_Value text = nullptr;
    if (OH_JSVM_CoerceToString(env, value, &text) != JSVM_OK)
        return "<not a string>";
    size_t length = 0;
    if (OH_JSVM_GetValueStringUtf8(env, text, nullptr, 0, &length) != JSVM_OK)
        return "<unreadable>";
    // The reported length excludes the terminator: "abc" gives 3 and needs 4 bytes.
    std::vector<char> buffer(length + 1);
    if (OH_JSVM_GetValueStringUtf8(env, text, buffer.data(), buffer.size(), &length) != JSVM_OK) {
        return "<unreadable>";
    }
    return std::string(buffer.data(), length);
}

}  // namespace

std::string VmThread::run(JSVM_Env env, const std::string& source, const std::string& name) {
    JSVM_HandleScope scope = nullptr;
    if (OH_JSVM_OpenHandleScope(env, &scope) != JSVM_OK)
        return "<no handle scope>";
    std::string outcome;
    JSVM_Value code = nullptr;
    JSVM_Script script = nullptr;
    JSVM_Value result = nullptr;
    JSVM_ScriptOrigin origin{nullptr, name.c_str(), 0, 0};
    JSVM_Status status = OH_JSVM_CreateStringUtf8(env, source.data(), source.size(), &code);
    if (status == JSVM_OK) {
        status = OH_JSVM_CompileScriptWithOrigin(env, code, nullptr, 0, true, nullptr, &origin, &script);
    }
    if (status == JSVM_OK)
        status = OH_JSVM_RunScript(env, script, &result);
    if (status == JSVM_OK) {
        outcome = utf8Of(env, result);
    } else if (status == JSVM_PENDING_EXCEPTION) {
        JSVM_Value exception = nullptr;
        // Must come before utf8Of: coercion to a string is refused while an exception is pending.
        OH_JSVM_GetAndClearLastException(env, &exception);
        outcome = "exception: " + utf8Of(env, exception);
    } else {
        outcome = "status " + std::to_string(status);
    }
    // outcome is a C++ string, so it outlives the handles released here.
    OH_JSVM_CloseHandleScope(env, scope);
    return outcome;
}
