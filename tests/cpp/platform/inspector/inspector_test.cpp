// The inspector operations of the JSVM-API driven from a script thread, with the test
// thread as the debugger front end over real loopback sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ark_runtime/jsvm.h"
#include "debugger_front_end.h"
#include "vm_thread.h"

namespace {

using namespace std::chrono_literals;

// Test binaries run in parallel, so each open tries random ports until one is free.
uint16_t openOnFreePort(VmThread& thread, JSVM_Env env, const char* host = "localhost") {
    // The seed comes from the system, so test processes running side by side draw different port
    // sequences instead of colliding on the same one.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The remainder is 0 to 29999, so ports run from 20000 to 49999. That fits uint16_t and
        // can't produce 0, which is kept as the failure result.
        const auto port = static_cast<uint16_t>(20000 + random() % 30000);
        // A result other than JSVM_OK counts as a taken port, so a host that can't be opened uses
        // up the 50 attempts before the failure is reported.
        if (thread.call([&] { return OH_JSVM_OpenInspector(env, host, port); }) == JSVM_OK)
            return port;
    }
    ADD_FAILURE() << "no free port";
    // ADD_FAILURE records the failure but does not leave the function, so callers must check for 0
    // themselves before using the port.
    return 0;
}

std::string hostOf(uint16_t port) {
    return "localhost:" + std::to_string(port);
}

std::vector<Json> targetsOf(const HttpReply& reply) {
    std::vector<Json> targets;
    // The reply body is a bare JSON array. Wrapping it gives the array a key to look up: "[{...}]"
    // becomes {"list":[{...}]}.
    const Json list = parseJson("{\"list\":" + reply.body + "}");
    // A property tree stores array elements as children with empty keys, which is why key goes
    // unused. Their order is kept, and attach relies on it for its index.
    for (const auto& [key, target] : list.get_child("list")) {
        targets.push_back(target);
    }
    return targets;
}

// Connects a client to the env's target (the one whose id the list gives at index).
void attach(DevToolsClient& client, uint16_t port, size_t index = 0) {
    auto targets = targetsOf(httpGet(port, "/json/list", hostOf(port)));
    // ASSERT macros need a function returning void, and they leave just this helper. The calling
    // test carries on after a failed attach.
    ASSERT_GT(targets.size(), index);
    ASSERT_TRUE(client.connect(port, "/" + targets[index].get<std::string>("id"), hostOf(port)));
}

// With the script thread idle, messages are served at its next engine entry: keep
// entering until the response is there.
Json servedResponse(VmThread& thread, JSVM_Env env, DevToolsClient& client, int id) {
    // This deadline bounds the whole loop, while the 20ms below bounds a single wait for the
    // reply.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // One nudge is not enough: the message may reach the endpoint after that entry has
        // finished, so the thread is entered again on each turn.
        thread.nudge(env);
        if (auto reply = client.response(id, 20ms))
            return *reply;
    }
    ADD_FAILURE() << "no response to message " << id;
    // The empty tree lets callers continue. A get with a default then yields the default, while a
    // get without one throws.
    return Json();
}

// Unlike servedResponse this does not nudge, so it suits a script thread that serves messages by
// itself: held in the wait, paused, or interrupted while running.
Json mustRespond(DevToolsClient& client, int id) {
    auto reply = client.response(id);
    EXPECT_TRUE(reply) << "no response to message " << id;
    // The test on reply keeps a timeout from being dereferenced, so a missing response is reported
    // once, by the line above.
    EXPECT_FALSE(reply && reply->get_child_optional("error")) << "message " << id << " failed";
    return reply ? *reply : Json();
}

// Notifications are taken one at a time per method, so two calls with the same method give two
// successive messages, as the stepping test needs for its two pauses.
Json mustNotify(DevToolsClient& client, const std::string& method) {
    auto message = client.notification(method);
    EXPECT_TRUE(message) << "no " << method;
    return message ? *message : Json();
}

// The next scriptParsed notification for url, skipping those of other scripts.
Json scriptParsed(DevToolsClient& client, const std::string& url) {
    // Skipped notifications are consumed and can't be asked for later. The timeout applies to a
    // single wait, so it starts afresh after each script that doesn't match.
    for (;;) {
        auto message = client.notification("Debugger.scriptParsed");
        if (!message) {
            ADD_FAILURE() << "no Debugger.scriptParsed for " << url;
            return Json();
        }
        if (message->get<std::string>("params.url", "") == url)
            return *message;
    }
}

