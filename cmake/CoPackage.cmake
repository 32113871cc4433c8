# SPDX-License-Identifier: Apache-2.0
# The Debian package (cpack -G DEB in the build directory): everything the
# build installs (the program, the EDS and DCF, the systemd unit), with the
# README and the copyright file as its documentation. The package installs
# under the build's CMAKE_INSTALL_PREFIX, which the unit names the program
# by: configure the package's build with -DCMAKE_INSTALL_PREFIX=/usr.
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/canopen-slave)

# Installing (and so cpack) takes what is built and builds nothing else: a
# package needs only the program, not every test of the build directory.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME canopen-slave)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "canopen-slave developers <canopen-slave@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CANopen slave device (CiA 301, CiA 401 generic I/O) on SocketCAN")
set(CPACK_PACKAGE_DESCRIPTION
    "A CANopen slave that runs as one Linux process on a SocketCAN interface: NMT, SDO server, one transmit and one receive PDO, EMCY, heartbeat and the CiA 303-3 status LEDs on the console. The package holds the program, its electronic data sheet (EDS) and a device configuration file (DCF) for its node-ID, and a systemd unit.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The architecture of the target, not of the machine that builds.
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps reads the host's package database: state the libraries.
  # The program needs libc.so.6 (it calls nothing of the C++ library), at
  # least glibc 2.34 (__libc_start_main, timer_create), as the native package
  # finds; on armhf also libgcc_s.so.1 (the EABI division and unwinding helpers).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1")
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iproute2, can-utils")
include(CPack)
