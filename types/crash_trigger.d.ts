// Node-API module "orvo_modules__orvo_crash_lib" (liborvo_modules__orvo_crash_lib.so).

/**
 * Ends the whole process at once with a native fault (SIGSEGV, a read of address 0)
 * on the calling thread, for exercising native crash capture. Never returns and
 * throws nothing: no code after the call runs. Arguments are ignored.
 */
export const triggerNativeCrash: (...ignored: unknown[]) => never;
