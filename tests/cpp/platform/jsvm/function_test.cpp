// Native functions and calls in both directions.
#include <stdexcept>
#include <vector>

#include "jsvm_test_util.h"

namespace {

using JsvmFunction = JsvmTest;

// Reports what OH_JSVM_GetCbInfo gives for a capacity taken from the callback data:
// "<count>|<arg0 type>,<arg1 type>,...".
JSVM_Value DescribeArgs(JSVM_Env env, JSVM_CallbackInfo info) {
    void* data = nullptr;
    OH_JSVM_GetCbInfo(env, info, nullptr, nullptr, nullptr, &data);
    // The data pointer carries a number, not an address: the test casts the capacity to a pointer
    // and it is cast back here. It must never be dereferenced.
    size_t capacity = reinterpret_cast<size_t>(data);
    // One slot more than the capacity reported to the engine. It starts null and must still be
    // null afterwards, which is how a write past the capacity is noticed.
    std::vector<JSVM_Value> argv(capacity + 1, nullptr);
    // In and out: the room available goes in, the number of arguments the caller passed comes out,
    // which may be larger than the room.
    size_t argc = capacity;
    OH_JSVM_GetCbInfo(env, info, &argc, argv.data(), nullptr, nullptr);
    std::string text = std::to_string(argc) + "|";
    // Goes up to the capacity, not argc, so slots without an argument are described too. With argc
    // larger than the capacity it would also run past the array.
    for (size_t i = 0; i < capacity; ++i) {
        JSVM_ValueType type = JSVM_UNDEFINED;
        OH_JSVM_Typeof(env, argv[i], &type);
        text += std::to_string(type) + ",";
    }
    text += argv[capacity] == nullptr ? "end" : "overrun";
    JSVM_Value result = nullptr;
    OH_JSVM_CreateStringUtf8(env, text.data(), text.size(), &result);
    return result;
}

// Each row pairs a capacity with a call. With capacity 2, f('a') gives "1|4,0,end": one argument,
// a string (4), then an undefined (0) filling the unused slot. With four arguments the result is
// "4|4,3,end": all four are counted, but only the string and the number (3) are stored.
TEST_F(JsvmFunction, GetCbInfoFillsUpToTheCapacityAndReportsTheActualCount) {
    struct Case {
        size_t capacity;
        const char* call;
        const char* seen;
    } cases[] = {
        {0, "f()", "0|end"},        {0, "f(1, 2)", "2|end"},       {2, "f()", "0|0,0,end"},
        {2, "f('a')", "1|4,0,end"}, {2, "f('a', 1)", "2|4,3,end"}, {2, "f('a', 1, true, null)", "4|4,3,end"},
    };
    for (const Case& c : cases) {
        // The record lives for one iteration only. That is enough because f is called within it
        // and the next row replaces the global.
        JSVM_CallbackStruct callback{DescribeArgs, reinterpret_cast<void*>(c.capacity)};
        JSVM_Value function = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "f", 1, &callback, &function));
        SetGlobal("f", function);
        EXPECT_EQ(c.seen, Text(Run(c.call))) << "capacity " << c.capacity << ": " << c.call;
    }
}

JSVM_Value ReturnThis(JSVM_Env env, JSVM_CallbackInfo info) {
    JSVM_Value thisArg = nullptr;
    OH_JSVM_GetCbInfo(env, info, nullptr, nullptr, &thisArg, nullptr);
    return thisArg;
}

TEST_F(JsvmFunction, CallbacksSeeTheirReceiverAndName) {
    JSVM_CallbackStruct callback{ReturnThis, nullptr};
    JSVM_Value function = nullptr;
    // The length is given explicitly, so the name may contain a NUL: 8 characters, the NUL and 3
    // more make the 12 checked below. Measuring up to the terminator would stop at 8.
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "nameWith\0Nul", 12, &callback, &function));
    SetGlobal("self", function);
    // Called as a method, so the receiver must be o itself; the identity comparison would fail for
    // a copy.
    EXPECT_EQ("true", Text(Run("var o = { self }; o.self() === o")));
    EXPECT_EQ("12", Text(Run("self.name.length")));
    // A null name is allowed and makes a function whose name is empty.
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, nullptr, 0, &callback, &function));
    SetGlobal("anonymous", function);
    EXPECT_EQ("", Text(Run("anonymous.name")));
}

TEST_F(JsvmFunction, CallFunctionPassesReceiverAndArguments) {
    // join() turns undefined into an empty string, so the call without arguments reads "recv,,,0":
    // the tag, two empty places and the argument count.
    JSVM_Value function = Run("(function (a, b) { return [this.tag, a, b, arguments.length].join(); })");
    JSVM_Value receiver = Run("({ tag: 'recv' })");
    JSVM_Value args[] = {String("x"), Number(2)};
    JSVM_Value result = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CallFunction(env, receiver, function, 2, args, &result));
    EXPECT_EQ("recv,x,2,2", Text(result));
    ASSERT_JSVM_OK(OH_JSVM_CallFunction(env, receiver, function, 0, nullptr, &result));
    EXPECT_EQ("recv,,,0", Text(result));
    // The result is optional.
    ASSERT_JSVM_OK(OH_JSVM_CallFunction(env, receiver, function, 0, nullptr, nullptr));
}

