// The engine's acknowledgements of executed commands: Apple property lists
// of CommandUUID, optional extra members, Status "Acknowledged" and UDID.
#pragma once

#include <cstdint>

#include "mdm/parse/parse.h"

// The acknowledgement of the command into the buffer: the XML declaration,
// the property-list DOCTYPE, a dict of CommandUUID, `extra` (members as
// written, null for none), Status "Acknowledged" and UDID (the device id,
// empty when none). Texts are escaped for XML. 0, or 1 for a null argument,
// no memory or a buffer too small.
uint32_t MDM_CmdAssemble_CreateSimpleResponse(const MDM_CMD_S* cmd, const char* extra, char* buffer, uint32_t size);
// The same without extra members.
uint32_t MDM_CmdAssemble_CreateLogoutDeviceResponse(const MDM_CMD_S* cmd, char* buffer, uint32_t size);
