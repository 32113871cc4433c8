# SPDX-License-Identifier: Apache-2.0
# Runs the settings check on the -D values given; prints "settings accepted".
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CoSettings.cmake)
co_check_settings()
message(STATUS "settings accepted")
