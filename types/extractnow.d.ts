// Node-API module "extractnow" (libextractnow.so).

/**
 * Extracts every entry of the zip archive at zipFilePath into targetPath, which is
 * created when missing; files already there are overwritten. Blocks the calling
 * thread until the extraction has finished.
 *
 * Returns true when the whole archive was extracted; false when the archive library
 * cannot be loaded, the archive cannot be opened or read, or an entry is refused
 * (a name with "..", an absolute name, or a path through a symbolic link).
 * Entries extracted before a failure stay in place.
 *
 * @throws TypeError "extractNow expects zipFilePath and targetPath" unless called
 *   with exactly two arguments.
 * @throws TypeError "extractNow arguments must be strings" when either is not a string.
 */
export const extractNow: (zipFilePath: string, targetPath: string) => boolean;
