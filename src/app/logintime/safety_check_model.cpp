/*
 * Decides the login safety checks without touching screens or the network: a request tag and its
 * reply go in, and an answer describing the next step comes out. start picks the first request;
 * from there the chain runs from the profile check through enable, the jailbreak check and the
 * system version to the access check, which leaves for the workspace. An answer holds either an
 * effect to carry out now or an alert whose buttons map to effects. Effects name the next request
 * or an exit, and the advance mark separates moving to a new row from staying on the current one.
 * row and progressText describe the progress from checkIndex.
 */
#include "app/logintime/safety_check_model.h"

#include <cstdio>
#include <utility>

#include "platform/text.h"

namespace orv::app {
namespace {

using Exit = SafetyEffect::Exit;

// A missing key reads 0, as the integer value of nothing.
long long IntegerOf(const platform::Value& v) {
  if (v.isNumber()) return v.asInt();
  if (v.type() == platform::Value::Type::kString) return platform::integerValue(v.asString());
  return 0;
}

// Asks for another request while the current row stays as it is; Advance is the same request with
// the row moved on.
SafetyEffect Send(SafetyTag next) {
  SafetyEffect e;
  e.send = next;
  return e;
}
SafetyEffect Advance(SafetyTag next) {
  SafetyEffect e = Send(next);
  e.advance = true;
  return e;
}
SafetyEffect Leave(Exit exit) {
  SafetyEffect e;
  e.exit = exit;
  return e;
}
SafetyEffect ToLogin() { return Leave(Exit::kLogin); }

// tested carries the number the decision was based on, and testsState tells whether that was the
// reply's state (true) or its ret (false).
SafetyAnswer Now(SafetyEffect now, long long tested, bool testsState) {
  SafetyAnswer a;
  a.now = now;
  a.tested = tested;
  a.testsState = testsState;
  return a;
}
SafetyAnswer Asking(SafetyAlert alert, long long tested, bool testsState) {
  SafetyAnswer a;
  a.alert = std::move(alert);
  a.tested = tested;
  a.testsState = testsState;
  return a;
}

// Any button leads to the same effect.
SafetyAlert OneWay(std::string message, std::vector<std::string> buttons, SafetyEffect effect) {
  SafetyAlert a;
  a.messageKeys = {std::move(message)};
  a.buttonKeys = std::move(buttons);
  a.otherIndex = effect;
  return a;
}

// A reply the tables do not list, or a failed check: the chain cannot go
// on, so the user is told and taken back to the login screen.
SafetyAnswer NotCompleted(long long tested, bool testsState) {
  return Asking(OneWay("MDM_CHECK_NOT_COMPLETED", {"COMMON_QUIT"}, ToLogin()), tested, testsState);
}

SafetyAnswer Profile(SafetyTag tag, const platform::Value& reply, bool simulator) {
  const long long state = IntegerOf(reply["outputdata"]["state"]);
  // A simulator has no profile to install: it passes whatever the reply says.
  if (simulator) return Now(Advance(SafetyTag::kEnable), state, true);
  // This test must precede the one on state: a failed reply without a state reads 0, which would
  // otherwise pass as an installed profile.
  if (reply["ret"].asString() != "1") return NotCompleted(state, true);
  if (state == 0) return Now(Advance(SafetyTag::kEnable), state, true);
  if (state != 1) return NotCompleted(state, true);
  SafetyAlert a;
  a.messageKeys = {"MDM_INSTALLCONFIGURATION"};
  a.buttonKeys = {"COMMON_QUIT", "COMMON_DOWNLOAD"};
  SafetyEffect download = Send(SafetyTag::kGetMdmConfig);
  // Only the first check of an offline login sets this mark. A recheck after the download arrives
  // with another tag and leaves it off.
  download.setDowloadMdmState = tag == SafetyTag::kCheckMdmConfigOffline;
  a.byIndex[1] = download;
  // Declining the profile exits by kQuit, unlike the other alerts here, which go back to the login
  // screen.
  a.otherIndex = Leave(Exit::kQuit);
  return Asking(a, state, true);
}

SafetyAnswer Jailbreak(const platform::Value& reply) {
  const long long state = IntegerOf(reply["outputdata"]["state"]);
  // As in Profile, ret is tested first, since a missing state reads 0 and would count as a clean
  // device.
  if (reply["ret"].asString() != "1") return NotCompleted(state, true);
  // The tested state is filled in once, so each case below adds only its effect or its alert.
  SafetyAnswer out = Now({}, state, true);
  switch (state) {
    case 0:
      out.now = Advance(SafetyTag::kCheckOSVer);
      return out;
    case 1: {
      SafetyAlert a;
      a.messageKeys = {"MDM_ALREADYPRISONBREAK_HINT"};
      a.buttonKeys = {"COMMON_QUIT", "COMMON_CONTINUE"};
      // State 1 is the only jailbreak finding the user may pass. Continue, at index 1, goes on to
      // the version check, and any other button falls to otherIndex and the login screen.
      a.byIndex[1] = Advance(SafetyTag::kCheckOSVer);
      a.otherIndex = ToLogin();
      out.alert = a;
      return out;
    }
    case 2:
      out.alert = OneWay("MDM_ALREADYPRISONBREAK_NOTUSEORVANTA", {"COMMON_QUIT"}, ToLogin());
      return out;
    case 8: {
      // The same return to login as states 2 and 10, with the Wi-Fi configuration marked for
      // deletion as well.
      SafetyEffect wifi = ToLogin();
      wifi.deleteWifiConfig = true;
      out.alert = OneWay("MDM_ALREADYPRISONBREAK_NOT_USE_WIFI", {"COMMON_QUIT"}, wifi);
      return out;
    }
    case 10:
      out.alert = OneWay("MDM_ALREADYPRISONBREAK_CLEAR_DATA", {"COMMON_QUIT"}, ToLogin());
      return out;
    default:
      return NotCompleted(state, true);
  }
}

SafetyAnswer Version(const platform::Value& reply) {
  const platform::Value& data = reply["outputdata"];
  const long long state = IntegerOf(data["state"]);
  if (reply["ret"].asString() != "1") return NotCompleted(state, true);
  // The version row stays running: the next request goes without a new row.
  if (state == 0) return Now(Send(SafetyTag::kCheckAccessApp), state, true);
  if (state != 1) return NotCompleted(state, true);
  SafetyAlert a = OneWay("MDM_SYSTEM_VERSION_NOT_BELOW1", {"COMMON_QUIT"}, ToLogin());
  // The message has two keys, with the reply's content kept apart from them in the alert. Content
  // that is not text is turned into its description.
  a.messageKeys.push_back("MDM_SYSTEM_VERSION_NOT_BELOW2");
  a.content = data["content"].type() == platform::Value::Type::kString ? data["content"].asString()
                                                                        : data["content"].description();
  return Asking(a, state, true);
}

}  // namespace

// These strings are the request names and mix upper and lower case, so they must be kept letter
// for letter. The switch has no default, which lets a compiler warn about a tag added without a
// name.
const char* safetyTagText(SafetyTag tag) {
  switch (tag) {
    case SafetyTag::kCheckMdmConfigOffline: return "mdm/mdm_checkMdmConfigOffline";
    case SafetyTag::kCheckMdmConfig: return "mdm/mdm_checkMdmConfig";
    case SafetyTag::kGetMdmConfig: return "mdm/mdm_getMdmConfig";
    case SafetyTag::kCheckAgainMdmConfig: return "mdm/mdm_checkagainMDMConfig";
    case SafetyTag::kEnable: return "mdm/mdm_enable";
    case SafetyTag::kCheckEscape: return "mdm/mdm_checkEscape";
    case SafetyTag::kCheckOSVer: return "mdm/MdmCheckOSVer";
    case SafetyTag::kCheckAccessApp: return "mdm/mdm_checkAccessApp";
  }
  return "";
}

std::vector<std::pair<std::string, std::string>> safetyTagParams(SafetyTag tag) {
  if (tag == SafetyTag::kCheckAccessApp) return {{"checkState", "0"}};
  return {};
}

SafetyEffect SafetyAlert::pressed(long index) const {
  const auto it = byIndex.find(index);
  // Buttons without an entry of their own share otherIndex, which is how OneWay alerts need no map
  // at all.
  return it != byIndex.end() ? it->second : otherIndex;
}

SafetyTag SafetyCheckModel::start(bool offlineLogin) {
  // Moves checkIndex on by one, so from 0 the first check is row 1, row 0 being the header.
  ++checkIndex;
  return offlineLogin ? SafetyTag::kCheckMdmConfigOffline : SafetyTag::kCheckMdmConfig;
}

SafetyRow SafetyCheckModel::row(long row) const {
  static const char* const kKeys[] = {"MDM_FOURCHECK", "MDM_CHECK_CONFIGURATIONFILE_ISINSTALLED",
                                      "MDM_GUIDESTRATEGY", "MDM_PRISONBREAK", "MDM_CHECKVERSION"};
  constexpr long kCount = static_cast<long>(sizeof kKeys / sizeof kKeys[0]);
  // Rows outside the table are clamped: -1 gives the header and 7 gives the last row, so the key
  // lookup stays in range.
  const long at = row < 0 ? 0 : (row < kCount ? row : kCount - 1);
  SafetyRow out;
  out.titleKey = kKeys[at];
  if (at == 0) {
    out.state = 0;
    out.headerText = true;
  } else {
    // Rows before checkIndex read 2 and the rest 1. With checkIndex 3, rows 1 and 2 give 2 while
    // rows 3 and 4 give 1.
    out.state = static_cast<unsigned long>(at) < checkIndex ? 2 : 1;
  }
  return out;
}

std::string SafetyCheckModel::progressText(const std::string& headerText) const {
  char text[64];
  // The header's displayed text serves as the language test, so changing that translation would
  // switch the progress line to English. With checkIndex 2 any other header gives "Item 2 ...".
  if (headerText == "共四项检查") {
    std::snprintf(text, sizeof text, "正在检查第%lu项", checkIndex);
  } else {
    std::snprintf(text, sizeof text, "Item %lu ...", checkIndex);
  }
  return text;
}

SafetyAnswer SafetyCheckModel::answer(SafetyTag tag, const platform::Value& reply, bool simulator) {
  switch (tag) {
    case SafetyTag::kCheckMdmConfigOffline:
    case SafetyTag::kCheckMdmConfig:
    case SafetyTag::kCheckAgainMdmConfig:
      return Profile(tag, reply, simulator);
    case SafetyTag::kGetMdmConfig: {
      const long long ret = IntegerOf(reply["ret"]);
      if (ret != 1) return NotCompleted(ret, false);
      SafetyAlert a;
      a.messageKeys = {"MDM_TESTCONFIGURATION"};
      a.buttonKeys = {"COMMON_CONTINUE"};
      // A finished download is not taken as proof of installation. The profile is checked again on
      // the same row, and if it is still absent Profile offers the download once more.
      a.byIndex[0] = Send(SafetyTag::kCheckAgainMdmConfig);
      return Asking(a, ret, false);
    }
    case SafetyTag::kEnable: {
      const long long ret = IntegerOf(reply["ret"]);
      if (ret == 1) return Now(Advance(SafetyTag::kCheckEscape), ret, false);
      // A ret of 0 gets its own policy message, while other values get the general one; both lead
      // back to login.
      if (ret == 0) return Asking(OneWay("MDM_GETPOLICY_ERR", {"COMMON_CONFIRM"}, ToLogin()), ret, false);
      return NotCompleted(ret, false);
    }
    case SafetyTag::kCheckEscape:
      return Jailbreak(reply);
    case SafetyTag::kCheckOSVer:
      return Version(reply);
    case SafetyTag::kCheckAccessApp:
      // Logged only: the access check never stops the user.
      return Now(Leave(Exit::kWorkspace), IntegerOf(reply["ret"]), false);
  }
  return {};
}

SafetyLayout SafetyCheckModel::layout(bool pad, double width, double height, bool barOffset) {
  SafetyLayout l;
  if (pad) {
    l.image = {(width - 165) / 2, 50, 165, 165};
    l.statusLabel = {85, l.image.y + l.image.height + 48, width - 170, 35};
    const double labelBottom = l.statusLabel.y + l.statusLabel.height;
    l.list = {85, labelBottom + 30, width - 170, height - labelBottom - 15};
  } else {
    l.image = {(width - 85) / 2, 20, 85, 85};
    l.statusLabel = {10, l.image.y + l.image.height + 30, width - 20, 30};
    const double labelBottom = l.statusLabel.y + l.statusLabel.height;
    // The list fills what is left below the label. At 375 by 667 the label ends at 165, so the
    // list starts at 180 and is 487 high, reaching 667.
    l.list = {10, labelBottom + 15, width - 20, height - labelBottom - 15};
  }
  if (barOffset) {
    // All three frames move down by the same amount, which keeps the gaps between them.
    l.image.y += 64;
    l.statusLabel.y += 64;
    l.list.y += 64;
  }
  return l;
}

}  // namespace orv::app
