// The shell's Messages port on the message manager: the launch makes the
// manager through it, the push handler splits message actions with it and
// the workspace home's badge pass marks conversations read through it. The
// process entry binds it beside the kit's port.
#pragma once

#include "app/shell/ports.h"

namespace orv::app {

class MessageManagerPort : public shell::ports::Messages {
 public:
  void createMessageManager() override;
  std::optional<std::string> parseUrlScheme(const std::string& openUrl) override;
  std::optional<std::string> parseUrlOptions(const std::string& openUrl) override;
  bool hiddenNotification() override;
  void markRead(const std::string& corvixID, std::int64_t appID, std::int32_t msgNum, std::int32_t newCount,
                bool upload) override;
};

// Binds the Messages port to MessageManager sharedManager.
void bindMessageManagerPort();

}  // namespace orv::app
