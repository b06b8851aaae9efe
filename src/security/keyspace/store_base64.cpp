// The file store's Base64 variant (value 62 is "+", 63 is "-"; "=" padding)
// over the tools' engine.
#include "base/tools/string_tools.h"
#include "security/keyspace/keyspace_priv.h"

namespace orv::keyspace {

std::string storeBase64Encode(const unsigned char* data, std::size_t len) {
  std::string out((len + 2) / 3 * 4 + 1, '\0');
  out.resize(Tools_String_StoreBase64EncodeTo(data, len, out.data()));
  return out;
}

std::optional<std::vector<unsigned char>> storeBase64Decode(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3);
  std::size_t count = 0;
  if (!Tools_String_StoreBase64DecodeTo(text.data(), text.size(), out.data(), &count)) return std::nullopt;
  out.resize(count);
  return out;
}

}  // namespace orv::keyspace
