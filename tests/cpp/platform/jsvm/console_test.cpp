// The console of environments that no debugger is open on. V8 hands every console
// call to the VM's inspector, which each env is registered with from its start, and
// would keep the logged values for a debugger that may never come.
#include "jsvm_test_util.h"

namespace {

using JsvmConsole = JsvmTest;

TEST_F(JsvmConsole, ValuesLoggedWhereNoInspectorIsOpenAreNotKeptAlive) {
    Run("(function () {"
        "  const logged = { payload: 'x'.repeat(1024) };"
        "  globalThis.watch = new WeakRef(logged);"
        "  console.log('logged', logged);"
        "})();"
        "for (let i = 0; i < 300; ++i) console.log('more', i);");
    // A WeakRef holds its target until the job that made it ends: collect in a later one.
    Run("gc();");
    EXPECT_EQ("true", Text(Run("watch.deref() === undefined")));
}

TEST_F(JsvmConsole, EveryConsoleMethodRunsInEnvsThatComeAndGo) {
    const char* source =
        "console.log('log', {a: 1}); console.info('info'); console.warn('warn'); console.debug('debug');"
        "console.error(new Error('error')); console.dir({b: [1, 2]}); console.dirxml('x');"
        "console.table([{c: 1}]); console.trace('trace'); console.group('g'); console.groupCollapsed();"
        "console.groupEnd(); console.count('n'); console.count('n'); console.countReset('n');"
        "console.assert(false, 'assertion'); console.assert(true); console.time('t'); console.timeLog('t');"
        "console.timeEnd('t'); console.timeStamp('s'); console.profile('p'); console.profileEnd('p');"
        "console.clear(); 'done'";
    for (int round = 0; round < 20; ++round) {
        JSVM_Env other = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &other));
        EXPECT_EQ("done", Text(Run(source, other))) << "round " << round;
        EXPECT_JSVM_OK(OH_JSVM_DestroyEnv(other));
    }
    EXPECT_EQ("done", Text(Run(source)));
}

}  // namespace