// Script thread only: calls the env's global function name with one integer argument
// and reads back an integer result (-1 when any step fails).
int32_t callGlobal(JSVM_Env env, const char* name, int32_t argument) {
    // The scope owns the handles created below. They must not be used after it closes, so the
    // result leaves as a plain integer.
    JSVM_HandleScope scope = nullptr;
    if (OH_JSVM_OpenHandleScope(env, &scope) != JSVM_OK)
        return -1;
    // A function that really returns -1 can't be told from a failed call, so choose test functions
    // with other results.
    int32_t outcome = -1;
    JSVM_Value global = nullptr;
    JSVM_Value function = nullptr;
    JSVM_Value arg = nullptr;
    JSVM_Value result = nullptr;
    // The chain stops at the first failure, so a handle that was not obtained is not passed on to
    // the next step.
    const bool ok = OH_JSVM_GetGlobal(env, &global) == JSVM_OK &&
                    OH_JSVM_GetNamedProperty(env, global, name, &function) == JSVM_OK &&
                    OH_JSVM_CreateInt32(env, argument, &arg) == JSVM_OK &&
                    OH_JSVM_CallFunction(env, global, function, 1, &arg, &result) == JSVM_OK &&
                    OH_JSVM_GetValueInt32(env, result, &outcome) == JSVM_OK;
    // This discards whatever a failed step may have left in outcome, so the caller sees -1 in that
    // case.
    if (!ok)
        outcome = -1;
    EXPECT_EQ(JSVM_OK, OH_JSVM_CloseHandleScope(env, scope));
    return outcome;
}

class InspectorTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so tests share neither the script thread nor
    // its environments.
    VmThread thread;
};

TEST_F(InspectorTest, ListsEveryOpenEnvironmentAsATargetOfOneEndpoint) {
    JSVM_Env first = thread.createEnv();
    JSVM_Env second = thread.createEnv();
    const uint16_t port = openOnFreePort(thread, first);
    ASSERT_NE(0, port);
    // A second environment asking for the same host and port joins the running endpoint instead of
    // failing on a port in use.
    ASSERT_EQ(JSVM_OK, thread.call([&] { return OH_JSVM_OpenInspector(second, "localhost", port); }));

    for (const char* path : {"/json", "/json/list"}) {
        SCOPED_TRACE(path);
        HttpReply reply = httpGet(port, path, hostOf(port));
        ASSERT_EQ(200, reply.status);
        auto targets = targetsOf(reply);
        ASSERT_EQ(2u, targets.size());
        // The set drops duplicates, so a size of 2 after the loop shows that the two targets have
        // different ids.
        std::set<std::string> ids;
        for (const Json& target : targets) {
            const std::string id = target.get<std::string>("id");
            ids.insert(id);
            EXPECT_EQ("node", target.get<std::string>("type"));
            EXPECT_EQ("ws://" + hostOf(port) + "/" + id, target.get<std::string>("webSocketDebuggerUrl"));
            // The check is for the socket address inside the front-end URL, leaving the rest of
            // that URL free to change.
            EXPECT_NE(std::string::npos,
                      target.get<std::string>("devtoolsFrontendUrl").find("ws=" + hostOf(port) + "/" + id));
            EXPECT_FALSE(target.get<std::string>("title").empty());
            // These two fields need only be present and may be empty, unlike the title above.
            EXPECT_TRUE(target.get_child_optional("description"));
            EXPECT_TRUE(target.get_child_optional("url"));
        }
        EXPECT_EQ(2u, ids.size());
    }

    HttpReply version = httpGet(port, "/json/version", hostOf(port));
    ASSERT_EQ(200, version.status);
    Json versionJson = parseJson(version.body);
    EXPECT_FALSE(versionJson.get<std::string>("Browser").empty());
    EXPECT_EQ("1.1", versionJson.get<std::string>("Protocol-Version"));
    // The Host is acceptable here, so the unknown path is what decides the status: 404 rather than
    // 403.
    EXPECT_EQ(404, httpGet(port, "/json/protocol-of-nothing", hostOf(port)).status);

    // Closing one target leaves the other; closing the last stops the listener.
    ASSERT_EQ(JSVM_OK, thread.call([&] { return OH_JSVM_CloseInspector(first); }));
    EXPECT_EQ(1u, targetsOf(httpGet(port, "/json/list", hostOf(port))).size());
    ASSERT_EQ(JSVM_OK, thread.call([&] { return OH_JSVM_CloseInspector(second); }));
    // There is no retry, so the listener must already be gone when the closing call returns.
    EXPECT_FALSE(portAccepts(port));

    // And the port can be opened again afterwards.
    ASSERT_EQ(JSVM_OK, thread.call([&] { return OH_JSVM_OpenInspector(first, "127.0.0.1", port); }));
    EXPECT_EQ(1u, targetsOf(httpGet(port, "/json/list", "127.0.0.1:" + std::to_string(port))).size());
}

