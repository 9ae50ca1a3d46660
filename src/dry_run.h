// The preview of a run (--dry-run): the whole scan and filter, every line the
// run would write, and nothing written.
#pragma once

#include <string>

#include "scan_plan.h"

namespace vantrim::VantrimCmd4 {

// Carries out the plan as a preview, one file at a time: each selected file
// is read and filtered with the run's settings, and the lines of its fix are
// written as the run would write them, but no file is made, changed or
// removed. Refuses where the run would refuse before it writes (a file that
// cannot be read, a name that no side file may replace, a backup that cannot
// be made, the run's own log selected).
void PreviewScan(TScanPlan& plan, const std::string& mask);

// The preview's first line, before the run header.
void ShowPreviewStart();
// The preview's last line, after the totals; it says so when the run would
// have met a file that it had written or removed itself earlier (a backup or
// deleted-lines file that the mask selects, another name of a file it
// changed), where its lines may then differ from the preview's.
void ShowPreviewEnd();

}  // namespace vantrim::VantrimCmd4