TEST_F(JsvmFunction, CallFunctionRefusals) {
    JSVM_Value result = nullptr;
    JSVM_Value throwing = Run("(function () { throw new RangeError('inside'); })");
    EXPECT_EQ(JSVM_FUNCTION_EXPECTED, OH_JSVM_CallFunction(env, Global(), Run("({})"), 0, nullptr, &result));
    // Claims one argument but gives no array. The refusal has to come before the function runs,
    // otherwise its RangeError would be pending and the status would differ.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_CallFunction(env, Global(), throwing, 1, nullptr, &result));
    // Here the call itself is valid and the script throws; the exception stays pending until
    // TakeException collects it.
    EXPECT_EQ(JSVM_PENDING_EXCEPTION, OH_JSVM_CallFunction(env, Global(), throwing, 0, nullptr, &result));
    EXPECT_EQ("RangeError: inside", Text(TakeException()));
}

// A callback that throws an error with a code, made as the product's host calls do.
JSVM_Value ThrowCoded(JSVM_Env env, JSVM_CallbackInfo) {
    // Only marks the exception as pending; C++ execution carries on, so the callback has to return
    // by itself. Script sees the throw once it has.
    OH_JSVM_ThrowError(env, "E_CODED", "coded failure");
    return nullptr;
}

// A callback that throws a value of its own.
JSVM_Value ThrowValue(JSVM_Env env, JSVM_CallbackInfo info) {
    size_t argc = 1;
    JSVM_Value argv[1] = {};
    OH_JSVM_GetCbInfo(env, info, &argc, argv, nullptr, nullptr);
    OH_JSVM_Throw(env, argv[0]);
    return argv[0];  // ignored: the exception wins
}

// A callback that calls back into script, which throws, and leaves that exception pending.
JSVM_Value CallArgument(JSVM_Env env, JSVM_CallbackInfo info) {
    size_t argc = 1;
    JSVM_Value argv[1] = {};
    JSVM_Value thisArg = nullptr;
    OH_JSVM_GetCbInfo(env, info, &argc, argv, &thisArg, nullptr);
    JSVM_Value result = nullptr;
    JSVM_Status status = OH_JSVM_CallFunction(env, thisArg, argv[0], 0, nullptr, &result);
    // Any other status means the script did not throw as planned. Throwing a different error makes
    // the row's expected text mismatch, so the surprise shows up in the test result.
    if (status != JSVM_PENDING_EXCEPTION) {
        OH_JSVM_ThrowError(env, nullptr, "expected the call to throw");
    }
    return nullptr;
}

// A callback that calls back into script, which throws, and swallows that exception.
JSVM_Value CallAndSwallow(JSVM_Env env, JSVM_CallbackInfo info) {
    size_t argc = 1;
    JSVM_Value argv[1] = {};
    OH_JSVM_GetCbInfo(env, info, &argc, argv, nullptr, nullptr);
    JSVM_Value global = nullptr;
    OH_JSVM_GetGlobal(env, &global);
    JSVM_Value result = nullptr;
    OH_JSVM_CallFunction(env, global, argv[0], 0, nullptr, &result);
    JSVM_Value exception = nullptr;
    // Clears the exception, so the callback ends normally. The taken value is returned as the
    // result, which lets the script show that it arrived as a return value and not as a throw.
    OH_JSVM_GetAndClearLastException(env, &exception);
    return exception;
}

JSVM_Value ThrowNative(JSVM_Env, JSVM_CallbackInfo) {
    // Must not unwind through the engine's own frames. The matching row expects a script error
    // with a fixed message, so the text given here does not reach the script.
    throw std::runtime_error("C++ failure");
}

