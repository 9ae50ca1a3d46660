// What the Windows tests need of the system beyond the platform seam. Windows
// builds only.
#pragma once

#include <string>

#include "platform/files.h"

namespace vantrim::test {

// True when the program runs under Wine rather than on Windows itself.
bool RunningUnderWine();

// The user's default locale name, such as "en-US".
std::string UserLocaleName();

// Makes link (a path that does not exist yet) a link to the folder target: a
// junction on Windows. Wine makes neither junctions nor symbolic links to
// folders, but shows a Unix symbolic link to a folder as a reparse-point
// folder, so under Wine it is one of those. Returns "" on success, else why not.
std::string MakeFolderLink(const std::string& link, const std::string& target);

// Makes link (a path that does not exist yet) a symbolic link to the file
// target, which must exist. Under Wine it is a Unix symbolic link, which Wine
// shows as the file it leads to; on Windows one that needs no privilege, where
// the system allows that. Returns "" on success, else why not.
std::string MakeFileLink(const std::string& link, const std::string& target);

// Removes a link made by MakeFolderLink, leaving its target alone.
void RemoveFolderLink(const std::string& link);

// Opens the file path for reading as another program may hold it (an
// indexer, a virus scanner): sharing reading, writing and deletion, so that
// it refuses no opening, but the file cannot be replaced while it is open.
// Returns a handle that is not open when it cannot be opened.
platform::TFileHandle OpenSharingEverything(const std::string& path);

}  // namespace vantrim::test
