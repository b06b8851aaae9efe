// Shared helpers of the control codec tests: the reference frames made by
// golden.py (Python's struct, from the wire layout), a fixture that
// resets the session values and captures log lines, and small builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "support/hex.h"
#include "support/process.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/mmtp/control_wire.h"

namespace orv::test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kWord1 = 0x11223344;
inline constexpr uint32_t kWord2 = 0x55667788;

// Frames of golden.py, by name; the script runs once per process.
inline const std::map<std::string, Bytes>& Golden() {
  static const std::map<std::string, Bytes> frames = [] {
    std::map<std::string, Bytes> m;
    const CommandResult r = RunCommand("python3 " ORV_TEST_DATA_DIR "/golden.py");
    EXPECT_EQ(r.status, 0) << "golden.py did not run";
    std::istringstream lines(r.output);
    std::string name;
    std::string hex;
    while (lines >> name >> hex) m[name] = Unhex(hex).value();
    return m;
  }();
  return frames;
}

inline const Bytes& GoldenFrame(const std::string& name) {
  const auto& frames = Golden();
  const auto it = frames.find(name);
  if (it == frames.end()) {
    ADD_FAILURE() << "no golden frame " << name;
    static const Bytes empty;
    return empty;
  }
  return it->second;
}

class LogCapture {
 public:
  static int Sink(const char* line, uint32_t, uint32_t) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    return 0;
  }
  static std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  static bool Saw(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    Diagnose_SetLogLevel(0);
    Diagnose_API_SetLogCallBackPtr(&LogCapture::Sink);
  }
  void TearDown() override {
    Diagnose_API_SetLogCallBackPtr(nullptr);
    Reset();
  }
  static void Reset() {
    MMTP_SessionSetWords(orv::mmtp::kSessionWordUnset, orv::mmtp::kSessionWordUnset);
    MMTP_SessionClearGlobalId();
    MMTP_SessionSetUserName(nullptr);
    MMTP_SessionSetKeySpaceSave(nullptr);
    LogCapture::Take();
  }
  static void SetGlobalId(const std::string& id) {
    ASSERT_EQ(MMTP_SessionSetGlobalId(id.data(), static_cast<uint32_t>(id.size())), 0);
  }

  // A frame of the given body size with our header in front.
  static Bytes Header(uint8_t type, uint32_t sequence, uint16_t tlvCount, uint32_t bodyLen) {
    MMTP_HDR_INFO_S info{};
    info.sessionWord1 = kWord1;
    info.sessionWord2 = kWord2;
    info.sequence = sequence;
    info.tlvCount = tlvCount;
    info.msgType = type;
    Bytes frame(MMTP_API_GetMMTPMsgLen() + bodyLen, 0xEE);
    EXPECT_EQ(MMTP_API_EncoderMsgHdr(frame.data(), static_cast<uint32_t>(frame.size()), &info), 0);
    return frame;
  }

  // Decodes the header of a received frame (count without the extension).
  static MMTP_HDR_INFO_S DecodeHeader(const Bytes& frame) {
    MMTP_HDR_INFO_S info{};
    EXPECT_EQ(MMTP_API_DecoderMsgHdr(frame.data(), static_cast<uint32_t>(frame.size()), &info), 0);
    return info;
  }
};

// Appends one TLV the way the gateway would; independent of our encoder.
inline void PutTlv(Bytes& b, uint16_t type, const Bytes& value) {
  b.push_back(static_cast<uint8_t>(type >> 8));
  b.push_back(static_cast<uint8_t>(type));
  b.push_back(static_cast<uint8_t>(value.size() >> 8));
  b.push_back(static_cast<uint8_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}

inline Bytes RawHeader(uint8_t flags, uint8_t type, uint16_t count) {
  return Bytes{flags, type, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count),
               0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 1};
}

}  // namespace orv::test
