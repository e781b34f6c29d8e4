# cmake -DOBJDUMP=... -DMODULE=... -P check_imports.cmake
# The Windows module may import only DLLs that every Windows installation has. A DLL of the
# toolchain (libstdc++, libgcc, libwinpthread) or anything else fails this check.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
set(allowed
  kernel32.dll  # the kernel: memory, modules, resources, threads
  msvcrt.dll    # the C runtime the mingw-w64 toolchain builds against
  user32.dll    # windows, messages, timers, dialogs
  gdi32.dll     # device contexts and fonts of the editor window
  gdiplus.dll   # the editor's drawing and PNG decoding of its embedded images
  ole32.dll     # COM: the memory streams the images are decoded from
  oleaut32.dll  # accessibility variants and strings
  oleacc.dll    # Microsoft Active Accessibility
  shell32.dll   # opening web pages and mail links
  winhttp.dll)  # the update check
execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" entries "${dump}")
if(NOT entries)
  message(FATAL_ERROR "no imports found in ${MODULE}")
endif()
set(refused "")
foreach(entry IN LISTS entries)
  string(REPLACE "DLL Name: " "" name "${entry}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  message(STATUS "imports ${name}")
  if(NOT lower IN_LIST allowed)
    list(APPEND refused "${name}")
  endif()
endforeach()
if(refused)
  message(FATAL_ERROR "the module imports DLLs that are not part of Windows: ${refused}")
endif()
