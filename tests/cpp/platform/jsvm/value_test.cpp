// Values: type tests, reading and making them.
#include <cmath>
#include <cstring>
#include <limits>

#include "jsvm_test_util.h"

namespace {

using JsvmValue = JsvmTest;

TEST_F(JsvmValue, TypeofUsesThePlatformNumbers) {
    // The kinds are close to script's typeof but not the same: null has a kind of its own instead
    // of counting as an object. Arrays, dates and promises are plain objects here, and a class is
    // a function.
    struct Case {
        const char* source;
        JSVM_ValueType type;
    } cases[] = {
        {"undefined", JSVM_UNDEFINED},
        {"null", JSVM_NULL},
        {"true", JSVM_BOOLEAN},
        {"1.5", JSVM_NUMBER},
        {"NaN", JSVM_NUMBER},
        {"'s'", JSVM_STRING},
        {"Symbol('s')", JSVM_SYMBOL},
        {"({})", JSVM_OBJECT},
        {"[]", JSVM_OBJECT},
        {"new Date(0)", JSVM_OBJECT},
        {"Promise.resolve()", JSVM_OBJECT},
        {"(() => 1)", JSVM_FUNCTION},
        {"class A {}; A", JSVM_FUNCTION},
        {"10n", JSVM_BIGINT},
    };
    for (const Case& c : cases) {
        // Starts as a value that no row expects, so a call that reports success without writing
        // the type is caught.
        JSVM_ValueType type = static_cast<JSVM_ValueType>(-1);
        EXPECT_JSVM_OK(OH_JSVM_Typeof(env, Run(c.source), &type)) << c.source;
        EXPECT_EQ(c.type, type) << c.source;
    }
}

TEST_F(JsvmValue, TypePredicates) {
    // The rows pair real instances with look-alikes. A subclass of Array is an array, but a view
    // is not its buffer, an object with a name and a message is not an error, and an object with a
    // `then` method is not a promise. In the comma expression the value tested is the second
    // promise; the first has its rejection handled.
    struct Case {
        const char* source;
        bool array, arrayBuffer, error, promise;
    } cases[] = {
        {"[1]", true, false, false, false},
        {"new (class extends Array {})()", true, false, false, false},
        {"new ArrayBuffer(4)", false, true, false, false},
        {"new Uint8Array(4)", false, false, false, false},
        {"new RangeError('r')", false, false, true, false},
        {"({name: 'Error', message: 'not really'})", false, false, false, false},
        {"Promise.reject(1).catch(() => {}), Promise.resolve(1)", false, false, false, true},
        {"({then() {}})", false, false, false, false},
        {"'text'", false, false, false, false},
    };
    for (const Case& c : cases) {
        JSVM_Value value = Run(c.source);
        // Starts as the wrong answer, so IsArray has to write the right one.
        bool result = !c.array;
        EXPECT_JSVM_OK(OH_JSVM_IsArray(env, value, &result));
        EXPECT_EQ(c.array, result) << c.source;
        EXPECT_JSVM_OK(OH_JSVM_IsArraybuffer(env, value, &result));
        EXPECT_EQ(c.arrayBuffer, result) << c.source;
        EXPECT_JSVM_OK(OH_JSVM_IsError(env, value, &result));
        EXPECT_EQ(c.error, result) << c.source;
        EXPECT_JSVM_OK(OH_JSVM_IsPromise(env, value, &result));
        EXPECT_EQ(c.promise, result) << c.source;
    }
}

// A buffer is detached only once it was detached: an empty one is not, and a value
// that is no buffer is not either. (Detached buffers are met in the JavaScript suite
// crossing_refusals, where a script detaches one.)
TEST_F(JsvmValue, DetachedBufferTestIsFalseForLiveBuffersAndOtherValues) {
    for (const char* source : {"new ArrayBuffer(0)", "new ArrayBuffer(4)", "new Uint8Array(4)", "[]", "1"}) {
        // Starts true, so the expected false has to come from the call.
        bool detached = true;
        EXPECT_JSVM_OK(OH_JSVM_IsDetachedArraybuffer(env, Run(source), &detached)) << source;
        EXPECT_FALSE(detached) << source;
    }
}

TEST_F(JsvmValue, ReadingValuesChecksTheirKind) {
    // Reading does not convert: the string '1' is no number and true is no number either. `new
    // Number(1)` is an object and is refused by every reader here, and a Uint8Array is not
    // accepted in place of its buffer.
    struct Case {
        const char* source;
        JSVM_Status boolStatus, doubleStatus, int32Status, stringStatus, bufferStatus;
    } cases[] = {
        {"true", JSVM_OK, JSVM_NUMBER_EXPECTED, JSVM_NUMBER_EXPECTED, JSVM_STRING_EXPECTED, JSVM_ARRAYBUFFER_EXPECTED},
        {"1", JSVM_BOOLEAN_EXPECTED, JSVM_OK, JSVM_OK, JSVM_STRING_EXPECTED, JSVM_ARRAYBUFFER_EXPECTED},
        {"'1'", JSVM_BOOLEAN_EXPECTED, JSVM_NUMBER_EXPECTED, JSVM_NUMBER_EXPECTED, JSVM_OK, JSVM_ARRAYBUFFER_EXPECTED},
        {"new Number(1)", JSVM_BOOLEAN_EXPECTED, JSVM_NUMBER_EXPECTED, JSVM_NUMBER_EXPECTED, JSVM_STRING_EXPECTED,
         JSVM_ARRAYBUFFER_EXPECTED},
        {"new ArrayBuffer(1)", JSVM_BOOLEAN_EXPECTED, JSVM_NUMBER_EXPECTED, JSVM_NUMBER_EXPECTED, JSVM_STRING_EXPECTED,
         JSVM_OK},
        {"new Uint8Array(1)", JSVM_BOOLEAN_EXPECTED, JSVM_NUMBER_EXPECTED, JSVM_NUMBER_EXPECTED, JSVM_STRING_EXPECTED,
         JSVM_ARRAYBUFFER_EXPECTED},
    };
    for (const Case& c : cases) {
        JSVM_Value value = Run(c.source);
        bool b = false;
        double d = 0;
        int32_t i = 0;
        size_t length = 0;
        size_t byteLength = 0;
        EXPECT_EQ(c.boolStatus, OH_JSVM_GetValueBool(env, value, &b)) << c.source;
        EXPECT_EQ(c.doubleStatus, OH_JSVM_GetValueDouble(env, value, &d)) << c.source;
        EXPECT_EQ(c.int32Status, OH_JSVM_GetValueInt32(env, value, &i)) << c.source;
        // A null buffer asks for the length alone, which is enough to test the kind.
        EXPECT_EQ(c.stringStatus, OH_JSVM_GetValueStringUtf8(env, value, nullptr, 0, &length)) << c.source;
        // The data pointer is optional; here just the size is asked for.
        EXPECT_EQ(c.bufferStatus, OH_JSVM_GetArraybufferInfo(env, value, nullptr, &byteLength)) << c.source;
    }
}

TEST_F(JsvmValue, NumbersConvertToIntegersLikeScript) {
    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is dropped towards zero and the rest wraps modulo 2^32. So -1.9 becomes -1, or
    // 4294967295 unsigned; 2^31 wraps to the lowest int32; 2^32 + 5 becomes 5. NaN and the
    // infinities give 0. The lowest int32 is written as a subtraction because 2147483648 does not
    // fit in an int before the minus is applied.
    struct Case {
        double number;
        int32_t int32;
        uint32_t uint32;
    } cases[] = {
        {0, 0, 0},
        {-1, -1, 4294967295u},
        {1.9, 1, 1},
        {-1.9, -1, 4294967295u},
        {2147483648.0, -2147483647 - 1, 2147483648u},
        {4294967296.0 + 5, 5, 5},
        {std::nan(""), 0, 0},
        {inf, 0, 0},
        {-inf, 0, 0},
    };
    for (const Case& c : cases) {
        JSVM_Value value = Number(c.number);
        // The results start at 1 so that the rows expecting 0 prove that something was written.
        int32_t i = 1;
        uint32_t u = 1;
        double d = 0;
        EXPECT_JSVM_OK(OH_JSVM_GetValueInt32(env, value, &i));
        EXPECT_JSVM_OK(OH_JSVM_GetValueUint32(env, value, &u));
        EXPECT_JSVM_OK(OH_JSVM_GetValueDouble(env, value, &d));
        EXPECT_EQ(c.int32, i) << c.number;
        EXPECT_EQ(c.uint32, u) << c.number;
        // Reading as a double keeps the number unchanged. NaN is not equal to itself and needs the
        // second test.
        EXPECT_TRUE(d == c.number || (std::isnan(d) && std::isnan(c.number))) << c.number;
    }
}

TEST_F(JsvmValue, MadePrimitivesReadBack) {
    JSVM_Value value = nullptr;
    // The one handle variable is reused, so each value is stored as a global before the next call
    // overwrites it.
    ASSERT_JSVM_OK(OH_JSVM_CreateInt32(env, -7, &value));
    SetGlobal("i", value);
    // Above the int32 maximum: if it were taken as signed, script would show -294967296.
    ASSERT_JSVM_OK(OH_JSVM_CreateUint32(env, 4000000000u, &value));
    SetGlobal("u", value);
    ASSERT_JSVM_OK(OH_JSVM_CreateDouble(env, 0.5, &value));
    SetGlobal("d", value);
    ASSERT_JSVM_OK(OH_JSVM_GetBoolean(env, true, &value));
    SetGlobal("t", value);
    ASSERT_JSVM_OK(OH_JSVM_GetBoolean(env, false, &value));
    SetGlobal("f", value);
    ASSERT_JSVM_OK(OH_JSVM_GetNull(env, &value));
    SetGlobal("n", value);
    ASSERT_JSVM_OK(OH_JSVM_GetUndefined(env, &value));
    SetGlobal("un", value);
    // String is mapped over the values first because join alone would turn null and undefined into
    // empty text.
    EXPECT_EQ("-7 4000000000 0.5 true false null undefined", Text(Run("[i, u, d, t, f, n, un].map(String).join(' ')")));
}

// `bytes` is a std::string so that it can hold a NUL and know its own size. `length` is separate
// because malformed input does not read back at the size it went in.
struct Utf8Case {
    const char* what;
    std::string bytes;        // what goes in
    size_t length;            // the UTF-8 length read back
    const char* scriptCheck;  // a script expression about `s` that must be true
};

TEST_F(JsvmValue, StringsCrossAsUtf8WithExplicitLengths) {
    // The embedded NUL needs the explicit count of 3, or the std::string would stop after "a". The
    // two-byte row is 2 + 1 + 2 = 5 bytes. The astral character is 4 bytes in UTF-8 but two units
    // in script. The invalid byte becomes U+FFFD, three bytes long, so 2 bytes go in and 1 + 3 = 4
    // come back.
    const Utf8Case cases[] = {
        {"empty", std::string(), 0, "s === ''"},
        {"ascii", "hello", 5, "s === 'hello'"},
        {"embedded NUL", std::string("a\0b", 3), 3, "s.length === 3 && s.charCodeAt(1) === 0"},
        {"two-byte", "\xC3\xA9t\xC3\xA9", 5, "s === '\\u00e9t\\u00e9'"},
        {"astral", "\xF0\x9F\x98\x80", 4, "s.length === 2 && s.codePointAt(0) === 0x1F600"},
        {"invalid byte", "a\xFF", 4, "s === 'a\\uFFFD'"},
    };
    for (const Utf8Case& c : cases) {
        JSVM_Value s = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CreateStringUtf8(env, c.bytes.data(), c.bytes.size(), &s)) << c.what;
        SetGlobal("s", s);
        // Checking inside script shows that the string itself is right; a round trip alone would
        // miss an error made the same way in both directions.
        EXPECT_EQ("true", Text(Run(c.scriptCheck))) << c.what;
        size_t length = 99;
        // With a null buffer the call reports the full byte length, without a terminating NUL.
        ASSERT_JSVM_OK(OH_JSVM_GetValueStringUtf8(env, s, nullptr, 0, &length)) << c.what;
        EXPECT_EQ(c.length, length) << c.what;
        // The replaced byte cannot be recovered, so this row is left out of the round trip.
        if (std::string(c.what) != "invalid byte") {
            EXPECT_EQ(c.bytes, Utf8(s)) << c.what;
        }
    }
}

