# SPDX-License-Identifier: Apache-2.0
# co_write_dcf(EDS DCF): the build rule for the device configuration file
# (CiA 306 DCF) of this build, for configuration tools that do not resolve
# $NODEID themselves. The installed command canopen-slave-dcf
# (example/canopen-slave-dcf) writes it: the same command that gives the DCF
# of any other node-ID where the device is installed, so the two cannot
# differ.
set(CO_DCF_COMMAND ${CMAKE_SOURCE_DIR}/example/canopen-slave-dcf)
function(co_write_dcf eds dcf)
  add_custom_command(
    OUTPUT ${dcf}
    COMMAND sh ${CO_DCF_COMMAND} -o ${dcf} ${CO_NODE_ID} ${eds}
    DEPENDS ${CO_DCF_COMMAND} ${eds}
    COMMENT "canopen-slave-dcf ${CO_NODE_ID}"
    VERBATIM)
endfunction()
