// The safety check's decisions, without views: the rows of the progress
// list, the header's progress text, the layout per idiom, and the step
// machine that turns each compliance reply into what the screen does next.
//
// Owner: main.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/plain_rect.h"
#include "platform/value.h"

namespace orv::app {

// The requests of the chain, in the order a passing device sends them.
enum class SafetyTag {
  kCheckMdmConfigOffline,
  kCheckMdmConfig,
  kGetMdmConfig,
  kCheckAgainMdmConfig,
  kEnable,
  kCheckEscape,
  kCheckOSVer,
  kCheckAccessApp,
};

// "mdm/mdm_checkMdmConfig" and so on.
const char* safetyTagText(SafetyTag tag);
// The request's parameters ("checkState" = "0" for the access check).
std::vector<std::pair<std::string, std::string>> safetyTagParams(SafetyTag tag);

// What the screen does, now or after an alert's button.
struct SafetyEffect {
  enum class Exit { kNone, kLogin, kQuit, kWorkspace };
  bool advance = false;              // one more row (checkIndex + 1), the list reloaded
  std::optional<SafetyTag> send;     // then this request
  bool setDowloadMdmState = false;   // the kit's download state "1" first
  bool deleteWifiConfig = false;     // the stored Wi-Fi profile deleted before the exit
  Exit exit = Exit::kNone;
  bool operator==(const SafetyEffect&) const = default;
};

// An alert without title. The message is the texts of `messageKeys`; with
// `content`, the first key's text, the content, then the second key's text.
struct SafetyAlert {
  std::vector<std::string> messageKeys;
  std::optional<std::string> content;
  std::vector<std::string> buttonKeys;  // index 0 first
  std::map<long, SafetyEffect> byIndex;
  SafetyEffect otherIndex;
  SafetyEffect pressed(long index) const;
  bool operator==(const SafetyAlert&) const = default;
};

struct SafetyAnswer {
  SafetyEffect now;
  std::optional<SafetyAlert> alert;
  // The tested integer, logged as "stateInteger:%d" or "retInteger:%d".
  long long tested = 0;
  bool testsState = false;
};

// One row of the list.
struct SafetyRow {
  std::string titleKey;
  int state = 0;         // the cell's state: 0 header, 1 running, 2 passed
  bool headerText = false;  // the right-hand text is the progress text
};

// The three elements' frames.
struct SafetyLayout {
  PlainRect image;
  PlainRect statusLabel;
  PlainRect list;
};

class SafetyCheckModel {
 public:
  // Rows shown below the header; the check in progress.
  unsigned long checkIndex = 0;

  // The first step: one row, the profile check of the login kind.
  SafetyTag start(bool offlineLogin);
  // Applies an effect's row growth.
  void apply(const SafetyEffect& effect) {
    if (effect.advance) ++checkIndex;
  }

  long rowCount() const { return static_cast<long>(checkIndex) + 1; }
  // Row `row` (0 the header); rows past the table give the last row's key.
  SafetyRow row(long row) const;
  // The header's right-hand text for the header's displayed text.
  std::string progressText(const std::string& headerText) const;

  // The reply to `tag` (the bridge's {"ret", "outputdata"}), on a
  // simulator or not.
  static SafetyAnswer answer(SafetyTag tag, const platform::Value& reply, bool simulator);

  static double rowHeight(bool pad) { return pad ? 45 : 40; }
  // W and H the view's size; `barOffset` when the bar is translucent from
  // system version 7.
  static SafetyLayout layout(bool pad, double width, double height, bool barOffset);
};

}  // namespace orv::app
