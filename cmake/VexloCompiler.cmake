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
  string(REPLACE ";" "," _vexlo_san "${VEXLO_SANITIZE}")
  add_compile_options(-fsanitize=${_vexlo_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_vexlo_san})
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
