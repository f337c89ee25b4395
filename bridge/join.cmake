# Joins the page script's parts into one text, in the order given, and fills
# in the platform domain from config/constants.h.
#   cmake -DCONSTANTS=... -DOUT=... -DPARTS="a.js;b.js;c.js" -P join.cmake
file(READ ${CONSTANTS} constants)
string(REGEX MATCH "kPlatformDomain = \"([^\"]*)\"" found "${constants}")
set(domain "${CMAKE_MATCH_1}")
if(NOT found OR NOT domain MATCHES "^[a-z0-9.-]+$")
  message(FATAL_ERROR "no usable kPlatformDomain in ${CONSTANTS}")
endif()

set(text "")
foreach(part IN LISTS PARTS)
  file(READ ${part} body)
  if(NOT body MATCHES "\n$")
    string(APPEND body "\n")
  endif()
  string(APPEND text "${body}")
endforeach()
string(REPLACE "@PLATFORM_DOMAIN@" "${domain}" text "${text}")
if(text MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "page script holds a placeholder that nothing fills in")
endif()

# Rewrite only on change, so the embedded source is not rebuilt for nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
