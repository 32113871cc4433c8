# SPDX-License-Identifier: Apache-2.0
# Installs BUILD_DIR into the prefix STAGE and checks what arrives there. The
# unit names the program where the configured prefix puts it (BINDIR).
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(share ${STAGE}/share/canopen-slave)
set(unitfile ${STAGE}/lib/systemd/system/canopen-slave@.service)
set(man ${STAGE}/share/man/man1)
foreach(f ${STAGE}/bin/slave ${STAGE}/bin/canopen-slave-dcf ${share}/slave.eds ${share}/slave.dcf ${unitfile}
          ${man}/slave.1.gz ${man}/canopen-slave-dcf.1.gz)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${STAGE}/bin OR IS_SYMLINK ${STAGE}/bin/slave)
  message(FATAL_ERROR "bin/slave is no program")
endif()

# The EDS and DCF installed are the ones the build generated and tests check.
foreach(name slave.eds slave.dcf)
  file(SHA256 ${BUILD_DIR}/${name} built)
  file(SHA256 ${share}/${name} installed)
  if(NOT built STREQUAL installed)
    message(FATAL_ERROR "installed ${name} differs from ${BUILD_DIR}/${name}")
  endif()
endforeach()

# The installed DCF command finds the installed EDS by itself and writes the
# installed DCF for the build's node-ID.
execute_process(COMMAND ${STAGE}/bin/canopen-slave-dcf ${NODE_ID} RESULT_VARIABLE rc OUTPUT_VARIABLE written
                ERROR_VARIABLE err)
file(READ ${share}/slave.dcf shipped)
if(NOT rc EQUAL 0 OR NOT written STREQUAL shipped)
  message(FATAL_ERROR "installed canopen-slave-dcf ${NODE_ID} (exit ${rc}: ${err}) is not the installed slave.dcf")
endif()

# The unit template: the interface is the instance (%i); its bit rate with
# bus-off restart, up, then the installed program on it, as a transient user.
# The set-up steps alone run privileged ('+'), and nothing takes the
# interface down when the device stops.
file(STRINGS ${unitfile} unit)
set(want
  "ExecStartPre=+/sbin/ip link set %i type can bitrate \${CANOPEN_BITRATE} restart-ms 100"
  "ExecStartPre=+/sbin/ip link set %i up"
  "ExecStart=${BINDIR}/slave -i %i"
  "EnvironmentFile=-/etc/canopen-slave/%i.conf"
  "DynamicUser=yes"
  "Description=CANopen slave, CiA 401 generic I/O, on %i")
foreach(line IN LISTS want)
  list(FIND unit "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "unit lacks the line: ${line}")
  endif()
endforeach()
list(FIND unit "ExecStartPre=+/sbin/ip link set %i up" up)
list(FIND unit "ExecStart=${BINDIR}/slave -i %i" start)
list(FIND unit "ExecStartPre=+/sbin/ip link set %i type can bitrate \${CANOPEN_BITRATE} restart-ms 100" rate)
if(NOT (rate LESS up AND up LESS start))
  message(FATAL_ERROR "unit order: bit rate, up, then the device")
endif()
foreach(line IN LISTS unit)
  if(line MATCHES "^ExecSt(op|opPost)=")
    message(FATAL_ERROR "the unit must leave the interface alone on stop: ${line}")
  endif()
endforeach()
message(STATUS "installed: bin/slave, bin/canopen-slave-dcf, share/canopen-slave/slave.eds and slave.dcf, share/man/man1, lib/systemd/system/canopen-slave@.service")
