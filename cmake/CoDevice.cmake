# SPDX-License-Identifier: Apache-2.0
# The stack built for one device. The stack's table sizes are the device's,
# fixed at build time: it is compiled against the device's build constants
# (gen_define.h) and the counts generated from the device's description. A
# second device therefore gets the stack, the drivers and the device layer
# compiled once more, under target names with a suffix of its own.
#
# co_add_device_stack(SUFFIX DESCRIPTION DEFINE_DIR GENERATED_DIR EDS DCF_COMMAND DCF [SETTINGS NAME=VALUE...])
#   colib_headers<SUFFIX>    the include paths: colib/inc, DEFINE_DIR (gen_define.h),
#                            build/config (co_config.h), GENERATED_DIR
#   co_od_generated<SUFFIX>  the tables, counts and service list in GENERATED_DIR,
#                            the EDS, and the DCF of this build's node-ID written by DCF_COMMAND
#   colib<SUFFIX>            the stack
# SETTINGS are further @NAME@ values of the description (beyond the vendor-ID
# and the node-ID). The drivers and the device layer follow with
# co_add_drivers(SUFFIX) (codrv/) and co_add_device_common(SUFFIX) (device/).
file(GLOB COLIB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/colib/src/*.cpp)
function(co_add_device_stack suffix description define_dir generated_dir eds dcf_command dcf)
  cmake_parse_arguments(D "" "" "SETTINGS" ${ARGN})
  add_library(colib_headers${suffix} INTERFACE)
  target_include_directories(colib_headers${suffix} INTERFACE ${CMAKE_SOURCE_DIR}/colib/inc ${define_dir}
                                                              ${CMAKE_BINARY_DIR}/config ${generated_dir})
  co_generate_od(${description} ${generated_dir} ${eds} ${D_SETTINGS})
  co_write_dcf(${eds} ${dcf} ${dcf_command})
  add_custom_target(co_od_generated${suffix} ALL DEPENDS ${generated_dir}/gen_od_tables.h
                                                         ${generated_dir}/gen_od_counts.h
                                                         ${generated_dir}/gen_od_services.h ${eds} ${dcf})
  add_dependencies(colib_headers${suffix} co_od_generated${suffix})

  add_library(colib${suffix} STATIC ${COLIB_SOURCES})
  # The stack's build constants come from the device configuration (gen_define.h
  # with the generated co_config.h).
  target_link_libraries(colib${suffix} PUBLIC colib_headers${suffix})
  target_link_libraries(colib${suffix} PRIVATE co_warnings co_embedded)
endfunction()
