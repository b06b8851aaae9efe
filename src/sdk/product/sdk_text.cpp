// The SDK's localized texts: the context's error texts, then the table
// "text" of the SDK resource bundle.
#include <atomic>
#include <cstring>
#include <optional>

#include "platform/bundle.h"
#include "sdk/product/net_status_manager.h"

namespace orv::sdk {

namespace {
std::atomic<SDKErrorTextHook> g_errorTextHook{nullptr};
}  // namespace

void SetErrorTextHook(SDKErrorTextHook hook) { g_errorTextHook.store(hook); }

std::string valueForKey(const std::string& key) {
  std::string text;
  if (const SDKErrorTextHook hook = g_errorTextHook.load(); hook != nullptr && hook(key, &text)) return text;
  // The resource lookup finds files only; the bundle is a folder.
  const std::optional<platform::Bundle> bundle =
      platform::Bundle::atPath(platform::Bundle::main().bundlePath() + "/orvantasdkBundle.bundle");
  if (!bundle) return key;
  return bundle->localizedString(key, {}, "text");
}

std::string fillObjectPlaceholder(std::string text, const std::string& value) {
  for (const char* placeholder : {"%1$@", "%@"}) {
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) return text.replace(at, std::strlen(placeholder), value);
  }
  return text;
}

}  // namespace orv::sdk
