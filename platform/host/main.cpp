// The Node-API host: Node.js 18 embedded, so native modules loaded with process.dlopen
// see the same Node-API and the same V8 as on the device.
//
// How the process ends. A module may run threads of its own in V8 that nothing in the
// host knows of (libkestrel's script thread runs its own isolate on this platform), and
// such a thread may be at work when the app ends its process. Node's own ending
// (node::Start's) disposes the V8 platform before exit() when the app calls
// process.exit or throws an exception nobody catches, and after the loop when the app
// ends by itself; a thread still in V8 then calls into a freed platform. So this host
// ends every way the same: the app's environment is stopped and freed (its workers are
// stopped, the modules' cleanup hooks run), then exit() with the app's status. The
// platform is never disposed nor freed: it outlives every thread that may call into it,
// and exit() gives the modules' exit handlers (atexit) their turn before anything they
// rely on is destroyed.
#include <node.h>
#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The V8 thread pool of Node's own default (--v8-pool-size).
constexpr int kPlatformThreads = 4;

// The status the app asked for with process.exit or got from an uncaught exception;
// set on the main thread, by the environment's exit handler.
int requestedStatus = -1;

void reportErrors(const std::string& program, const std::vector<std::string>& errors) {
    for (const std::string& error : errors) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    }
}

// Runs the app (the script or -e source named by args) until it ends; returns its status.
// The environment is freed on return.
int runApp(node::MultiIsolatePlatform* platform, const std::vector<std::string>& args,
           const std::vector<std::string>& execArgs) {
    std::vector<std::string> errors;
    std::unique_ptr<node::CommonEnvironmentSetup> setup =
        node::CommonEnvironmentSetup::Create(platform, &errors, args, execArgs);
    if (!setup) {
        reportErrors(args.empty() ? "kestrel-host" : args[0], errors);
        return 1;
    }
    v8::Isolate* isolate = setup->isolate();
    node::Environment* env = setup->env();
    int status = 1;
    {
        v8::Locker locker(isolate);
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope handleScope(isolate);
        v8::Context::Scope contextScope(setup->context());
        // process.exit and an uncaught exception come here: the status is kept and the
        // environment stops, which ends the loop below at once. Nothing more of the
        // app's JavaScript runs.
        node::SetProcessExitHandler(env, [](node::Environment* ending, int exitCode) {
            if (requestedStatus < 0) {
                requestedStatus = exitCode;
            }
            node::Stop(ending);
        });
        // What the load returns is the main script's completion value; an exception it
        // threw went to the uncaught-exception path already.
        static_cast<void>(node::LoadEnvironment(env, node::StartExecutionCallback{}));
        status = node::SpinEventLoop(env).FromMaybe(1);
    }
    return requestedStatus >= 0 ? requestedStatus : status;
}

}  // namespace

int main(int argc, char* argv[]) {
    argv = uv_setup_args(argc, argv);
    std::vector<std::string> args(argv, argv + argc);
    std::unique_ptr<node::InitializationResult> init =
        node::InitializeOncePerProcess(args, {node::ProcessInitializationFlags::kNoInitializeV8,
                                              node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
    reportErrors(args[0], init->errors());
    if (init->early_return()) {
        return init->exit_code();
    }
    // Never freed (see the top of this file).
    node::MultiIsolatePlatform* platform = node::MultiIsolatePlatform::Create(kPlatformThreads).release();
    v8::V8::InitializePlatform(platform);
    v8::V8::Initialize();

    int status = runApp(platform, init->args(), init->exec_args());

    // Gives the terminal and the signal handlers back as they were; V8 and its platform
    // are left as they are.
    node::TearDownOncePerProcess();
    std::fflush(nullptr);
    std::exit(status);
}
