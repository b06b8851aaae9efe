/*
 * Builds the whole reply in a std::string and copies it to the caller's buffer only once its full
 * length is known, so a reply is never cut short.
 */
#include <cstring>
#include <string>

#include "mdm/cmdassemble/cmdassemble.h"
#include "mdm/common/common.h"
#include "platform/text.h"
#include "workbench/context/context.h"

namespace {

// A text from the gateway or the device may hold markup characters: escaped,
// so that the document stays a property list ("&<>" in a CommandUUID).
std::string Escaped(const char* text) { return orv::platform::markupEscape(text, true); }

}  // namespace

uint32_t MDM_CmdAssemble_CreateSimpleResponse(const MDM_CMD_S* cmd, const char* extra, char* buffer, uint32_t size) {
  if (cmd == nullptr || buffer == nullptr || size == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_CmdAssemble_CreateSimpleResponse, invalid param!");
    return 1;
  }
  // Starts empty, so the UDID element is still written, with no text, if nothing is copied in.
  char deviceId[64] = "";
  Mavlen_Main_CopyDeviceID(deviceId, sizeof deviceId);
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>CommandUUID</key>\n\t<string>";
  doc += Escaped(cmd->acCommandUUID);
  doc += "</string>\n";
  // Goes in unescaped, so it must already be well-formed key and value pairs.
  if (extra != nullptr) doc += extra;
  doc += "\t<key>Status</key>\n\t<string>Acknowledged</string>\n\t<key>UDID</key>\n\t<string>";
  doc += Escaped(deviceId);
  doc += "</string>\n</dict>\n</plist>\n";
  // Equality fails too, because the terminator needs a byte: 400 characters need a size of at
  // least 401.
  if (doc.size() >= size) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_CmdAssemble_CreateSimpleResponse, buffer too small");
    buffer[0] = '\0';
    return 1;
  }
  // The extra byte copies the terminator.
  std::memcpy(buffer, doc.c_str(), doc.size() + 1);
  return 0;
}

uint32_t MDM_CmdAssemble_CreateLogoutDeviceResponse(const MDM_CMD_S* cmd, char* buffer, uint32_t size) {
  return MDM_CmdAssemble_CreateSimpleResponse(cmd, nullptr, buffer, size);
}
