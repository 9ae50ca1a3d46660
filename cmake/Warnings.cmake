# One INTERFACE target carries the warning flags for everything we compile.
add_library(vantrim_warnings INTERFACE)
if(MSVC)
  target_compile_options(vantrim_warnings INTERFACE /W4 $<$<BOOL:${VANTRIM_WERROR}>:/WX>)
else()
  target_compile_options(vantrim_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wcast-align -Wformat=2
                         $<$<BOOL:${VANTRIM_WERROR}>:-Werror>)
endif()
