// The frame of one run: log, parameters, scan, totals, exit code.
#include <new>
#include <string>

#include "VantrimCmd4.h"
#include "dry_run.h"
#include "path_rules.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

std::int64_t FilesProcessed = 0;
std::int64_t FilesChanged = 0;

namespace {

// The part of the run that a failure may not escape: whatever it raises ends
// the stretch with the catch-all line and exit code 1, and the run goes on
// to its totals.
int GuardedStretch() {
  try {
    FilesProcessed = 0;
    FilesChanged = 0;
    if (ReadParameters()) SearchFolder(StartDir, FileNamePart(FileMask), IncludeSubdirs);
    return 0;
  } catch (...) {
    ConsoleLine("Program terminated due to an exception");
    return 1;
  }
}

// A run: the log opened, the guarded stretch, the totals, the log closed. A
// preview keeps no log, and its lines stand between a first and a last line
// of its own.
int FixRun() {
  if (DryRun) {
    KeepNoLog();
    ShowPreviewStart();
  } else {
    OpenLog();
  }
  int exitCode = GuardedStretch();
  LogLine("Total: " + std::to_string(FilesProcessed) + " Files processed");
  LogLine("Total: " + std::to_string(FilesChanged) + " Files changed");
  CloseLog();
  if (DryRun) ShowPreviewEnd();
  platform::FlushStdout();
  return exitCode;
}

}  // namespace

int Run(int argc, char** argv) {
  const std::string_view startedAs = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  try {
    // A deep tree and the files worked on ahead need descriptors: as many as
    // the process may have.
    platform::RaiseOpenFileLimit();
    Parameters = platform::CommandLineParameters(argc, argv);
    // The help and the version need no log: they work for a user who could
    // not have one, and leave no trace.
    switch (TakeRunKind(Parameters)) {
      case rkHelp: ShowHelp(); break;
      case rkVersion: ShowVersion(); break;
      case rkPreview: DryRun = true; return FixRun();
      case rkFix: return FixRun();
    }
    platform::FlushStdout();
    return 0;
  } catch (const EInOutError& e) {
    return ReportFailure("EInOutError", e.RaiseAddress(), e.what(), startedAs);
  } catch (const std::bad_alloc&) {
    return ReportFailure("EOutOfMemory", nullptr, "Out of memory", startedAs);
  } catch (const std::exception& e) {
    return ReportFailure("Exception", nullptr, e.what(), startedAs);
  }
}

}  // namespace vantrim::VantrimCmd4
