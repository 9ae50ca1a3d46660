// The steps of the replacement that only the POSIX backend has: the exchange
// of the result with the file, and the original it displaced kept as the
// backup. Declared for posix_replace.cpp and its tests.
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/folders.h"

namespace vantrim::platform::posix {

// Puts the complete, closed temporary file tempName in place of the file name
// of folder (held as input) by exchanging the two entries, so that the file
// never lacks its name; the original then stays under tempName. Refused with
// 32, and the exchange undone, when what it displaced is not the file that
// was read (saved anew by another program) or a writer has opened the file.
// False, with nothing done, where the file system cannot exchange.
bool ExchangeAt(const TFolder& folder, const std::string& name, TFileHandle& input,
                const TFileIdentity& identity, const std::string& tempName);

// Makes the original that ExchangeAt left under displaced the backup
// backupName (relative to folder): renamed there, or copied where that is on
// another file system. On a failure the exchange is undone, so the file is its
// original again, and the result under displaced is removed.
void KeepDisplacedAt(const TFolder& folder, const std::string& name, const std::string& displaced,
                     TFileHandle& input, const TFileIdentity& identity, const std::string& backupName);

}  // namespace vantrim::platform::posix
