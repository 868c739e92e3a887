// The module's own check of an archive before the platform's archive library sees
// it: that library documents no checks on entry names, so every entry is judged
// here (entry_rules.h) from the archive's own records (zip_listing.h).
#ifndef EXTRACTNOW_ARCHIVE_CHECK_H
#define EXTRACTNOW_ARCHIVE_CHECK_H

#include <string>

namespace extractnow {

// True when every entry of the zip archive at zipFilePath may be extracted under
// targetPath. A refusal is logged with its reason.
bool archiveMayBeExtracted(const std::string& zipFilePath, const std::string& targetPath);

}  // namespace extractnow

#endif
