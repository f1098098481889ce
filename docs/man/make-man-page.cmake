# Writes a man page: the hand-written page TEMPLATE with @HELP@ replaced by
# what COMMAND (a ;-list: the program and its interpreter, if any) prints for
# --help, so the page's options are the program's own, and @VERSION@ by the
# toolkit's version.
#   cmake -DCOMMAND=... -DTEMPLATE=... -DOUTPUT=... -DVERSION=... -P make-man-page.cmake
cmake_minimum_required(VERSION 3.20)
# The width argparse wraps its help to.
set(ENV{COLUMNS} 80)
execute_process(COMMAND ${COMMAND} --help
  OUTPUT_VARIABLE help ERROR_VARIABLE help_errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${COMMAND} --help failed (${status}): ${help_errors}")
endif()
# roff: a backslash is \e, and a line that starts with a dot or an apostrophe
# would be a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")
file(READ "${TEMPLATE}" page)
string(REPLACE "@HELP@" ".nf\n${help}\n.fi" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
# Staged and renamed, so an interrupted build leaves no half page.
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