TEST_F(JsvmValue, StringsWrittenIntoSmallBuffersStopAtACharacterAndEndWithNul) {
    // The literal is split before the "c" because a hex escape takes in every hex digit that
    // follows, and c is one.
    JSVM_Value s = String(
        "ab\xE4\xB8\xAD"
        "c");  // a b 中 c: 6 bytes
    // The size includes the NUL. With 5 there is room for 4 bytes of text, but the three-byte
    // character would need 5, so it is left out whole and the result stays "ab". With 6 it fits,
    // and with 7 the entire string does.
    struct Case {
        size_t bufsize;
        const char* expected;
    } cases[] = {
        {1, ""},
        {2, "a"},
        {3, "ab"},
        {4, "ab"},
        {5, "ab"},
        {6, "ab\xE4\xB8\xAD"},
        {7,
         "ab\xE4\xB8\xAD"
         "c"},
        {64,
         "ab\xE4\xB8\xAD"
         "c"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // Filled with a visible character, so that a missing NUL leaves extra text behind and
        // breaks the comparison below.
        std::memset(buffer, 'x', sizeof buffer);
        size_t written = 99;
        ASSERT_JSVM_OK(OH_JSVM_GetValueStringUtf8(env, s, buffer, c.bufsize, &written)) << c.bufsize;
        // The count covers the text and not the NUL.
        EXPECT_EQ(std::strlen(c.expected), written) << c.bufsize;
        EXPECT_STREQ(c.expected, buffer) << c.bufsize;
    }
    size_t written = 99;
    // A real buffer of size 0 is not a length query: nothing is written, not even a NUL, and the
    // count is 0, where a null buffer would have given 6.
    char untouched = 'x';
    ASSERT_JSVM_OK(OH_JSVM_GetValueStringUtf8(env, s, &untouched, 0, &written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ('x', untouched);
}

TEST_F(JsvmValue, CreateStringUtf8AutoLengthAndNullText) {
    JSVM_Value s = nullptr;
    // SIZE_MAX asks for the length to be measured up to the first NUL, so the rest of the literal
    // is ignored.
    ASSERT_JSVM_OK(OH_JSVM_CreateStringUtf8(env, "up to NUL\0not this", SIZE_MAX, &s));
    EXPECT_EQ("up to NUL", Utf8(s));
    ASSERT_JSVM_OK(OH_JSVM_CreateStringUtf8(env, nullptr, 0, &s));
    EXPECT_EQ("", Utf8(s));
    // Null text is accepted with length 0 as the empty string, but not with a length that promises
    // bytes.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_CreateStringUtf8(env, nullptr, 3, &s));
}

TEST_F(JsvmValue, ArrayBufferStorageIsWritableAndSharedWithScript) {
    void* data = nullptr;
    JSVM_Value buffer = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateArraybuffer(env, 4, &data, &buffer));
    ASSERT_NE(nullptr, data);
    const uint8_t zeros[4] = {};
    EXPECT_EQ(0, std::memcmp(zeros, data, 4)) << "zero-filled";
    const uint8_t bytes[4] = {1, 2, 3, 250};
    std::memcpy(data, bytes, 4);
    SetGlobal("buf", buffer);
    EXPECT_EQ("1,2,3,250", Text(Run("Array.from(new Uint8Array(buf)).join()")));
    // The other direction: the script's write must show through the pointer obtained earlier,
    // without asking for it again, which proves that the storage is shared and not copied.
    Run("new Uint8Array(buf)[0] = 99");
    EXPECT_EQ(99, static_cast<uint8_t*>(data)[0]);

    void* readData = nullptr;
    size_t length = 0;
    ASSERT_JSVM_OK(OH_JSVM_GetArraybufferInfo(env, buffer, &readData, &length));
    // Asking again gives the same address as creation did.
    EXPECT_EQ(data, readData);
    EXPECT_EQ(4u, length);

    JSVM_Value empty = nullptr;
    // An empty buffer is valid, and the data pointer may be left out when it is not wanted.
    ASSERT_JSVM_OK(OH_JSVM_CreateArraybuffer(env, 0, nullptr, &empty));
    ASSERT_JSVM_OK(OH_JSVM_GetArraybufferInfo(env, empty, nullptr, &length));
    EXPECT_EQ(0u, length);
    // Read back from a script-made buffer too.
    ASSERT_JSVM_OK(OH_JSVM_GetArraybufferInfo(env, Run("new Uint16Array([258, 3]).buffer"), &readData, &length));
    EXPECT_EQ(4u, length);
    // 258 is 0x0102, so on a little-endian machine its low byte, 2, comes first. Two elements of
    // two bytes make the length of 4.
    EXPECT_EQ(2, static_cast<uint8_t*>(readData)[0]);
}

TEST_F(JsvmValue, TypedArraysViewTheBufferAndCheckTheirBounds) {
    void* data = nullptr;
    JSVM_Value buffer = nullptr;
    // 24 bytes hold exactly the three 8-byte doubles copied in below.
    ASSERT_JSVM_OK(OH_JSVM_CreateArraybuffer(env, 24, &data, &buffer));
    // Negative zero shows that the bits arrive unchanged: Object.is tells it from 0, although join
    // prints it as 0.
    const double numbers[3] = {1.5, -0.0, 1e300};
    std::memcpy(data, numbers, sizeof numbers);
    JSVM_Value view = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateTypedarray(env, JSVM_FLOAT64_ARRAY, 3, buffer, 0, &view));
    SetGlobal("view", view);
    EXPECT_EQ("true", Text(Run("view instanceof Float64Array && view.length === 3 && Object.is(view[1], -0)")));
    EXPECT_EQ("1.5,0,1e+300", Text(Run("Array.from(view).join()")));
    // 20 + 2 * 2 = 24, so this view ends exactly at the end of the buffer, which is allowed.
    ASSERT_JSVM_OK(OH_JSVM_CreateTypedarray(env, JSVM_UINT16_ARRAY, 2, buffer, 20, &view));
    SetGlobal("view", view);
    EXPECT_EQ("true", Text(Run("view instanceof Uint16Array && view.byteOffset === 20 && view.length === 2")));

    // Each row breaks one rule. Four doubles need 32 of 24 bytes. One double at offset 4 would end
    // at 12, inside the buffer, but 4 is not a multiple of 8. Offset 25 is refused even for an
    // empty view. In the last row the length times 4 does not fit in a 64-bit size, so the check
    // must not rest on the plain product.
    struct Case {
        JSVM_TypedarrayType type;
        size_t length;
        size_t offset;
    } faults[] = {
        {JSVM_FLOAT64_ARRAY, 4, 0},             // past the end
        {JSVM_FLOAT64_ARRAY, 1, 4},             // misaligned
        {JSVM_UINT8_ARRAY, 0, 25},              // offset past the end
        {JSVM_INT32_ARRAY, size_t(-1) / 2, 0},  // a length whose byte count overflows
    };
    for (const Case& c : faults) {
        EXPECT_EQ(JSVM_PENDING_EXCEPTION, OH_JSVM_CreateTypedarray(env, c.type, c.length, buffer, c.offset, &view))
            << c.length << "@" << c.offset;
        // Taking the exception clears it, which the Run on the next line depends on.
        SetGlobal("thrown", TakeException());
        EXPECT_EQ("true", Text(Run("thrown instanceof RangeError"))) << c.length << "@" << c.offset;
    }
    // A value that is no buffer, or a number that names no array type, is a mistake in the call:
    // it gets a status and leaves no RangeError to take.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_CreateTypedarray(env, JSVM_UINT8_ARRAY, 0, Run("({})"), 0, &view));
    EXPECT_EQ(JSVM_INVALID_ARG,
              OH_JSVM_CreateTypedarray(env, static_cast<JSVM_TypedarrayType>(99), 0, buffer, 0, &view));
}

// Views read back as what they are: kind, length, place in the buffer, the buffer itself
// and a data pointer already moved to the first element; DataViews likewise, checked
// against the buffer's end as typed arrays are. Anything else is refused.
TEST_F(JsvmValue, TypedArrayAndDataViewInfoAndDataViewCreation) {
    // Kept as a global so that every row below builds its view on this same buffer.
    Run("var bytes = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]).buffer");
    JSVM_Value buffer = Run("bytes");
    void* base = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetArraybufferInfo(env, buffer, &base, nullptr));
    // Typed array lengths count elements while offsets count bytes: the Int16Array has length 3 at
    // byte 2, and eight bytes make one Float64 element. The clamped array starts at 7 and gets the
    // one byte left. A DataView's length is in bytes.
    struct Case {
        const char* source;
        bool typed;
        bool dataView;
        JSVM_TypedarrayType type;
        size_t length;
        size_t offset;
    } cases[] = {
        {"new Int16Array(bytes, 2, 3)", true, false, JSVM_INT16_ARRAY, 3, 2},
        {"new Float64Array(bytes)", true, false, JSVM_FLOAT64_ARRAY, 1, 0},
        {"new BigUint64Array(bytes)", true, false, JSVM_BIGUINT64_ARRAY, 1, 0},
        {"new Uint8ClampedArray(bytes, 7)", true, false, JSVM_UINT8_CLAMPED_ARRAY, 1, 7},
        {"new DataView(bytes, 3, 4)", false, true, JSVM_INT8_ARRAY, 4, 3},
        {"bytes", false, false, JSVM_INT8_ARRAY, 0, 0},
        {"[1, 2]", false, false, JSVM_INT8_ARRAY, 0, 0},
    };
    for (const Case& c : cases) {
        JSVM_Value value = Run(c.source);
        bool typed = true;
        bool dataView = true;
        ASSERT_JSVM_OK(OH_JSVM_IsTypedarray(env, value, &typed));
        ASSERT_JSVM_OK(OH_JSVM_IsDataview(env, value, &dataView));
        EXPECT_EQ(c.typed, typed) << c.source;
        EXPECT_EQ(c.dataView, dataView) << c.source;
        // No typed row expects this starting type, so those rows prove that it was written. The
        // DataView call has no type to report, so its row expects the starting value back.
        JSVM_TypedarrayType type = JSVM_INT8_ARRAY;
        size_t length = 0;
        void* data = nullptr;
        JSVM_Value under = nullptr;
        size_t offset = 99;
        // Values that are no view go to the typed array call here and to the DataView call just
        // below, so that both are seen to refuse them.
        JSVM_Status status = c.dataView ? OH_JSVM_GetDataviewInfo(env, value, &length, &data, &under, &offset)
                                        : OH_JSVM_GetTypedarrayInfo(env, value, &type, &length, &data, &under, &offset);
        if (!c.typed && !c.dataView) {
            EXPECT_EQ(JSVM_INVALID_ARG, status) << c.source;
            EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_GetDataviewInfo(env, value, &length, &data, &under, &offset));
            continue;
        }
        ASSERT_JSVM_OK(status);
        EXPECT_EQ(c.type, type) << c.source;
        EXPECT_EQ(c.length, length) << c.source;
        EXPECT_EQ(c.offset, offset) << c.source;
        EXPECT_EQ(static_cast<uint8_t*>(base) + c.offset, data) << c.source;
        bool same = false;
        // Compares identity: the buffer handed back must be the same script object, not another
        // one over the same bytes.
        ASSERT_JSVM_OK(OH_JSVM_StrictEquals(env, buffer, under, &same));
        EXPECT_TRUE(same) << c.source;
    }

    JSVM_Value view = nullptr;
    // 5 + 3 = 8 just reaches the end, and index 2 of the view is byte 7 of the buffer, which holds
    // 8. One byte more, as tried below, would end at 9 and throws a RangeError.
    ASSERT_JSVM_OK(OH_JSVM_CreateDataview(env, 3, buffer, 5, &view));
    SetGlobal("view", view);
    EXPECT_EQ("true", Text(Run("view instanceof DataView && view.byteOffset === 5 && view.getUint8(2) === 8")));
    EXPECT_EQ(JSVM_PENDING_EXCEPTION, OH_JSVM_CreateDataview(env, 4, buffer, 5, &view));
    SetGlobal("thrown", TakeException());
    EXPECT_EQ("true", Text(Run("thrown instanceof RangeError")));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_CreateDataview(env, 0, Run("({})"), 0, &view));
}

