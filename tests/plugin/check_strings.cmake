# cmake -DMODULE=... -P check_strings.cmake
# The Windows module carries what its editor's help menu needs: the update check (its user agent,
# request headers and feed path), the report dialog (its template and texts) and the editor's
# own texts. A module built without them has lost its menu's actions. (Only UTF-16 texts are
# looked for: the compiler builds short narrow literals from immediate values.)
file(STRINGS "${MODULE}" wide ENCODING UTF-16LE LENGTH_MINIMUM 4)
set(expected_wide
  "ZEL-UpdateCheck/1"                               # the update check's user agent
  "Accept: application/json"                        # its request headers
  "/updates/v1/"                                    # the feed's path
  "Report an issue"                                 # the report dialog template 9200
  "Allow copying these details"
  "No browser opened. Try Open email instead."      # the report dialog's status texts
  "Copied. Paste only where you choose."
  "A new version is available."                     # the menu and accessibility texts
  "Could not check for updates."
  "Edit signed amount")
set(missing "")
foreach(text IN LISTS expected_wide)
  string(FIND "${wide}" "${text}" at)
  if(at EQUAL -1)
    list(APPEND missing "${text} (UTF-16)")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the module lacks: ${missing}")
endif()
message(STATUS "the module carries the update check's, the report dialog's and the menu's strings")
