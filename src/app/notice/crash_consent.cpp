// The one-time question whether crash logs may be uploaded, asked when the
// configuration wants it and nothing is stored yet; a stored YES starts the
// crash upload on a background queue at each run.
#include <mutex>

#include "app/kit/base_alert_view.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "app/shell/hook_log.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "platform/bundle.h"
#include "platform/threads.h"
#include "platform/user_defaults.h"

namespace orv::app {
namespace {

// The stored value has three states: absent means the user has not been asked, NO is a refusal and
// YES an agreement.
constexpr const char* kConsentKey = "OrvantaCrashUploadGateWayAgreeByUser";

using notice_priv::L;

// `mu` guards `run`; while `run` is empty the real upload is used.
struct CrashUploadHook {
  std::mutex mu;
  std::function<void()> run;
};
CrashUploadHook& crashUploadHook() {
  static CrashUploadHook hook;
  return hook;
}

// checkNeedSendCrashAndLogToGateway, off main.
void startCrashUpload() {
  platform::BackgroundQueue::global().dispatch([] {
    std::function<void()> run;
    {
      // The hook is copied under the lock and run after it is released, so a slow hook holds up
      // nobody and may itself call setCrashUploadHook without a deadlock.
      std::lock_guard lk(crashUploadHook().mu);
      run = crashUploadHook().run;
    }
    if (run) {
      run();
    } else {
      NoticeManager::checkNeedSendCrashAndLogToGateway();
    }
  });
}

}  // namespace

// An empty function brings the real upload back. A replacement also reaches a start that is
// already queued, since the hook is looked up when the background task runs.
void NoticeManager::setCrashUploadHook(std::function<void()> hook) {
  std::lock_guard lk(crashUploadHook().mu);
  crashUploadHook().run = std::move(hook);
}

void NoticeManager::enterTheWorkSpaceToFlipFrame() {
  auto& defaults = platform::UserDefaults::standard();
  const platform::Value stored = defaults.objectForKey(kConsentKey);
  // A stored NO is not null, so a refusal is not asked about again.
  if (shell::IOSSupport::config().shouldUpLoadCrashLog() == 1 && stored.isNull()) {
    auto alert = BaseAlertView::initWithTitleLeftMessage(L("LOG_ISSUE_TITLE"), L("LOG_ISSUE_CONTENT"),
                                                         L("LOG_DISAGREE"), {L("LOG_AGREE")});
    alert->didWhenSelectButtonClicked([](long index) {
      // Index 1 is the agree button; another index is stored as a refusal.
      auto& defaults = platform::UserDefaults::standard();
      if (index == 1) {
        defaults.setBool(kConsentKey, true);
        defaults.synchronize();
        startCrashUpload();
        return;
      }
      defaults.setBool(kConsentKey, false);
      if (defaults.synchronize()) {
        ORV_NATIVE_LOG(4, "OrvantaCrashUploadGateWayAgreeByUser===%d",
                       defaults.objectForKey(kConsentKey).asBool() ? 1 : 0);
      } else {
        ORV_NATIVE_LOG(4, "写入失败");
      }
    });
    alert->show();
    return;
  }
  // Reached when no question was put: the upload starts only on a stored YES.
  if (!stored.isNull() && stored.asBool()) startCrashUpload();
}

}  // namespace orv::app
