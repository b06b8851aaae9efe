// What the profile and certificate sources of this component share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mdm/common/common.h"
#include "workbench/gateway/conn.h"

// An entry of a reply's key map: the key, the field's offset in the record
// and the value's type.
#define RSP_ENTRY(record, field, key, type) \
  { key, static_cast<uint32_t>(offsetof(record, field)), type, nullptr }

namespace wifi {

using Text = std::unique_ptr<char, MdmFreeDeleter>;

// The gateway's address of a page and its query, on the current host and
// port (443 when none is known).
std::string GatewayUrl(const std::string& pageAndQuery);
// The device id the Wi-Fi pages take: the UUID when the device id is too
// short to be one.
std::string DeviceIdForWifi();

}  // namespace wifi
