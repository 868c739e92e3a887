// ThreadSanitizer defaults for the suites that start and shut down V8 isolates.
// V8's own platform (in libnode, not instrumented) unlocks a mutex on isolate shutdown
// that TSan never saw locked. The report has lost libnode's frame, so a suppression for
// libnode cannot match it: mutex-misuse reports are off in these binaries, data races
// are still reported. TSAN_OPTIONS from the environment is read after these defaults.
extern "C" const char* __tsan_default_options();

extern "C" const char* __tsan_default_options() {
    return "report_mutex_bugs=0";
}