TEST_F(InspectorTest, AnswersOnlyRequestsAddressedToALoopbackHost) {
    JSVM_Env env = thread.createEnv();
    const uint16_t port = openOnFreePort(thread, env);
    ASSERT_NE(0, port);
    const std::string p = std::to_string(port);
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"localhost:" + p, 200},
        {"localhost", 200},
        {"LocalHost:" + p, 200},
        {"127.0.0.1:" + p, 200},
        {"127.1.2.3", 200},
        {"[::1]:" + p, 200},
        {"[::1]", 200},
        {"", 403},
        {"evil.example:" + p, 403},
        {"evil.example", 403},
        {"localhost.evil.example:" + p, 403},
        {"127.0.0.1.evil.example", 403},
        {"10.0.0.1:" + p, 403},
        {"0.0.0.0:" + p, 403},
        {"[::ffff:7f00:1]:" + p, 403},
        {"localhost:" + p + "x", 403},
        {"localhost:99999", 403},
        {"[::1:" + p, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Host: " + c.host);
        EXPECT_EQ(c.status, httpGet(port, "/json/list", c.host).status);
        EXPECT_EQ(c.status, httpGet(port, "/json/version", c.host).status);
    }

    // The id is a real one, so the refusal that follows can come from the Host header and not from
    // an unknown target.
    const std::string id = targetsOf(httpGet(port, "/json/list", hostOf(port)))[0].get<std::string>("id");
    DevToolsClient rebound;
    int refusal = 0;
    EXPECT_FALSE(rebound.connect(port, "/" + id, "evil.example:" + p, &refusal));
    EXPECT_EQ(403, refusal);
    DevToolsClient unknownTarget;
    // Here the Host is acceptable and the path is not. The 404 overwrites the 403 left in refusal
    // by the previous attempt.
    EXPECT_FALSE(unknownTarget.connect(port, "/not-a-target", hostOf(port), &refusal));
    EXPECT_EQ(404, refusal);
    DevToolsClient local;
    EXPECT_TRUE(local.connect(port, "/" + id, "127.0.0.1:" + p));
}