// A Map made from native code is the engine's own Map.
TEST_F(JsvmValue, CreateMapMakesAnEmptyMap) {
    JSVM_Value map = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateMap(env, &map));
    SetGlobal("made", map);
    // instanceof ties the map to this environment's own Map. `set` returns the map, so the chain
    // goes on to look up the entry just stored, with the map as its own key.
    EXPECT_EQ("true", Text(Run("made instanceof Map && made.size === 0 && made.set(made, 1).get(made) === 1")));
}

TEST_F(JsvmValue, ArraysWithLength) {
    // 2^32 - 1 is the greatest length a script array can have. One more is refused with a status
    // instead of a RangeError, so there is no exception to take.
    struct Case {
        size_t length;
        JSVM_Status status;
        const char* scriptLength;
    } cases[] = {
        {0, JSVM_OK, "0"},
        {3, JSVM_OK, "3"},
        {100000, JSVM_OK, "100000"},
        {4294967295u, JSVM_OK, "4294967295"},
        {size_t{4294967296u}, JSVM_INVALID_ARG, nullptr},
    };
    for (const Case& c : cases) {
        JSVM_Value array = nullptr;
        EXPECT_EQ(c.status, OH_JSVM_CreateArrayWithLength(env, c.length, &array)) << c.length;
        if (c.status != JSVM_OK) {
            continue;
        }
        SetGlobal("a", array);
        EXPECT_EQ(c.scriptLength, Text(Run("a.length"))) << c.length;
        // The length is set without filling in elements: index 0 must be a hole, not a stored
        // undefined.
        EXPECT_EQ("true", Text(Run("Array.isArray(a) && !(0 in a)"))) << c.length;
    }
    JSVM_Value array = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateArray(env, &array));
    // Starts at 99 so that the 0 has to be written by the call.
    uint32_t length = 99;
    ASSERT_JSVM_OK(OH_JSVM_GetArrayLength(env, array, &length));
    EXPECT_EQ(0u, length);
}

