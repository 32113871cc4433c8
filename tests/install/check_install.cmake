# Installs BUILD_DIR into the prefix STAGE and checks what arrives there. The
# unit names the program where the configured prefix puts it (BINDIR).
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(share ${STAGE}/share/canopen-slave)
foreach(f ${STAGE}/bin/slave ${share}/slave.eds ${share}/slave.dcf ${share}/canopen-slave.service)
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

# The unit: can0 at 250 kbit/s with bus-off restart, up, then the installed program on can0.
file(STRINGS ${share}/canopen-slave.service unit)
set(want
  "ExecStartPre=/sbin/ip link set can0 type can bitrate 250000 restart-ms 100"
  "ExecStartPre=/sbin/ip link set can0 up"
  "ExecStart=${BINDIR}/slave -i can0"
  "Description=CANopen slave, CiA 401 generic I/O, node-ID ${NODE_ID} on can0")
foreach(line IN LISTS want)
  list(FIND unit "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "unit lacks the line: ${line}")
  endif()
endforeach()
list(FIND unit "ExecStartPre=/sbin/ip link set can0 up" up)
list(FIND unit "ExecStart=${BINDIR}/slave -i can0" start)
list(FIND unit "ExecStartPre=/sbin/ip link set can0 type can bitrate 250000 restart-ms 100" rate)
if(NOT (rate LESS up AND up LESS start))
  message(FATAL_ERROR "unit order: bit rate, up, then the device")
endif()
message(STATUS "installed: bin/slave, share/canopen-slave/slave.eds, share/canopen-slave/canopen-slave.service")
