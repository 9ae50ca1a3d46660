// Working on the files of a scan ahead of their turn, on several threads.
#pragma once

#include <cstddef>
#include <string>

#include "scan_plan.h"

namespace vantrim::VantrimCmd4 {

// Carries out the whole plan with workers threads filtering the coming files
// ahead, while this thread writes every line and commits every fix in the
// plan's order: the console, the log and the files end as a run on one thread
// leaves them. A fix that fails ends the run as it would there; nothing after
// it has been changed, and the work done ahead for later files is removed.
void RunFixPipeline(TScanPlan& plan, const std::string& mask, unsigned workers);

// How many files workers workers may work on ahead of the scan, within the
// process's limit of open files; below 2 the scan is not worked ahead.
std::size_t FilesAhead(unsigned workers);

}  // namespace vantrim::VantrimCmd4
