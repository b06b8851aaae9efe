// Interim answers of functions other work builds.
#include "app/shell/app_delegate.h"
#include "app/shell/channel.h"
#include "base/log/log_service.h"

namespace orv::app::shell {

// The engine's MDM configuration-profile check thread.
std::uint32_t StartMdmProfileCheck() {
  WriteLogForNative::write("WORKSPACE", ORVANTA_LOG_ERR, __func__, __LINE__,
                           "MDM_API_CheckMDMConfig_Thread not built yet");
  return 1;
}

}  // namespace orv::app::shell