// Installs each callback as f and runs a script that turns the outcome into text. The rows cover
// the ways a callback can end: its own error, an arbitrary value, a script exception left alone,
// one it took, and a C++ exception. The 'no throw' results keep a call that returned normally from
// looking like a pass.
TEST_F(JsvmFunction, ExceptionsLeftPendingByACallbackAreThrownIntoTheCaller) {
    struct Case {
        const char* what;
        JSVM_Value (*callback)(JSVM_Env, JSVM_CallbackInfo);
        const char* script;
        const char* seen;
    } cases[] = {
        {"ThrowError with code", ThrowCoded,
         "try { f(); 'no throw' } catch (e) { [e instanceof Error, e.code, e.message].join() }",
         "true,E_CODED,coded failure"},
        {"Throw of a value", ThrowValue, "try { f({ custom: 1 }); 'no throw' } catch (e) { e.custom }", "1"},
        {"script exception passed through", CallArgument,
         "try { f(() => { throw new TypeError('from script'); }) } catch (e) { String(e) }", "TypeError: from script"},
        {"exception taken by the callback", CallAndSwallow, "String(f(() => { throw 'taken'; }))", "taken"},
        {"C++ exception", ThrowNative, "try { f(); 'no throw' } catch (e) { e.message }",
         "native callback threw a C++ exception"},
    };
    for (const Case& c : cases) {
        JSVM_CallbackStruct callback{c.callback, nullptr};
        JSVM_Value function = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "f", SIZE_MAX, &callback, &function));
        SetGlobal("f", function);
        EXPECT_EQ(c.seen, Text(Run(c.script))) << c.what;
        // Once the script has caught the error, nothing may remain pending on the native side
        // either; starting from true makes an unwritten output fail.
        bool pending = true;
        ASSERT_JSVM_OK(OH_JSVM_IsExceptionPending(env, &pending));
        EXPECT_FALSE(pending) << c.what;
    }
}

// Calls the native function straight from C++, with no script try/catch in between, so the error
// has to come back as the status of CallFunction and keep its code.
TEST_F(JsvmFunction, AnUncaughtCallbackErrorSurfacesFromCallFunction) {
    JSVM_CallbackStruct callback{ThrowCoded, nullptr};
    JSVM_Value function = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "f", SIZE_MAX, &callback, &function));
    JSVM_Value result = nullptr;
    EXPECT_EQ(JSVM_PENDING_EXCEPTION, OH_JSVM_CallFunction(env, Global(), function, 0, nullptr, &result));
    JSVM_Value error = TakeException();
    JSVM_Value code = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetNamedProperty(env, error, "code", &code));
    EXPECT_EQ("E_CODED", Text(code));
}

// The engine keeps the record's address and reads it at every call, so a record freed
// while its function lives is a use after free that the sanitizers report.
TEST_F(JsvmFunction, CallbackRecordIsKeptByAddressAndReadAtEachCall) {
    // Static storage, since the record holds only a pointer to the text and the callback reads it
    // at call time.
    static char first[] = "first";
    static char second[] = "second";
    JSVM_CallbackStruct callback{[](JSVM_Env e, JSVM_CallbackInfo info) {
                                     void* d = nullptr;
                                     OH_JSVM_GetCbInfo(e, info, nullptr, nullptr, nullptr, &d);
                                     JSVM_Value r = nullptr;
                                     // SIZE_MAX asks for the text up to its terminating NUL, so
                                     // both strings work without a stored length.
                                     OH_JSVM_CreateStringUtf8(e, static_cast<char*>(d), SIZE_MAX, &r);
                                     return r;
                                 },
                                 first};
    JSVM_Value function = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "f", SIZE_MAX, &callback, &function));
    SetGlobal("f", function);
    EXPECT_EQ("first", Text(Run("f()")));
    // Changes the record after the function was made, without creating a new one. The same f now
    // answers "second", which shows that creation took no copy; code that makes functions must
    // keep the record alive and unmoved as long as they can be called.
    callback.data = second;
    EXPECT_EQ("second", Text(Run("f()")));
}

// Both envs belong to the same VM, so a function made in the second can be stored in the first
// one's global and outlive its own env. Calling it then must give a catchable error, because the
// env its callback would receive is gone.
TEST_F(JsvmFunction, AFunctionThatOutlivesItsEnvThrowsInsteadOfCallingBack) {
    JSVM_Env second = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &second));
    JSVM_CallbackStruct callback{ReturnThis, nullptr};
    JSVM_Value function = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(second, "fromSecond", SIZE_MAX, &callback, &function));
    SetGlobal("fromSecond", function);
    ASSERT_JSVM_OK(OH_JSVM_DestroyEnv(second));
    EXPECT_EQ("the environment of this native function was destroyed",
              Text(Run("try { fromSecond(); 'called' } catch (e) { e.message }")));
}

JSVM_Value DestroyOwnEnv(JSVM_Env env, JSVM_CallbackInfo) {
    JSVM_Value status = nullptr;
    // The destroy attempt is evaluated first and its status becomes the number returned. Making
    // that number still needs env, which works because the attempt is expected to be refused.
    OH_JSVM_CreateInt32(env, OH_JSVM_DestroyEnv(env), &status);
    return status;
}

TEST_F(JsvmFunction, EnvironmentsAreNotDestroyedFromInsideScript) {
    JSVM_CallbackStruct callback{DestroyOwnEnv, nullptr};
    JSVM_Value function = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "destroy", SIZE_MAX, &callback, &function));
    SetGlobal("destroy", function);
    // The status reaches script as a number, so it is compared in decimal text form.
    EXPECT_EQ(std::to_string(JSVM_GENERIC_FAILURE), Text(Run("destroy()")));
    // A second script run shows that the refused attempt left the env in working order.
    EXPECT_EQ("still here", Text(Run("'still here'")));
}

}  // namespace
