// The seam between the tool and the operating system. Everything the tool asks of
// the system (files, folders, the replacement of a changed file, the process,
// clock, locale and text services) goes through the functions declared in the
// headers below, one per concern, each with the contracts of its functions.
// One backend implements them for POSIX and one for Win32; CMake links exactly
// one. No declaration exposes a type of either platform. Every refused step
// raises EInOutError with the system's error code, mapped to the Windows code
// where the system is POSIX. Code outside src/platform includes this header
// for the whole seam.
#pragma once

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/replace.h"
#include "platform/user_locale.h"
