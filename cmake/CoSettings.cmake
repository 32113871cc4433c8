# SPDX-License-Identifier: Apache-2.0
# Checks of the device's build settings, at configure time.
# co_check_settings(): CO_NODE_ID a decimal number 1..127, CO_VENDOR_ID a
# number (decimal or 0x...) that fits 32 bits; anything else stops CMake.
function(co_check_settings)
  if(NOT CO_NODE_ID MATCHES "^[0-9]+$" OR CO_NODE_ID LESS 1 OR CO_NODE_ID GREATER 127)
    message(FATAL_ERROR "CO_NODE_ID must be a decimal number from 1 to 127, not '${CO_NODE_ID}'")
  endif()
  if(NOT CO_VENDOR_ID MATCHES "^0[xX][0-9A-Fa-f]+$|^[0-9]+$")
    message(FATAL_ERROR "CO_VENDOR_ID must be a number (decimal or 0x...), not '${CO_VENDOR_ID}'")
  endif()
  string(REGEX REPLACE "^0[xX]0*" "" digits "${CO_VENDOR_ID}")
  string(LENGTH "${digits}" len)
  if(CO_VENDOR_ID MATCHES "^0[xX]" AND len GREATER 8)
    message(FATAL_ERROR "CO_VENDOR_ID must fit 32 bits, not '${CO_VENDOR_ID}'")
  endif()
  if(CO_VENDOR_ID MATCHES "^[0-9]+$" AND CO_VENDOR_ID GREATER 4294967295)
    message(FATAL_ERROR "CO_VENDOR_ID must fit 32 bits, not '${CO_VENDOR_ID}'")
  endif()
endfunction()
