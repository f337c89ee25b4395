# Registers tests that run inside tests/e2e/sandbox.sh (private network with
# the fake platform, Xvfb, D-Bus and gnome-keyring, recording stand-ins).
#
#   include(${CMAKE_SOURCE_DIR}/tests/e2e/sandbox.cmake)
#   vesko_sandbox_test(NAME signin_keyring_tests
#                      COMMAND $<TARGET_FILE:signin_keyring_tests> [args...]
#                      [TIMEOUT seconds] [PROCESSORS n] [ENVIRONMENT VAR=value...]
#                      [LABELS label...] [WORKING_DIRECTORY dir])
# Including it again (one include per folder that uses it) is harmless.

set(VESKO_SANDBOX_SH ${CMAKE_CURRENT_LIST_DIR}/sandbox.sh)
# One test CA per build folder, made on first use and shared by all tests.
set(VESKO_SANDBOX_CACHE ${CMAKE_BINARY_DIR}/e2e-certs)
if(EXISTS /usr/bin/python3)
  set(VESKO_SANDBOX_PYTHON /usr/bin/python3)
else()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(VESKO_SANDBOX_PYTHON ${Python3_EXECUTABLE})
endif()

function(vesko_sandbox_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT;PROCESSORS;WORKING_DIRECTORY"
                        "COMMAND;ENVIRONMENT;LABELS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_COMMAND)
    message(FATAL_ERROR "vesko_sandbox_test needs NAME and COMMAND")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_PROCESSORS)
    # A sandbox runs Xvfb, a keyring and WebKit's processes: give each room
    # so that a parallel ctest run does not starve them into time-outs.
    set(ARG_PROCESSORS 2)
  endif()
  # The sandbox stops the command a little before ctest would kill it, so
  # the teardown still runs and the output says what happened.
  math(EXPR inner_timeout "${ARG_TIMEOUT} - 10")
  if(inner_timeout LESS 10)
    set(inner_timeout ${ARG_TIMEOUT})
  endif()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${ARG_NAME}
           COMMAND ${VESKO_SANDBOX_SH} ${ARG_COMMAND}
           WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  # Tests in a sandbox take seconds where a unit test takes milliseconds:
  # in a fresh build folder, whose ctest knows no times yet, they start first.
  set_tests_properties(${ARG_NAME} PROPERTIES
    COST 100
    TIMEOUT ${ARG_TIMEOUT}
    PROCESSORS ${ARG_PROCESSORS}
    LABELS "sandbox;${ARG_LABELS}"
    ENVIRONMENT "VESKO_SANDBOX_CACHE=${VESKO_SANDBOX_CACHE};VESKO_SANDBOX_TIMEOUT=${inner_timeout};${ARG_ENVIRONMENT}")
endfunction()
