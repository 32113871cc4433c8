# SPDX-License-Identifier: Apache-2.0
# co_gzip(FILE): FILE.gz beside FILE, compressed as Debian installs manual
# pages and changelogs (gzip -n -9: no name, no time stamp, so every build
# gives the same bytes).
function(co_gzip file)
  execute_process(COMMAND gzip -n -9 -c ${file} OUTPUT_FILE ${file}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip -n -9 ${file} failed: ${rc}")
  endif()
endfunction()
