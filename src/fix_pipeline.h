// Working on the files of a scan ahead of their turn, on several threads.
#pragma once

#include <cstddef>
#include <string>

#include "scan_plan.h"

namespace vantrim::VantrimCmd4 {

// Carries out the whole plan with workers threads filtering up to ahead of the
// coming files ahead, while this thread writes every line and commits every
// fix in the plan's order: the console, the log and the files end as a run on
// one thread leaves them. A fix that fails ends the run as it would there;
// nothing after it has been changed, and the work done ahead for later files
// is removed. A file whose work is refused room on the disk is fixed again at
// its turn with no work for later files left there, and no file is worked on
// ahead in a folder whose entries cannot be removed.
void RunFixPipeline(TScanPlan& plan, const std::string& mask, unsigned workers, std::size_t ahead);

// How many files workers workers may work on ahead of the scan, within the
// process's limit of open files; below 2 the scan is not worked ahead.
std::size_t FilesAhead(unsigned workers);

// How many folders the scan may hold open while ahead files (0 for none) are
// worked on ahead, within the process's limit of open files.
std::size_t FoldersHeld(std::size_t ahead);

}  // namespace vantrim::VantrimCmd4
