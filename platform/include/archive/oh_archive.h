// The platform's archive library (liboharchive.so): a reader that extracts a zip
// archive into a directory. Statuses are 0 on success and non-zero otherwise.
#ifndef PLATFORM_ARCHIVE_OH_ARCHIVE_H
#define PLATFORM_ARCHIVE_OH_ARCHIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens the zip archive at path (UTF-8). Returns an opaque reader handle, or null
// when the file is missing, not a regular file or not a zip archive.
void* OH_Archive_Reader_OpenFile(const char* path);

// Extracts every entry into targetDir (UTF-8), creating it when missing and
// overwriting files already there. A reader extracts once. The platform documents
// no checks on entry names: a caller that must keep entries inside targetDir
// checks the archive itself first.
int32_t OH_Archive_Reader_ExtractAllFile(void* reader, const char* targetDir);

// Releases the reader. A handle is closed once: closing it again, or passing a
// handle this library never returned, gives a non-zero status.
int32_t OH_Archive_Reader_Close(void* reader);

#ifdef __cplusplus
}
#endif

#endif