TEST_F(JsvmValue, InstanceofFollowsScript) {
    // Class declarations stay visible to later scripts in the environment, so the rows can name
    // them. Throwing needs defineProperty because functions inherit a read-only
    // Symbol.hasInstance, and a plain assignment would not put one on it.
    Run("class Base {}; class Derived extends Base {};"
        "var Odd = { [Symbol.hasInstance](v) { return v === 7; } };"
        "var Throwing = function () {}; Object.defineProperty(Throwing, Symbol.hasInstance,"
        "  { value() { throw new Error('no'); } });");
    // A primitive is not an instance of its wrapper, so 1 and Number give false. Odd would work on
    // the right of instanceof in script, but the native call insists on a function and refuses it
    // before its hook is asked.
    struct Case {
        const char* value;
        const char* constructor;
        JSVM_Status status;
        bool result;
    } cases[] = {
        {"new Derived()", "Base", JSVM_OK, true},
        {"new Base()", "Derived", JSVM_OK, false},
        {"[]", "Array", JSVM_OK, true},
        {"[]", "Object", JSVM_OK, true},
        {"1", "Number", JSVM_OK, false},
        {"new Derived()", "({})", JSVM_FUNCTION_EXPECTED, false},
        {"new Derived()", "Odd", JSVM_FUNCTION_EXPECTED, false},
        {"({})", "Throwing", JSVM_PENDING_EXCEPTION, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer; it is compared only where the call
        // succeeds.
        bool result = !c.result;
        EXPECT_EQ(c.status, OH_JSVM_Instanceof(env, Run(c.value), Run(c.constructor), &result))
            << c.value << " instanceof " << c.constructor;
        if (c.status == JSVM_OK) {
            EXPECT_EQ(c.result, result) << c.value << " instanceof " << c.constructor;
        } else if (c.status == JSVM_PENDING_EXCEPTION) {
            // Takes the exception thrown by the hook, which also leaves the environment free to
            // run script again.
            EXPECT_EQ("Error: no", Text(TakeException()));
        }
    }
}

TEST_F(JsvmValue, StrictEqualsFollowsScript) {
    Run("var o = {};");
    // These are the rules of ===: NaN differs from itself, 0 equals -0, strings compare by content
    // and objects by identity, and no type is converted.
    struct Case {
        const char* lhs;
        const char* rhs;
        bool equal;
    } cases[] = {
        {"1", "1", true},     {"1", "'1'", false},          {"NaN", "NaN", false},
        {"0", "-0", true},    {"'ab'", "'a' + 'b'", true},  {"o", "o", true},
        {"o", "({})", false}, {"null", "undefined", false},
    };
    for (const Case& c : cases) {
        bool equal = !c.equal;
        EXPECT_JSVM_OK(OH_JSVM_StrictEquals(env, Run(c.lhs), Run(c.rhs), &equal));
        EXPECT_EQ(c.equal, equal) << c.lhs << " === " << c.rhs;
    }
}

TEST_F(JsvmValue, CoerceToStringRunsToStringAndReportsThrows) {
    // `text` is the string for rows that succeed and the exception for the others. A symbol throws
    // here, as it does when joined to a string in script, although calling String() on one would
    // work.
    struct Case {
        const char* source;
        JSVM_Status status;
        const char* text;
    } cases[] = {
        {"42", JSVM_OK, "42"},
        {"null", JSVM_OK, "null"},
        {"[1, [2, 3]]", JSVM_OK, "1,2,3"},
        {"({ toString() { return 'custom'; } })", JSVM_OK, "custom"},
        {"({ toString() { throw new Error('nope'); } })", JSVM_PENDING_EXCEPTION, "Error: nope"},
        {"Symbol('s')", JSVM_PENDING_EXCEPTION, "TypeError: Cannot convert a Symbol value to a string"},
    };
    for (const Case& c : cases) {
        JSVM_Value string = nullptr;
        EXPECT_EQ(c.status, OH_JSVM_CoerceToString(env, Run(c.source), &string)) << c.source;
        // On failure the exception is read in place of the string, which also clears it for the
        // next row.
        EXPECT_EQ(c.text, c.status == JSVM_OK ? Utf8(string) : Text(TakeException())) << c.source;
    }
}

TEST_F(JsvmValue, JsonParseMakesValuesAndLeavesSyntaxErrorsPending) {
    // `text` holds the keys of an object or the joined elements of an array. JSON makes
    // "__proto__" an ordinary key, so it is listed and does not set the prototype. join prints
    // null as nothing, which is why the array row ends in a comma.
    struct Case {
        const char* json;
        JSVM_Status status;
        const char* text;
    } cases[] = {
        {"{\"a\": [1, -0, \"x\"], \"__proto__\": null}", JSVM_OK, "a,__proto__"},
        {"[1.5, true, null]", JSVM_OK, "1.5,true,"},
        {"{\"a\": ", JSVM_PENDING_EXCEPTION, "SyntaxError"},
    };
    for (const Case& c : cases) {
        JSVM_Value text = nullptr;
        ASSERT_EQ(JSVM_OK, OH_JSVM_CreateStringUtf8(env, c.json, SIZE_MAX, &text));
        JSVM_Value parsed = nullptr;
        EXPECT_EQ(c.status, OH_JSVM_JsonParse(env, text, &parsed)) << c.json;
        if (c.status != JSVM_OK) {
            // rfind from position 0 matches at the start alone, so this pins the kind of error and
            // leaves the engine's wording of the message free.
            EXPECT_EQ(0u, Text(TakeException()).rfind(c.text, 0)) << c.json;
            continue;
        }
        JSVM_Value global = nullptr;
        JSVM_Value describe = nullptr;
        JSVM_Value described = nullptr;
        ASSERT_EQ(JSVM_OK, OH_JSVM_GetGlobal(env, &global));
        // An arrow function has no `this` of its own, so the global passed as receiver below does
        // not affect the outcome.
        describe = Run("(v) => Array.isArray(v) ? v.join() : Object.keys(v).join()");
        // One argument is passed, so the address of `parsed` serves as the argument array.
        ASSERT_EQ(JSVM_OK, OH_JSVM_CallFunction(env, global, describe, 1, &parsed, &described));
        EXPECT_EQ(c.text, Utf8(described)) << c.json;
    }
    JSVM_Value notText = Run("42");
    JSVM_Value parsed = nullptr;
    // The number is not turned into text first, unlike in script, where JSON.parse(42) gives 42.
    EXPECT_EQ(JSVM_STRING_EXPECTED, OH_JSVM_JsonParse(env, notText, &parsed));
}

}  // namespace
