# SPDX-License-Identifier: Apache-2.0
# co_write_dcf(EDS DCF): the device configuration file (CiA 306 DCF) of this
# build, for configuration tools that do not resolve $NODEID themselves: the
# EDS with every "$NODEID+value" default replaced by the build's node-ID plus
# value, FileName slave.dcf, and a [DeviceComissioning] section that names the
# node-ID.
function(co_write_dcf eds dcf)
  file(READ "${eds}" text)
  # The EDS's leading comment speaks of $NODEID-relative COB-IDs: replaced.
  string(REGEX REPLACE "^(;[^\n]*\n)+" "" text "${text}")
  string(REGEX MATCHALL "\\$NODEID\\+(0[xX][0-9A-Fa-f]+|[0-9]+)" refs "${text}")
  list(REMOVE_DUPLICATES refs)
  foreach(ref IN LISTS refs)
    string(REGEX REPLACE "^\\$NODEID\\+" "" offset "${ref}")
    math(EXPR value "${CO_NODE_ID} + ${offset}" OUTPUT_FORMAT HEXADECIMAL)
    string(TOUPPER "${value}" value)
    string(REPLACE "0X" "0x" value "${value}")
    # the whole value only: $NODEID+0x80 must not touch a $NODEID+0x800
    string(REGEX REPLACE "\\$NODEID\\+${offset}([\r\n])" "${value}\\1" text "${text}")
  endforeach()
  string(REPLACE "FileName=slave.eds" "FileName=slave.dcf" text "${text}")
  string(REGEX REPLACE "Line1=[^\n]*" "Line1=Node-ID ${CO_NODE_ID}: the COB-IDs are resolved for it (slave.eds gives them $NODEID-relative)."
         text "${text}")
  string(REPLACE "[DummyUsage]" "[DeviceComissioning]\nNodeID=${CO_NODE_ID}\nNodeName=slave\nBaudrate=250\nNetNumber=0\nNetworkName=CANopen\nCANopenManager=0\nLSS_SerialNumber=0\n\n[DummyUsage]"
         text "${text}")
  file(WRITE "${dcf}"
       "; Device configuration file (CiA 306) of the example CiA 401 device for node-ID ${CO_NODE_ID}:\n"
       "; slave.eds with the node-ID's COB-IDs resolved, for tools that read $NODEID+... as 0.\n"
       "${text}")
endfunction()