TEST_F(InspectorTest, RefusesWhatCannotBeOpenedSafely) {
    JSVM_Env env = thread.createEnv();
    // The blocker must live through the loop below, since its port has to stay occupied while the
    // cases run.
    PortBlocker busy;
    struct Case {
        const char* host;
        uint16_t port;
        const char* why;
    };
    const Case cases[] = {
        {"0.0.0.0", 0, "every interface"},         {"192.0.2.1", 0, "not a loopback address"},
        {"::", 0, "every IPv6 interface"},         {"name.invalid", 0, "does not resolve"},
        {"127.0.0.1", busy.port(), "port in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A 0 in the table means "use the blocker's port". Passing 0 itself would give
        // JSVM_INVALID_ARG, as checked below, instead of the generic failure expected here.
        const uint16_t port = c.port != 0 ? c.port : busy.port();
        // The same environment is used throughout, so a failed open must leave it unopened. The
        // failing close and the successful open further down depend on that.
        EXPECT_EQ(JSVM_GENERIC_FAILURE, thread.call([&] { return OH_JSVM_OpenInspector(env, c.host, port); }));
    }
    // The port is nonzero, so the null host is the one invalid argument.
    EXPECT_EQ(JSVM_INVALID_ARG, thread.call([&] { return OH_JSVM_OpenInspector(env, nullptr, 9); }));
    EXPECT_EQ(JSVM_INVALID_ARG, thread.call([&] { return OH_JSVM_OpenInspector(env, "127.0.0.1", 0); }));
    // Nothing is open: closing fails, and a wait returns at once instead of hanging.
    EXPECT_EQ(JSVM_GENERIC_FAILURE, thread.call([&] { return OH_JSVM_CloseInspector(env); }));
    EXPECT_EQ(JSVM_GENERIC_FAILURE, thread.call([&] { return OH_JSVM_WaitForDebugger(env, true); }));

    const uint16_t port = openOnFreePort(thread, env);
    ASSERT_NE(0, port);
    // A second open of the same env fails and leaves the first endpoint as it was.
    EXPECT_EQ(JSVM_GENERIC_FAILURE, thread.call([&] { return OH_JSVM_OpenInspector(env, "localhost", port); }));
    EXPECT_EQ(1u, targetsOf(httpGet(port, "/json/list", hostOf(port))).size());
}

TEST_F(InspectorTest, WaitHoldsTheThreadUntilRunIfWaitingThenABreakpointByUrlPauses) {
    JSVM_Env env = thread.createEnv();
    const uint16_t port = openOnFreePort(thread, env);
    ASSERT_NE(0, port);

    // This is posted rather than called because the wait blocks the script thread, and the test
    // thread has to stay free to act as the client. The lambdas capture locals by reference, so
    // those must outlive the futures.
    auto waited = thread.post([&] { return OH_JSVM_WaitForDebugger(env, false); });
    // Written on the script thread and read on the test thread, hence atomic.
    std::atomic<bool> laterWorkStarted{false};
    auto ran = thread.post([&] {
        laterWorkStarted = true;
        return VmThread::run(env,
                             "function add(a, b) {\n"
                             "  const sum = a + b;\n"
                             "  return sum;\n"
                             "}\n"
                             "add(2, 3) * 10;\n",
                             "breakpoint_test.js");
    });

    DevToolsClient client;
    attach(client, port);
    mustRespond(client, client.send("Runtime.enable"));
    mustRespond(client, client.send("Debugger.enable"));
    Json breakpoint = mustRespond(
        client, client.send("Debugger.setBreakpointByUrl", R"({"lineNumber":2,"url":"breakpoint_test.js"})"));
    const std::string breakpointId = breakpoint.get<std::string>("result.breakpointId", "");
    EXPECT_FALSE(breakpointId.empty());
    // The wait served all of that while the queued script stayed queued.
    EXPECT_FALSE(laterWorkStarted);
    // A zero wait polls the future, so this checks that the wait has not ended without blocking
    // the test.
    EXPECT_EQ(std::future_status::timeout, waited.wait_for(0s));

    // This ends the wait, after which the script thread goes on to the queued script.
    mustRespond(client, client.send("Runtime.runIfWaitingForDebugger"));
    Json parsed = mustNotify(client, "Debugger.scriptParsed");
    EXPECT_EQ("breakpoint_test.js", parsed.get<std::string>("params.url", ""));

    Json paused = mustNotify(client, "Debugger.paused");
    // The protocol lists the innermost frame first, so the first child is the function that
    // paused.
    const Json& top = paused.get_child("params.callFrames").begin()->second;
    // The default of -1 is no valid line, so a missing field fails the comparison instead of
    // throwing.
    EXPECT_EQ(2, top.get<int>("location.lineNumber", -1));
    EXPECT_EQ("add", top.get<std::string>("functionName", ""));
    // The elements of hitBreakpoints are plain strings, so the value is read from the node itself
    // and not from a path below it.
    EXPECT_EQ(breakpointId, paused.get_child("params.hitBreakpoints").begin()->second.get_value<std::string>());
    const std::string frame = top.get<std::string>("callFrameId");

    struct Evaluation {
        std::string expression;
        std::string value;
    };
    const Evaluation evaluations[] = {
        {"sum * 100 + a", "502"},
        {"'h\\u00e9llo \\u2713 ' + b", "h\u00e9llo \u2713 3"},
        {"'\xF0\x9F\x98\x80' + sum",
         "\xF0\x9F\x98\x80"
         "5"},
    };
    for (const Evaluation& e : evaluations) {
        SCOPED_TRACE(e.expression);
        Json result = mustRespond(
            client, client.send("Debugger.evaluateOnCallFrame",
                                "{\"callFrameId\":\"" + frame + "\",\"expression\":\"" + e.expression + "\"}"));
        // A property tree keeps scalars as text, so the number 502 and a string result can be
        // compared in the same way.
        EXPECT_EQ(e.value, result.get<std::string>("result.result.value", "<none>"));
    }

    mustRespond(client, client.send("Debugger.resume"));
    mustNotify(client, "Debugger.resumed");
    EXPECT_EQ(JSVM_OK, waited.get());
    EXPECT_EQ("50", ran.get());
}

TEST_F(InspectorTest, WaitWithBreakNextLinePausesOnTheFirstStatementAndSteps) {
    JSVM_Env env = thread.createEnv();
    const uint16_t port = openOnFreePort(thread, env);
    ASSERT_NE(0, port);
    // Passing true asks for a pause at the first statement run afterwards, so the script needs
    // neither a breakpoint nor a debugger statement.
    auto waited = thread.post([&] { return OH_JSVM_WaitForDebugger(env, true); });
    auto ran = thread.post(
        [&] { return VmThread::run(env, "var before = 1;\nvar after = 2;\nbefore + after;\n", "first.js"); });

    DevToolsClient client;
    attach(client, port);
    mustRespond(client, client.send("Debugger.enable"));
    mustRespond(client, client.send("Runtime.runIfWaitingForDebugger"));

    Json paused = mustNotify(client, "Debugger.paused");
    const Json& top = paused.get_child("params.callFrames").begin()->second;
    EXPECT_EQ(0, top.get<int>("location.lineNumber", -1));
    Json result = mustRespond(client, client.send("Debugger.evaluateOnCallFrame",
                                                  "{\"callFrameId\":\"" + top.get<std::string>("callFrameId") +
                                                      "\",\"expression\":\"typeof before\"}"));
    EXPECT_EQ("undefined", result.get<std::string>("result.result.value", "<none>"));

    mustRespond(client, client.send("Debugger.stepOver"));
    Json stepped = mustNotify(client, "Debugger.paused");
    EXPECT_EQ(1, stepped.get_child("params.callFrames").begin()->second.get<int>("location.lineNumber", -1));

    mustRespond(client, client.send("Debugger.resume"));
    EXPECT_EQ(JSVM_OK, waited.get());
    EXPECT_EQ("3", ran.get());
}

TEST_F(InspectorTest, IdleThreadServesAtItsNextEntryAndARunningScriptCanBePaused) {
    JSVM_Env env = thread.createEnv();
    const uint16_t port = openOnFreePort(thread, env);
    ASSERT_NE(0, port);

    DevToolsClient client;
    attach(client, port);
    // Nothing keeps the thread in the engine yet, so mustRespond would time out here.
    // servedResponse supplies the entries that get the message handled.
    servedResponse(thread, env, client, client.send("Runtime.enable"));
    servedResponse(thread, env, client, client.send("Debugger.enable"));
    // The execution context of the env is announced to the client.
    Json context = mustNotify(client, "Runtime.executionContextCreated");
    EXPECT_EQ("true", context.get<std::string>("params.context.auxData.isDefault", ""));

    auto ran = thread.post([&] {
        return VmThread::run(env,
                             "console.log('looping', 42);\n"
                             "while (!globalThis.stop) {}\n"
                             "'stopped';\n",
                             "loop.js");
    });
    // The log call comes just before the loop, so its arrival shows that the script has started
    // and is about to spin.
    Json logged = mustNotify(client, "Runtime.consoleAPICalled");
    EXPECT_EQ("log", logged.get<std::string>("params.type", ""));
    EXPECT_EQ("looping", logged.get_child("params.args").begin()->second.get<std::string>("value", ""));

    // Only an interrupt can reach the thread now: it is inside the loop.
    mustRespond(client, client.send("Debugger.pause"));
    Json paused = mustNotify(client, "Debugger.paused");
    const std::string frame = paused.get_child("params.callFrames").begin()->second.get<std::string>("callFrameId");
    // This sets the property that the loop condition reads. It has to happen before the resume, or
    // the loop would go on and ran.get() would not return.
    mustRespond(client, client.send("Debugger.evaluateOnCallFrame",
                                    "{\"callFrameId\":\"" + frame + "\",\"expression\":\"globalThis.stop = true\"}"));
    mustRespond(client, client.send("Debugger.resume"));
    EXPECT_EQ("stopped", ran.get());

    // Plain evaluation in the env's context from an idle thread.
    Json evaluated = servedResponse(thread, env, client, client.send("Runtime.evaluate", R"({"expression":"6*7"})"));
    EXPECT_EQ("42", evaluated.get<std::string>("result.result.value", ""));
}

TEST_F(InspectorTest, PumpingTheMessageLoopServesAnIdleVmAndSaysWhetherAnythingRan) {
    JSVM_Env env = thread.createEnv();
    const uint16_t port = openOnFreePort(thread, env);
    ASSERT_NE(0, port);
    JSVM_VM vm = thread.vm();

    auto pump = [&] {
        return thread.call([&] {
            // Starting from true means a false result must have been written by the call and can't
            // be a leftover initial value.
            bool ran = true;
            EXPECT_EQ(JSVM_OK, OH_JSVM_PumpMessageLoop(vm, &ran));
            return ran;
        });
    };
    // Drain what opening queued (a GC step and the like), then nothing is left.
    const auto drainDeadline = std::chrono::steady_clock::now() + kDeadline;
    // The pump comes first in the condition, so the queue is tried at least once. The deadline
    // keeps a queue that refills itself from looping forever.
    while (pump() && std::chrono::steady_clock::now() < drainDeadline) {
    }
    // This sets the baseline: with nothing left to run, a later true can be put down to the
    // client's message.
    EXPECT_FALSE(pump());

    DevToolsClient client;
    attach(client, port);
    const int id = client.send("Runtime.evaluate", R"({"expression":"6*7"})");
    // Only pumps reach the engine here: no env operation runs.
    bool served = false;
    std::optional<Json> reply;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!reply && std::chrono::steady_clock::now() < deadline) {
        // The pump stands on the left so that it still runs once served is true. Swapped, the
        // short circuit would skip it and the reply might not come.
        served = pump() || served;
        reply = client.response(id, 20ms);
    }
    // This has to be an ASSERT, because the reply is dereferenced below.
    ASSERT_TRUE(reply) << "no response while pumping";
    EXPECT_TRUE(served);
    EXPECT_EQ("42", reply->get<std::string>("result.result.value", ""));
    EXPECT_EQ(JSVM_OK, thread.call([&] { return OH_JSVM_PerformMicrotaskCheckpoint(vm); }));
}

