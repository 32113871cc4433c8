# SPDX-License-Identifier: Apache-2.0
# The Debian package (cpack -G DEB in the build directory): everything the
# build installs (both devices' programs, their manual pages, the EDS and DCF
# files, the systemd units with their instance scripts and generators, the
# I/O module's example configurations and udev rule), with the README, the
# changelog and the copyright file as its documentation, and maintainer
# scripts that create the group of the GPIO chips and tell udev and systemd
# of the rule and the unit templates (packaging/postinst, prerm, postrm). The package installs under the build's
# CMAKE_INSTALL_PREFIX, which the unit names the program by: configure the
# package's build with -DCMAKE_INSTALL_PREFIX=/usr.
include(GNUInstallDirs)
include(${CMAKE_SOURCE_DIR}/cmake/CoGzip.cmake)

# The Debian changelog, without the source's two leading comment lines; its
# newest entry is this version. The version has no Debian revision (the
# project makes its own package: a native package), so Debian's name for the
# file is changelog.gz, not the changelog.Debian.gz of a package made from
# another's sources.
file(READ ${CMAKE_SOURCE_DIR}/packaging/changelog.in _changelog)
string(REGEX REPLACE "^(#[^\n]*\n)+" "" _changelog "${_changelog}")
if(NOT _changelog MATCHES "^canopen-slave \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog.in: the newest entry is not version ${PROJECT_VERSION}")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog "${_changelog}")
co_gzip(${CMAKE_BINARY_DIR}/packaging/changelog)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/canopen-slave)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/canopen-slave)
# The README's links to docs/ hold in the installed copy too.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/canopen-slave/docs
        FILES_MATCHING PATTERN "*.md")

# Installing (and so cpack) takes what is built and builds nothing else: a
# package needs only the program, not every test of the build directory.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME canopen-slave)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "canopen-slave developers <canopen-slave@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CANopen slave devices (CiA 301, CiA 401 I/O) on SocketCAN and GPIO")
# Lines of at most 80 columns, as Debian shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "CANopen devices that run as one Linux process each on a SocketCAN\n"
  "interface. canopen-slave is a CiA 401 generic I/O device: NMT slave, SDO\n"
  "server, one transmit and one receive PDO, EMCY producer, heartbeat and the\n"
  "CiA 303-3 status LEDs, shown on its console. canopen-io is a CiA 401\n"
  "digital I/O module on the board's GPIO lines (the kernel's GPIO character\n"
  "device), or on simulated lines driven through a control socket\n"
  "(canopen-io-sim), so that several modules form a test network without\n"
  "root.\n"
  "\n"
  "The package holds both programs, their electronic data sheets (EDS),\n"
  "device configuration files (DCF) for node-ID ${CO_NODE_ID} and the commands\n"
  "canopen-slave-dcf and canopen-io-dcf that write the DCF for any other\n"
  "node-ID, a simulated and a Raspberry Pi configuration of the I/O module,\n"
  "a udev rule that gives the GPIO chips to the group gpio, and a systemd\n"
  "unit template for each device whose instance is the CAN interface\n"
  "(canopen-slave@can0, canopen-io@can0) or the interface and a node-ID\n"
  "(canopen-slave@can0-5); an enabled instance starts and stops with its\n"
  "interface.")
# postinst creates the group gpio and reloads udev's view of the GPIO chips
# and systemd, postrm reloads systemd, prerm stops the running instances.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/postinst;${CMAKE_SOURCE_DIR}/packaging/prerm;${CMAKE_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The architecture of the target, not of the machine that builds. Besides
# the libraries: init-system-helpers, whose deb-systemd-invoke prerm stops
# the instances with (Essential on Debian 12, named with the version of the
# oldest system the program runs on, Ubuntu 22.04, for those where it is not),
# and adduser, whose addgroup postinst creates the group gpio with.
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps reads the host's package database: state the libraries.
  # The program needs libc.so.6 (it calls nothing of the C++ library), at
  # least glibc 2.34 (__libc_start_main, timer_create), as the native package
  # finds; on armhf also libgcc_s.so.1 (the EABI division and unwinding helpers).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), init-system-helpers (>= 1.62), adduser")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1, init-system-helpers (>= 1.62), adduser")
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
else()
  # dpkg-shlibdeps adds the libraries to these.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.62), adduser")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iproute2, can-utils")
include(CPack)
