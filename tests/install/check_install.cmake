# SPDX-License-Identifier: Apache-2.0
# Installs BUILD_DIR into the prefix STAGE and checks what arrives there. The
# unit names its instance script where the configured prefix puts it
# (LIBEXECDIR); the program is installed as canopen-slave.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(share ${STAGE}/share/canopen-slave)
set(unitfile ${STAGE}/lib/systemd/system/canopen-slave@.service)
set(man ${STAGE}/share/man/man1)
set(script ${STAGE}/libexec/canopen-slave/instance)
set(generator ${STAGE}/lib/systemd/system-generators/canopen-slave-generator)
foreach(f ${STAGE}/bin/canopen-slave ${STAGE}/bin/canopen-slave-dcf ${share}/slave.eds ${share}/slave.dcf ${unitfile}
          ${script} ${generator} ${man}/canopen-slave.1.gz ${man}/canopen-slave-dcf.1.gz)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${STAGE}/bin OR IS_SYMLINK ${STAGE}/bin/canopen-slave)
  message(FATAL_ERROR "bin/canopen-slave is no program")
endif()
# The build's name stays in the build: installed, the program has its own.
foreach(f ${STAGE}/bin/slave ${man}/slave.1.gz)
  if(EXISTS ${f})
    message(FATAL_ERROR "installed under the build's name: ${f}")
  endif()
endforeach()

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

# The unit template: the instance (%I, the interface or interface/node-ID)
# goes to the installed instance script, which as root ('+', the set-up alone)
# sets the interface's bit rate with bus-off restart and brings it up, then
# runs the installed program on it as a transient user. Nothing takes the
# interface down when the device stops.
file(STRINGS ${unitfile} unit)
set(setup_line "ExecStartPre=+${LIBEXECDIR}/canopen-slave/instance setup %I")
set(start_line "ExecStart=${LIBEXECDIR}/canopen-slave/instance start %I")
set(want
  "${setup_line}"
  "${start_line}"
  "EnvironmentFile=-/etc/canopen-slave/%I.conf"
  "Environment=CANOPEN_BITRATE=250000"
  "DynamicUser=yes"
  "Description=CANopen slave, CiA 401 generic I/O, on %I")
