// The pasteboard guard, the SDK view library's version text and the common
// error reply of the message-centre requests.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// Keeps workspace text off the general pasteboard while the app is in the
// background, and puts it back on return unless the user copied something
// new meanwhile. Owner: the app shell's life-cycle calls (any thread; the
// kept text is guarded by mu_).
class CustomCopyAndPast {
 public:
  std::optional<std::string> strCopy() const;
  void setStrCopy(std::optional<std::string> text);

  // The shared instance, made on first use.
  static CustomCopyAndPast* sharedSingleton();
  // Entering the background: keeps the pasteboard's text and empties it.
  static void KVY_API_Clipboard_FrontToBack();
  // Back in the foreground: restores the kept text onto an empty pasteboard.
  static void KVY_API_Clipboard_BackToFront();

 private:
  mutable std::mutex mu_;
  std::optional<std::string> strCopy_;
};

// "2.6.0701.0101".
const char* SdkView_API_GetVersion(void);

// 0 with *out = a new {"errorCode":"<code>"} text (any text already in *out is
// freed first); 1 on failure.
uint32_t Orvanta_API_JSON_PackErrCodeToUI(int32_t code, char** out);
