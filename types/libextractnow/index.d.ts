/**
 * libextractnow (Node-API module "extractnow"): zip extraction through the platform's
 * archive library `liboharchive.so`, which the platform ships from API 26; below
 * API 26 extractNow answers false. The module checks every entry of an archive
 * itself before the platform's library sees it.
 *
 * ```ts
 * import { extractNow } from 'libextractnow.so';
 * ```
 */

/**
 * Extracts every entry of the zip archive at zipFilePath into the directory
 * targetPath, which is created when missing; files already there are overwritten.
 * Runs on the calling thread and returns when the extraction has ended, so call it
 * from a worker (or a TaskPool task) for large archives. Every entry is checked from
 * the archive's central directory and local headers before anything is extracted;
 * then the platform's archive library (from API 26) is loaded for the call and
 * unloaded before it returns.
 *
 * Entries extracted before a failure stay in place.
 *
 * @param zipFilePath path of the zip archive, for example under the app's files
 *   directory.
 * @param targetPath directory to extract into.
 * @returns true when every entry was extracted; false when the archive library
 *   cannot be loaded (below API 26 there is none), the archive cannot be opened or
 *   read (missing, not a zip file, damaged, ZIP64), a path contains a NUL character,
 *   or an entry is refused. The module refuses the whole archive, before extracting
 *   anything, for an entry whose name is absolute, has a ".." part, a backslash or a
 *   NUL, differs between its local header and the central directory, is a symbolic
 *   link, hard link or device, or leads through a symbolic link in targetPath; and
 *   for records that leave room for entries the central directory does not list.
 *   Extraction stops at the first entry that fails later (damaged, a path too long
 *   for the file system). So no entry ever lands outside targetPath.
 * @throws TypeError "extractNow expects zipFilePath and targetPath" unless called
 *   with exactly two arguments.
 * @throws TypeError "extractNow arguments must be strings" when either argument is
 *   not a string.
 */
export const extractNow: (zipFilePath: string, targetPath: string) => boolean;
