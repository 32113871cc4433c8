# SPDX-License-Identifier: Apache-2.0
# co_write_dcf(EDS DCF): the device configuration file (CiA 306 DCF) of this
# build, for configuration tools that do not resolve $NODEID themselves,
# written when CMake configures. The installed command canopen-slave-dcf
# (example/canopen-slave-dcf) writes it: the same command that gives the DCF
# of any other node-ID where the device is installed, so the two cannot
# differ.
set(CO_DCF_COMMAND ${CMAKE_SOURCE_DIR}/example/canopen-slave-dcf)
function(co_write_dcf eds dcf)
  # A change of the command configures again.
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CO_DCF_COMMAND})
  execute_process(COMMAND sh ${CO_DCF_COMMAND} -o ${dcf} ${CO_NODE_ID} ${eds} RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "canopen-slave-dcf ${CO_NODE_ID} ${eds} failed (${rc}): ${err}")
  endif()
endfunction()
