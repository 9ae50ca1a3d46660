# The sanitizer build: with VANTRIM_SANITIZE every target (the library, the
# tool, the tests) is built and linked with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the first report ends the process, so a
# test that meets one fails.
option(VANTRIM_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# Shared with the fuzz targets, which add the fuzzer to the list.
set(VANTRIM_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

if(VANTRIM_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "VANTRIM_SANITIZE needs g++ or clang++")
  endif()
  add_compile_options(${VANTRIM_SANITIZE_FLAGS})
  # The instrumentation makes g++ see values inside std::function (as the
  # standard library's regex uses it) as possibly uninitialised; those warnings
  # are false and come only with the sanitizers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${VANTRIM_SANITIZE_FLAGS})
endif()

# The thread sanitizer build: every target built and linked with
# ThreadSanitizer, for the runs whose files are filtered by workers.
option(VANTRIM_SANITIZE_THREAD "Build everything with ThreadSanitizer" OFF)
if(VANTRIM_SANITIZE_THREAD)
  if(VANTRIM_SANITIZE)
    message(FATAL_ERROR "VANTRIM_SANITIZE and VANTRIM_SANITIZE_THREAD exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=thread)
endif()
