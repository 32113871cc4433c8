# SPDX-License-Identifier: Apache-2.0
# co_write_dcf(EDS DCF [COMMAND]): the build rule for the device configuration file
# (CiA 306 DCF) of this build, for configuration tools that do not resolve
# $NODEID themselves. The installed command canopen-slave-dcf
# (example/canopen-slave-dcf) writes it: the same command that gives the DCF
# of any other node-ID where the device is installed, so the two cannot
# differ. Another device names its own command (COMMAND, a path).
set(CO_DCF_COMMAND ${CMAKE_SOURCE_DIR}/example/canopen-slave-dcf)
function(co_write_dcf eds dcf)
  set(_command ${CO_DCF_COMMAND})
  if(ARGC GREATER 2)
    set(_command ${ARGV2})
  endif()
  get_filename_component(_name ${_command} NAME)
  add_custom_command(
    OUTPUT ${dcf}
    COMMAND sh ${_command} -o ${dcf} ${CO_NODE_ID} ${eds}
    DEPENDS ${_command} ${eds}
    COMMENT "${_name} ${CO_NODE_ID}"
    VERBATIM)
endfunction()
