/**
 * libextractnow (Node-API module "extractnow"): zip extraction through the platform's
 * archive library.
 *
 * ```ts
 * import { extractNow } from 'libextractnow.so';
 * ```
 */

/**
 * Extracts every entry of the zip archive at zipFilePath into the directory
 * targetPath, which is created when missing; files already there are overwritten.
 * Runs on the calling thread and returns when the extraction has ended, so call it
 * from a worker (or a TaskPool task) for large archives. The archive library is
 * loaded for the call and unloaded before it returns.
 *
 * Entries extracted before a failure stay in place.
 *
 * @param zipFilePath path of the zip archive, for example under the app's files
 *   directory.
 * @param targetPath directory to extract into.
 * @returns true when every entry was extracted; false when the archive library
 *   cannot be loaded, the archive cannot be opened or read (missing, not a zip file,
 *   damaged), a path contains a NUL character, or an entry is refused. Extraction
 *   stops at the first refused entry: a name that is absolute or has a ".." part, a
 *   path that leads through a symbolic link, a hard link or device entry, a path
 *   too long for the file system. So no entry ever lands outside targetPath.
 * @throws TypeError "extractNow expects zipFilePath and targetPath" unless called
 *   with exactly two arguments.
 * @throws TypeError "extractNow arguments must be strings" when either argument is
 *   not a string.
 */
export const extractNow: (zipFilePath: string, targetPath: string) => boolean;
