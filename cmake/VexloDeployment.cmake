# Deployment addresses of the product: build settings, never read at run time.
# The defaults sit under reserved example domains; a release build sets the real ones:
#   cmake --preset win64 -DVEXLO_WEB_HOST=... -DVEXLO_UPDATE_HOST=... -DVEXLO_ISSUE_TRACKER_URL=... -DVEXLO_SUPPORT_MAILBOX=...
# Every value is checked here against a strict pattern, because each one ends up inside a link
# that the product hands to the shell or inside an HTTPS request.
include_guard(GLOBAL)

set(VEXLO_WEB_HOST "www.example.com" CACHE STRING
    "Vendor web host: product page https://<host>/#/plugins/<slug> and private report form https://<host>/report/")
set(VEXLO_UPDATE_HOST "updates.example.com" CACHE STRING "Update server host name (HTTPS)")
set(VEXLO_UPDATE_PORT "443" CACHE STRING "Update server TCP port")
set(VEXLO_ISSUE_TRACKER_URL "https://code.example.org/zel-audio/vexlo/issues/new" CACHE STRING
    "New-issue page of the public issue tracker (https, ends in /issues/new)")
set(VEXLO_SUPPORT_MAILBOX "support@example.com" CACHE STRING "Support mailbox for the mailto: link")

set(_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
set(_host "${_label}(\\.${_label})*")
foreach(var VEXLO_WEB_HOST VEXLO_UPDATE_HOST)
  if(NOT "${${var}}" MATCHES "^${_host}$")
    message(FATAL_ERROR "${var}='${${var}}' is not a lower-case DNS host name")
  endif()
endforeach()
if(NOT VEXLO_UPDATE_PORT MATCHES "^[1-9][0-9]*$" OR VEXLO_UPDATE_PORT GREATER 65535)
  message(FATAL_ERROR "VEXLO_UPDATE_PORT='${VEXLO_UPDATE_PORT}' is not a port number 1..65535")
endif()
if(NOT VEXLO_ISSUE_TRACKER_URL MATCHES "^https://${_host}(/[A-Za-z0-9._~-]+)*/issues/new$")
  message(FATAL_ERROR "VEXLO_ISSUE_TRACKER_URL='${VEXLO_ISSUE_TRACKER_URL}' must be https://host/path/issues/new "
                      "(letters, digits and - . _ ~ in the path)")
endif()
if(NOT VEXLO_SUPPORT_MAILBOX MATCHES "^[A-Za-z0-9._+-]+@${_host}$")
  message(FATAL_ERROR "VEXLO_SUPPORT_MAILBOX='${VEXLO_SUPPORT_MAILBOX}' is not a plain mailbox address")
endif()
message(STATUS "Vexlo deployment: web=${VEXLO_WEB_HOST} updates=${VEXLO_UPDATE_HOST}:${VEXLO_UPDATE_PORT} "
               "tracker=${VEXLO_ISSUE_TRACKER_URL} mailbox=${VEXLO_SUPPORT_MAILBOX}")

set(_gen "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/deployment.h.in" "${_gen}/deployment/deployment.h" @ONLY)
add_library(vexlo_deployment INTERFACE)
target_include_directories(vexlo_deployment INTERFACE "${_gen}")
add_library(vexlo::deployment ALIAS vexlo_deployment)