foreach(line IN LISTS want)
  list(FIND unit "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "unit lacks the line: ${line}")
  endif()
endforeach()
list(FIND unit "${setup_line}" setup)
list(FIND unit "${start_line}" start)
if(NOT setup LESS start)
  message(FATAL_ERROR "unit order: set-up, then the device")
endif()
foreach(line IN LISTS unit)
  if(line MATCHES "^ExecSt(op|opPost)=")
    message(FATAL_ERROR "the unit must leave the interface alone on stop: ${line}")
  endif()
  if(line MATCHES "^ExecStartPre=" AND NOT line STREQUAL setup_line)
    message(FATAL_ERROR "a set-up step besides the instance script: ${line}")
  endif()
endforeach()

# The installed instance script runs the installed program.
file(STRINGS ${script} program_line REGEX "^program=")
if(NOT program_line STREQUAL "program=\${0%/*}/../../bin/canopen-slave")
  message(FATAL_ERROR "the instance script does not run bin/canopen-slave: ${program_line}")
endif()
# The I/O module: its programs, data, unit, scripts, udev rule and pages.
set(ioshare ${STAGE}/share/canopen-io)
set(iounit ${STAGE}/lib/systemd/system/canopen-io@.service)
foreach(f ${STAGE}/bin/canopen-io ${STAGE}/bin/canopen-io-sim ${STAGE}/bin/canopen-io-dcf ${ioshare}/canopen-io.eds
          ${ioshare}/canopen-io.dcf ${ioshare}/sim.conf ${ioshare}/rpi.conf ${iounit} ${STAGE}/libexec/canopen-io/instance
          ${STAGE}/lib/systemd/system-generators/canopen-io-generator ${STAGE}/lib/udev/rules.d/60-canopen-io.rules
          ${man}/canopen-io.1.gz ${man}/canopen-io-sim.1.gz ${man}/canopen-io-dcf.1.gz)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
foreach(name canopen-io.eds canopen-io.dcf)
  file(SHA256 ${BUILD_DIR}/${name} built)
  file(SHA256 ${ioshare}/${name} installed)
  if(NOT built STREQUAL installed)
    message(FATAL_ERROR "installed ${name} differs from ${BUILD_DIR}/${name}")
  endif()
endforeach()
execute_process(COMMAND ${STAGE}/bin/canopen-io-dcf ${NODE_ID} RESULT_VARIABLE rc OUTPUT_VARIABLE written ERROR_VARIABLE err)
file(READ ${ioshare}/canopen-io.dcf shipped)
if(NOT rc EQUAL 0 OR NOT written STREQUAL shipped)
  message(FATAL_ERROR "installed canopen-io-dcf ${NODE_ID} (exit ${rc}: ${err}) is not the installed canopen-io.dcf")
endif()
# Its unit: the same set-up and start through its own instance script, its
# state directory per instance, the GPIO chips (and no other device) through
# the group gpio, CAN and Unix sockets only.
file(STRINGS ${iounit} unit)
set(want
  "ExecStartPre=+${LIBEXECDIR}/canopen-io/instance setup %I"
  "ExecStart=${LIBEXECDIR}/canopen-io/instance start %I"
  "EnvironmentFile=-/etc/canopen-io/%I.env"
  "StateDirectory=canopen-io/%i"
  "DynamicUser=yes"
  "SupplementaryGroups=gpio"
  "DevicePolicy=closed"
  "DeviceAllow=char-gpiochip rw"
  "RestrictAddressFamilies=AF_CAN AF_UNIX"
  "ProtectSystem=strict")
foreach(line IN LISTS want)
  list(FIND unit "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "canopen-io@.service lacks the line: ${line}")
  endif()
endforeach()
foreach(line IN LISTS unit)
  if(line MATCHES "^DeviceAllow=" AND NOT line STREQUAL "DeviceAllow=char-gpiochip rw")
    message(FATAL_ERROR "canopen-io@.service admits another device: ${line}")
  endif()
  if(line MATCHES "^(ExecSt(op|opPost)|ReadWritePaths|PrivateNetwork=no|CapabilityBoundingSet=.)")
    message(FATAL_ERROR "canopen-io@.service: ${line}")
  endif()
  # A default of the unit's would look like the operator's choice and hide
  # the bit rate LSS stored: the default is the set-up's.
  if(line MATCHES "^Environment=.*CANOPEN_BITRATE")
    message(FATAL_ERROR "canopen-io@.service sets a bit rate of its own: ${line}")
  endif()
endforeach()
# The set-up reads the bit rate LSS stored for the I/O module, none for the
# reference device.
file(STRINGS ${STAGE}/libexec/canopen-io/instance lss_line REGEX "^lss_file=")
file(STRINGS ${STAGE}/libexec/canopen-slave/instance slave_lss_line REGEX "^lss_file=")
if(NOT lss_line STREQUAL "lss_file=lss.conf" OR NOT slave_lss_line STREQUAL "lss_file=")
  message(FATAL_ERROR "the instance scripts' LSS files: '${lss_line}' (I/O module), '${slave_lss_line}' (reference)")
endif()
file(STRINGS ${STAGE}/libexec/canopen-io/instance program_line REGEX "^program=")
if(NOT program_line STREQUAL "program=\${0%/*}/../../bin/canopen-io")
  message(FATAL_ERROR "the I/O module's instance script does not run bin/canopen-io: ${program_line}")
endif()
message(STATUS "installed: bin/canopen-slave, bin/canopen-slave-dcf, share/canopen-slave/slave.eds and slave.dcf, share/man/man1, lib/systemd/system/canopen-slave@.service, libexec/canopen-slave/instance, lib/systemd/system-generators/canopen-slave-generator; the I/O module's programs, data, unit, scripts, udev rule and pages")
