// The second-factor screen's state and decisions, without views: the kinds
// the gateway allows and what each shows (segment title, rows, header hint,
// get-code button), the masking of phone numbers, the code request and the
// code check as parameter lists, what their replies do, the countdown's
// titles, the phone field's length rule and the failure counter.
//
// Owner: main (the countdown's step is a pure function of the elapsed
// seconds; the failure counter is touched on main only).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/bridge.h"
#include "platform/value.h"

namespace orv::app {

inline constexpr const char* kRequestFactorTag = "mavlen/mavlen_reqest_factorValue";
inline constexpr const char* kCheckFactorTag = "mavlen/mavlen_check_factorValue";
// Failures a process may report with their own message; the next one ends it.
inline constexpr int kFactorErrorLimit = 6;
inline constexpr std::size_t kFactorValueMaxLength = 20;
inline constexpr std::size_t kPhoneEntryLength = 4;
inline constexpr int kCountdownSeconds = 60;

// What the screen reads of the configuration, handed in by its opener
// (the view controller reads `Config` and the user defaults).
struct MultipleFactorSettings {
  std::int64_t shouldGetMsgNum = 0;
  std::int64_t hideMsgAuthHint = 0;
  bool hasIntranetNames = false;  // `Config` intarnetSSID holds a name
  std::string firstLanguage;      // first "AppleLanguages" entry
};

// One message shown by the screen: an alert (title "COMMON_HINT", button
// "COMMON_CONFIRM") or a toast of `seconds`.
struct FactorMessage {
  enum class Kind { kNone, kAlert, kToast };
  Kind kind = Kind::kNone;
  std::string key;
  double seconds = 0;
  bool operator==(const FactorMessage&) const = default;
};

// What a code request's reply does.
struct FactorRequestAction {
  bool startCountdown = false;
  bool reloadMessageNumberRow = false;
  FactorMessage message;  // on failure; never counted
};

// What a code check's reply does, in the reply table's order.
struct FactorCheckAction {
  enum class Kind {
    kFailureToast,    // "ret" not 1
    kUserTimeout,     // "responseCode" 410
    kSuccess,         // "state" "0"
    kCountedFailure,  // "state" "1" to "4"
    kTicket,          // any other state, with intranet names
    kNothing,         // any other state without them (or none at all)
  };
  Kind kind = Kind::kNothing;
  FactorMessage message;  // shown when the counter lets the screen go on
  bool counted = false;
  bool clearField = false;
  std::string ticket;
};

// One tick of the countdown at `elapsed` whole seconds since its start:
// the title's remaining seconds (60 - elapsed, at least 1), and whether
// another tick follows (elapsed < 59); after the last, "get_factor".
struct CountdownStep {
  int remaining = 0;
  bool continues = false;
};

class MultipleFactorModel {
 public:
  using RandomSource = std::function<std::uint32_t()>;

  MultipleFactorModel();

  // The opener's values.
  std::vector<std::string> factorTypes;
  std::optional<std::vector<std::string>> phoneNumbers;
  std::optional<std::string> mailAddr;
  bool isPhoneNumberTextField = false;
  MultipleFactorSettings settings;

  // The message-number generator (default: uniform 32-bit values).
  void setRandomSource(RandomSource source) { random_ = std::move(source); }

  // `_currPhoneIndex` 0; the first kind's integer value when there is one.
  void dataInit();
  // 0 with no kind to show (empty list, or a first kind of "0").
  long currFactorType() const { return currFactorType_; }
  // The kind of segment `index`; the current kind is unchanged outside the
  // list.
  void selectSegment(long index);
  long currPhoneIndex() const { return currPhoneIndex_; }
  void setCurrPhoneIndex(long index) { currPhoneIndex_ = index; }
  const std::string& msgNumberStr() const { return msgNumberStr_; }

  // The kinds table.
  static long kindOf(const std::string& text);
  static std::string segmentTitleKey(long kind);
  static bool hasGetCodeButton(long kind);
  long numberOfRows(long kind) const;
  std::string headerHintKey(long kind) const;
  bool showsWarningLine() const;
  bool showsSelector() const { return factorTypes.size() > 1; }
  std::vector<std::string> segmentTitleKeys() const;
  // The first segment titled with the static-code message, else -1.
  long staticCodeSegmentIndex() const;
  // 110 for a first language "zh-Hans" or "zh-Hans-CN", else 140.
  double staticCodeMinimumWidth() const;
  // The width the static-code segment is given, when it is given one: only
  // past index 0 and only when its laid-out width is below the minimum.
  std::optional<double> staticCodeSegmentWidth(double laidOutWidth) const;
  // Every row draws its separator except the message-number row.
  bool rowHasSeparator(long row) const;
  bool hasMessageNumberRow() const { return settings.shouldGetMsgNum != 0; }

  // Every match of "\d{4}(?=\d{4}$)" replaced by "****".
  static std::string securityPhoneNumberByOriginNum(const std::string& number);
  // Kind 1 outside phone-entry mode without any number (both lines logged).
  bool phoneNumIsError() const;
  // The masked number at the current index; empty beyond the list.
  std::optional<std::string> currentMaskedPhone() const;
  std::vector<std::string> maskedPhoneNumbers() const;
  // Row 0 of kind 1 with more than one number offers the choice.
  bool offersPhoneChoice(long row) const;

  // The code request's parameters, or the refusal of a phone entry that is
  // not exactly four characters (nullopt; the alert key in `refusal`).
  // Draws a new message number for kind 1 when the setting asks for one.
  std::optional<shell::Params> factorRequestParams(const std::optional<std::string>& phoneEntry,
                                                   std::string* refusal);
  static FactorRequestAction requestReplyAction(const platform::Value& reply);

  // Absent, empty or longer than 20 characters (counted by the caller).
  static bool factorValueIsRefused(const std::optional<std::string>& text);
  shell::Params checkParams(const std::string& value) const;
  FactorCheckAction checkReplyAction(const platform::Value& reply) const;

  static CountdownStep countdownStep(long elapsedSeconds);
  // The phone field's rule: start + length + replacement length <= 4.
  static bool phoneFieldAcceptsChange(long location, long length, long replacementLength);

 private:
  long currFactorType_ = 0;
  long currPhoneIndex_ = 0;
  std::string msgNumberStr_;
  RandomSource random_;
};

// `static_factorErrorNum`: the runtime's count of second-factor failures,
// never lowered. Owner: main.
class FactorErrorCounter {
 public:
  static FactorErrorCounter& shared();
  // Raises the count; true while it stays below the limit.
  bool raise();
  int count() const { return count_; }

 private:
  int count_ = 0;
};

}  // namespace orv::app
