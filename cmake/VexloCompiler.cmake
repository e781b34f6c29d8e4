# Warning and sanitizer settings shared by every first-party target.
# Third-party code (the VST 3 SDK, GoogleTest) is built without them.

add_library(vexlo_warnings INTERFACE)
target_compile_options(vexlo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(VEXLO_WERROR)
  target_compile_options(vexlo_warnings INTERFACE -Werror)
endif()
add_library(vexlo::warnings ALIAS vexlo_warnings)

if(VEXLO_SANITIZE)
  if("realtime" IN_LIST VEXLO_SANITIZE AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VEXLO_SANITIZE=realtime needs clang (the rtsan preset uses clang-22)")
  endif()
  string(REPLACE ";" "," _vexlo_san "${VEXLO_SANITIZE}")
  add_compile_options(-fsanitize=${_vexlo_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_vexlo_san})
  # Code that replaces allocation or system-call entry points for its own counting (the conformance
  # host's real-time tripwire, the tests' counting allocator) steps aside when a sanitizer runtime
  # owns them.
  add_compile_definitions(VEXLO_SANITIZER_RUNTIME=1)
endif()

if(VEXLO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "VEXLO_FUZZ needs a native clang build (the fuzz preset uses clang-22)")
  endif()
  # Coverage feedback from every library the targets reach, not only from the entry points; the
  # targets themselves link libFuzzer's main (tests/fuzz).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Google Benchmark's registration macro uses __COUNTER__, which clang's -Wpedantic reports as an
  # extension of a later C standard.
  target_compile_options(vexlo_warnings INTERFACE -Wno-c2y-extensions)
endif()

if(WIN32)
  # The DLL and the test programs need only system DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()
if(NOT WIN32)
  # Full RELRO: every symbol is bound when a host loads the plug-in, then the tables are read-only.
  add_link_options(LINKER:-z,relro,-z,now)
endif()
