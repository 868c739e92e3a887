/**
 * liborvo_modules__orvo_crash_lib (Node-API module "orvo_modules__orvo_crash_lib"):
 * a native crash on request, for checking that the app's crash reporting sees native
 * faults.
 *
 * ```ts
 * import { triggerNativeCrash } from 'liborvo_modules__orvo_crash_lib.so';
 * ```
 */

/**
 * Ends the whole app process at once with a native fault: SIGSEGV, a read of address
 * 0, on the calling thread. It never returns and throws nothing; no code after the
 * call runs, and ArkTS cannot catch it. The platform's fault handling records the
 * crash (a cppcrash log) as for any native crash.
 */
export const triggerNativeCrash: () => never;
