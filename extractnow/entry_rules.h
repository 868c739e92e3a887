// Which archive entries may be extracted: rules on an entry's names and modes, and
// on what its path meets in the target folder already.
#ifndef EXTRACTNOW_ENTRY_RULES_H
#define EXTRACTNOW_ENTRY_RULES_H

#include <string>

#include "zip_listing.h"

namespace extractnow {

// Why the entry may not be extracted, or null when it may. Each of its names and
// modes is judged, whichever one a reader goes by.
const char* entryRefusal(const ZipEntry& entry);

// Why the entry's path may not be written under target, or null when it may: a
// part of it that exists already as a symbolic link would take the write elsewhere.
// target itself may be a link; it is the folder the caller chose.
const char* targetRefusal(const std::string& target, const std::string& name);

}  // namespace extractnow

#endif