TEST_F(InspectorTest, PumpAndMicrotaskCheckpointRefuseMissingArguments) {
    bool ran = false;
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_PumpMessageLoop(nullptr, &ran));
    // With a real VM the call goes through the script thread. The null-VM calls around it are made
    // straight from the test thread.
    EXPECT_EQ(JSVM_INVALID_ARG, thread.call([&] { return OH_JSVM_PumpMessageLoop(thread.vm(), nullptr); }));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_PerformMicrotaskCheckpoint(nullptr));
}

TEST_F(InspectorTest, AClientLeavingWhilePausedLetsTheScriptGoOn) {
    JSVM_Env env = thread.createEnv();
    const uint16_t port = openOnFreePort(thread, env);
    ASSERT_NE(0, port);
    auto waited = thread.post([&] { return OH_JSVM_WaitForDebugger(env, false); });
    auto ran = thread.post([&] { return VmThread::run(env, "let n = 1;\ndebugger;\nn + 1;\n", "leave.js"); });
    {
        // Paused inside its own evaluation (the session is on the stack), with one
        // more message queued behind the pause, then gone.
        DevToolsClient client;
        attach(client, port);
        mustRespond(client, client.send("Debugger.enable"));
        // The id is not kept: the evaluation stops at its own debugger statement, so its response
        // can't come before that pause ends.
        client.send("Runtime.evaluate", R"({"expression":"debugger; 7"})");
        mustNotify(client, "Debugger.paused");
        client.send("Runtime.evaluate", R"({"expression":"1 + 1"})");
        // Losing the client must end the pause but not the wait, since the next client still has
        // to send runIfWaitingForDebugger.
        client.disconnect();
    }
    {
        // The thread is still waiting; another client releases it, and leaves while
        // the script itself is paused.
        DevToolsClient client;
        attach(client, port);
        mustRespond(client, client.send("Debugger.enable"));
        mustRespond(client, client.send("Runtime.runIfWaitingForDebugger"));
        Json paused = mustNotify(client, "Debugger.paused");
        EXPECT_EQ(1, paused.get_child("params.callFrames").begin()->second.get<int>("location.lineNumber", -1));
        client.disconnect();
    }
    EXPECT_EQ(JSVM_OK, waited.get());
    // No client sent a resume, so reaching the result 2 shows that the disconnect alone let the
    // script continue.
    EXPECT_EQ("2", ran.get());
}

