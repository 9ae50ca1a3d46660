// Reading the tool's output in the end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace vantrim::test {

// The lines of output that is made only of lines ended by CR LF; a final
// fragment without CR LF is returned as a line of its own prefixed "<no CRLF>".
std::vector<std::string> SplitLines(const std::string& output);

// The lines with the run header's start time replaced by "Start: <time>" once
// it has been checked to be a C-locale start time (m/d/y, then H:M:S unless
// the run started at midnight).
std::vector<std::string> NormalisedLines(const std::string& output);

// The four lines every run begins with, as NormalisedLines shows them.
std::vector<std::string> Header();

// Joins lines, each followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

// The last lines of output, normalised, as many as expected has.
std::vector<std::string> LastLines(const std::string& output, const std::vector<std::string>& expected);

// The line of the run's catch-all, which only the console shows.
inline const std::string kTerminated = "Program terminated due to an exception";

// A pattern for the failure report on standard error: type, module, address,
// message.
std::string ReportPattern(const std::string& module, const std::string& message);

}  // namespace vantrim::test
