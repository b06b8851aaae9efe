// The engine's command reader: on any text it reads a command without
// overrunning its fields (each ends within its size), finds no function in an
// empty table, and agrees with the quick check of a valid next command.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "mdm/parse/parse.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

template <size_t N>
bool Ends(const char (&field)[N]) {
  return std::memchr(field, '\0', N) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // the reader takes a C text
  static MDM_CMD_S* const cmd = new MDM_CMD_S;
  std::memset(cmd, 0, sizeof *cmd);
  Check(MDM_Parse_Cmd(text.c_str(), cmd) == 0);
  Check(Ends(cmd->acCommandUUID) && Ends(cmd->acRequestType) && Ends(cmd->acData));
  Check(cmd->pfnExecute == nullptr);
  const bool valid = cmd->acRequestType[0] != '\0' && std::strcmp(cmd->acRequestType, "Nothing") != 0;
  Check(MDM_Parse_PeekValidCmd(text.c_str()) == valid);
  return 0;
}