TEST_F(InspectorTest, DestroyingAnEnvClosesItsClientsAndKeepsTheOtherTargets) {
    JSVM_Env doomed = thread.createEnv();
    JSVM_Env kept = thread.createEnv();
    const uint16_t port = openOnFreePort(thread, doomed);
    ASSERT_NE(0, port);
    ASSERT_EQ(JSVM_OK, thread.call([&] { return OH_JSVM_OpenInspector(kept, "localhost", port); }));

    auto targets = targetsOf(httpGet(port, "/json/list", hostOf(port)));
    ASSERT_EQ(2u, targets.size());
    DevToolsClient doomedClient;
    DevToolsClient keptClient;
    DevToolsClient hastyClient;
    DevToolsClient truncatingClient;
    // The test counts on the list giving targets in the order they were opened: index 0 is doomed,
    // index 1 is kept.
    ASSERT_TRUE(doomedClient.connect(port, "/" + targets[0].get<std::string>("id"), hostOf(port)));
    ASSERT_TRUE(keptClient.connect(port, "/" + targets[1].get<std::string>("id"), hostOf(port)));
    ASSERT_TRUE(hastyClient.connect(port, "/" + targets[0].get<std::string>("id"), hostOf(port)));
    ASSERT_TRUE(truncatingClient.connect(port, "/" + targets[0].get<std::string>("id"), hostOf(port)));
    // Waiting for this response makes sure the script thread has already served this client before
    // the environment goes away.
    servedResponse(thread, doomed, doomedClient, doomedClient.send("Debugger.enable"));
    // Gone before the script thread ever sees its message, or in the middle of one.
    hastyClient.send("Runtime.evaluate", R"({"expression":"1"})");
    hastyClient.disconnect();
    truncatingClient.disconnectMidFrame();

    // The test does not close the inspector of doomed first, so its clients and its list entry
    // have to go along with the environment.
    thread.destroyEnv(doomed);
    EXPECT_TRUE(doomedClient.waitClosed());
    EXPECT_EQ(1u, targetsOf(httpGet(port, "/json/list", hostOf(port))).size());
    // The kept target is served by the same script thread, so this also shows that the thread
    // survived the clients that broke off.
    Json evaluated = servedResponse(thread, kept, keptClient,
                                    keptClient.send("Runtime.evaluate", R"({"expression":"'still here'"})"));
    EXPECT_EQ("still here", evaluated.get<std::string>("result.result.value", ""));

    ASSERT_EQ(JSVM_OK, thread.call([&] { return OH_JSVM_CloseInspector(kept); }));
    EXPECT_TRUE(keptClient.waitClosed());
    // With the last target closed the listener stops too, as in the listing test.
    EXPECT_FALSE(portAccepts(port));
}

