# nlohmann/json for every target that reads JSON (update feed, moduleinfo.json in the conformance
# host, the renderer's summaries and its tests): one target, vexlo::json.
# It is header-only; the cross build cannot see /usr/include as a whole, so both builds include it
# through a folder that holds only that library (Debian's nlohmann-json3-dev).
include_guard(GLOBAL)

set(_json_dir "${PROJECT_BINARY_DIR}/third_party/include")
if(NOT EXISTS "${_json_dir}/nlohmann")
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json not found: apt-get install nlohmann-json3-dev")
  endif()
  file(MAKE_DIRECTORY "${_json_dir}")
  file(CREATE_LINK /usr/include/nlohmann "${_json_dir}/nlohmann" SYMBOLIC)
endif()
add_library(vexlo_json INTERFACE)
target_include_directories(vexlo_json SYSTEM INTERFACE "${_json_dir}")
add_library(vexlo::json ALIAS vexlo_json)
