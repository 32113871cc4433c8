# SPDX-License-Identifier: Apache-2.0
# co_generate_od(DESCRIPTION DIR EDS [NAME=VALUE...]): the build rule that runs tools/odgen.py
# on a device's description: DIR/gen_od_tables.h (the dictionary's tables),
# DIR/gen_od_counts.h (its counts), DIR/gen_od_services.h (the list of its
# services' records) and the EDS, with this build's vendor-ID
# and node-ID (and the further @NAME@ settings given). The generator runs on the build host (Python 3, standard
# library only), also in a cross build. A refusal names the description's
# line and fails the build.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(CO_ODGEN ${CMAKE_SOURCE_DIR}/tools/odgen.py)
function(co_generate_od description dir eds)
  file(RELATIVE_PATH _source ${CMAKE_SOURCE_DIR} ${description})
  set(_settings)
  foreach(_s ${ARGN})
    list(APPEND _settings --set ${_s})
  endforeach()
  add_custom_command(
    OUTPUT ${dir}/gen_od_tables.h ${dir}/gen_od_counts.h ${dir}/gen_od_services.h ${eds}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${Python3_EXECUTABLE} ${CO_ODGEN} ${description} --source ${_source}
            --set CO_VENDOR_ID=${CO_VENDOR_ID} --set CO_NODE_ID=${CO_NODE_ID} ${_settings}
            --tables ${dir}/gen_od_tables.h --counts ${dir}/gen_od_counts.h
            --services ${dir}/gen_od_services.h --eds ${eds}
    # co_config.h changes with the settings the outputs carry.
    DEPENDS ${CO_ODGEN} ${description} ${CMAKE_BINARY_DIR}/config/co_config.h
    COMMENT "odgen ${_source}"
    VERBATIM)
endfunction()
