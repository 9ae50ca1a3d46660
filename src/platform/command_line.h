// Splitting one command line into parameters, the way the Windows backend reads
// GetCommandLineA. Pure, so that it is table-tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrim::platform {

// The parameters of a command line after the program's own name: characters 1
// to 32 separate parameters; a double quote opens a stretch, closed by the next
// double quote or the end of the line, that may hold separators; the quotes are
// dropped; there is no escape character; an empty quoted pair where a
// parameter would begin is skipped.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace vantrim::platform