TEST_F(InspectorTest, ScriptsRunBeforeOpeningAreReportedAndTheirFunctionsHitBreakpoints) {
    JSVM_Env env = thread.createEnv();
    // A library the app loaded long before anyone opened a debugger.
    ASSERT_EQ("loaded", thread.call([&] {
        return VmThread::run(env,
                             "function scale(value) {\n"
                             "  const scaled = value * 10;\n"
                             "  return scaled;\n"
                             "}\n"
                             "'loaded';\n",
                             "early_library.js");
    }));
    const uint16_t port = openOnFreePort(thread, env);
    ASSERT_NE(0, port);

    DevToolsClient client;
    attach(client, port);
    servedResponse(thread, env, client, client.send("Debugger.enable"));
    // Enabling the debugger reports scripts that already exist. The search goes by URL because
    // others may be announced before this one.
    const std::string scriptId = scriptParsed(client, "early_library.js").get<std::string>("params.scriptId", "");
    ASSERT_FALSE(scriptId.empty());

    Json breakpoint =
        servedResponse(thread, env, client,
                       client.send("Debugger.setBreakpointByUrl", R"({"lineNumber":2,"url":"early_library.js"})"));
    const std::string breakpointId = breakpoint.get<std::string>("result.breakpointId", "");
    ASSERT_FALSE(breakpointId.empty());
    // Resolved at once, in the script V8 already holds.
    auto locations = breakpoint.get_child_optional("result.locations");
    ASSERT_TRUE(locations);
    // The script is already compiled, so the response itself carries the resolved location.
    ASSERT_EQ(1u, locations->size());
    EXPECT_EQ(scriptId, locations->begin()->second.get<std::string>("scriptId", ""));
    EXPECT_EQ(2, locations->begin()->second.get<int>("lineNumber", -1));

    // Pauses in scale at the breakpoint; the frame reads its local, then goes on.
    auto expectPauseInScale = [&](const std::string& scaled) {
        Json paused = mustNotify(client, "Debugger.paused");
        // The optional refers into paused and does not copy it, so paused must stay alive while
        // frames and top are in use. The ASSERTs below leave just this lambda, not the test.
        auto frames = paused.get_child_optional("params.callFrames");
        ASSERT_TRUE(frames && !frames->empty());
        const Json& top = frames->begin()->second;
        EXPECT_EQ("scale", top.get<std::string>("functionName", ""));
        EXPECT_EQ(scriptId, top.get<std::string>("location.scriptId", ""));
        EXPECT_EQ(2, top.get<int>("location.lineNumber", -1));
        auto hit = paused.get_child_optional("params.hitBreakpoints");
        ASSERT_TRUE(hit && !hit->empty());
        EXPECT_EQ(breakpointId, hit->begin()->second.get_value<std::string>());
        Json value = mustRespond(client, client.send("Debugger.evaluateOnCallFrame",
                                                     "{\"callFrameId\":\"" + top.get<std::string>("callFrameId") +
                                                         "\",\"expression\":\"scaled\"}"));
        EXPECT_EQ(scaled, value.get<std::string>("result.result.value", "<none>"));
        mustRespond(client, client.send("Debugger.resume"));
        // Taking the resumed notification now keeps it from being mistaken for the next one when
        // the lambda is used again.
        mustNotify(client, "Debugger.resumed");
    };

    // Called by a script run after the debugger attached...
    auto ran = thread.post([&] { return VmThread::run(env, "scale(4) + 1;\n", "later.js"); });
    expectPauseInScale("40");
    EXPECT_EQ("41", ran.get());

    // ... and straight from the host.
    auto called = thread.post([&] { return callGlobal(env, "scale", 7); });
    expectPauseInScale("70");
    EXPECT_EQ(70, called.get());
}

TEST_F(InspectorTest, ConsoleMessagesLoggedSinceOpeningWaitForTheFirstClient) {
    JSVM_Env env = thread.createEnv();
    const uint16_t port = openOnFreePort(thread, env);
    ASSERT_NE(0, port);
    // More messages than an env nobody can debug keeps, all logged with no client yet.
    ASSERT_EQ("logged", thread.call([&] {
        return VmThread::run(env,
                             "console.log('first of many', 1);\n"
                             "for (let i = 0; i < 300; ++i) console.log('more', i);\n"
                             "'logged';\n",
                             "chatty.js");
    }));

    DevToolsClient client;
    attach(client, port);
    // Enabling the runtime domain is what delivers the stored messages to this client.
    servedResponse(thread, env, client, client.send("Runtime.enable"));
    Json first = mustNotify(client, "Runtime.consoleAPICalled");
    auto args = first.get_child_optional("params.args");
    ASSERT_TRUE(args && !args->empty());
    // If the oldest messages had been dropped to make room, the first one delivered would read
    // "more" instead.
    EXPECT_EQ("first of many", args->begin()->second.get<std::string>("value", ""));
}

}  // namespace
