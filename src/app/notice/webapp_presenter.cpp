// Web apps in the secure browser's screen, one at a time. A request while
// a screen is open waits on a background queue for a presentation still
// running, then on main stores itself (one slot: the newest wins) and
// closes the open screen; the close callback runs it.
//
// Owner: main, except the wait of the replacement step (a thread of the
// global background queue). The presenting flag is atomic; the check of
// the open screen and the choice of path are made under the presenter's
// mutex (`pathMu`); the wait's mutex (`waitMu`) guards `stopping`.
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "app/kit/base_alert_view.h"
#include "app/kit/pricacy_setting.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "app/notice/ports.h"
#include "app/shell/config.h"
#include "app/shell/cookie_keeper.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "base/log/log_service.h"
#include "platform/clock_condition.h"
#include "platform/main_queue.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/threads.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
using notice_priv::L;

constexpr auto kPresentingPoll = std::chrono::milliseconds(100);

// Shared with the waits on the background queue, which may outlive the
// presenter when the runtime goes.
struct WebAppState {
  explicit WebAppState(std::shared_ptr<platform::Clock> c) : clock(std::move(c)), cv(*clock) {}
  std::atomic<bool> presenting{false};
  std::mutex pathMu;
  std::shared_ptr<platform::Clock> clock;
  std::mutex waitMu;
  platform::ClockCondition cv;
  bool stopping = false;  // under waitMu

  // False when the runtime goes during the sleep.
  bool sleep(platform::Duration d) {
    std::unique_lock lk(waitMu);
    cv.waitUntil(lk, clock->now() + d, [&] { return stopping; });
    return !stopping;
  }
  bool stopped() {
    std::lock_guard lk(waitMu);
    return stopping;
  }
};

// The screen's delegate: the manager's close callback.
class CloseForwarder : public notice_ports::SecWebScreenDelegate {
 public:
  void webAppDidFinishClose(long type) override { NoticeManager::sharedManager().webAppDidFinishClose(type); }
};

class WebAppPresenter {
 public:
  WebAppPresenter()
      : state(std::make_shared<WebAppState>(platform::Runtime::current().clockShared())),
        forwarder(std::make_shared<CloseForwarder>()) {}
  ~WebAppPresenter() {
    {
      std::lock_guard lk(state->waitMu);
      state->stopping = true;
    }
    state->cv.notifyAll();
    platform::MainQueue::shared().cancelAll(state.get());
  }
  static WebAppPresenter& current() {
    return *platform::Runtime::current().attached<WebAppPresenter>([] { return std::make_shared<WebAppPresenter>(); });
  }

  std::shared_ptr<WebAppState> state;
  std::shared_ptr<CloseForwarder> forwarder;
};

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters a URL text may hold as they are (RFC 2396 with '[' and ']'
// for hosts); '%' only before two hex digits, '#' once.
bool UrlChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kAllowed = "-_.!~*'();/?:@&=+$,[]";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

bool ValidUrlText(const std::string& text) {
  if (text.empty()) return false;
  bool fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
      i += 2;
    } else if (c == '#') {
      if (fragment) return false;
      fragment = true;
    } else if (!UrlChar(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// The escaping the platform adds for a URL: every byte outside the URL's
// characters, except '%' and '#', which stay as they are.
std::string AddPercentEscapes(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (UrlChar(c) || c == '%' || c == '#') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> SetText(const platform::Value& v) {
  if (v.type() != platform::Value::Type::kString || v.asString().empty()) return std::nullopt;
  return v.asString();
}

// The show step, on main.
void ShowWebApp(const std::string& text, const std::string& title, bool sso) {
  auto& presenter = WebAppPresenter::current();
  auto state = presenter.state;
  state->presenting.store(true);
  std::string url = text;
  if (!ValidUrlText(url)) {
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "showWebAppByUrl url begin encode");
    url = AddPercentEscapes(text);
    if (!ValidUrlText(url)) {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "showWebAppByUrl url can't encode");
      state->presenting.store(false);
      return;
    }
  }
  auto& privacy = pricacySetting::sharePricacySetting();
  auto screens = notice_ports::browserScreens();
  auto screen = screens->makeSecWebViewController(url, title, sso);
  privacy.setWebAppVC(screen);
  screen->delegate = presenter.forwarder;
  const auto& config = shell::IOSSupport::config();
  screen->setURLBarHidden(config.webAppUrlInput() != 1);
  if (auto id = SetText(config.weixinAppID())) screen->registerShareToWeChatAppID(*id);
  if (auto domain = SetText(config.weixinSharePlatformDomain())) screen->setSharePlatformDomain(*domain);
  auto top = NoticeManager::sharedManager().getTopViewController();
  if (config.nolvexITWebAppSSO() == 1) screens->setSSOCallback(shell::K7CookieManager::getInstance());
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "blockShowWebapp webAppVC:%s", screen->kindName().c_str());
  if (top) {
    std::weak_ptr<WebAppState> weakState = state;
    top->presentViewController(screen, false, [weakState] {
      if (auto s = weakState.lock()) s->presenting.store(false);
    });
  }
  // A refused presentation (no top screen, or one in a transition) never
  // completes: without this every later request would wait for ever.
  if (!top || top->presentedViewController() != screen) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "showWebAppByUrl presentation refused, webAppVC cleared");
    screen->delegate.reset();
    if (privacy.webAppVC() == screen) privacy.setWebAppVC(nullptr);
    state->presenting.store(false);
  }
}

}  // namespace

bool NoticeManager::staticWebAppIsPresenting() { return WebAppPresenter::current().state->presenting.load(); }

void NoticeManager::showWebAppByUrl(const std::optional<std::string>& url, const std::string& title, bool sso) {
  if (!url || url->empty()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "showWebAppByUrl err,url is nil");
    return;
  }
  std::function<void()> request = [text = *url, title, sso] { ShowWebApp(text, title, sso); };
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "showWebAppByUrl show webapp name:%s", title.c_str());
  if (platform::Runtime::current().reachabilitySource()->status() == platform::NotReachable) {
    BaseAlertView::initWithTitle(L("COMMON_HINT"), L("OFFLINE_LOGIN_WEBAPP_STATE"), L("COMMON_CONFIRM"))->show();
    return;
  }
  auto state = WebAppPresenter::current().state;
  std::lock_guard lk(state->pathMu);
  if (!pricacySetting::sharePricacySetting().webAppVC()) {
    request();
    return;
  }
  auto& main = platform::MainQueue::shared();
  platform::BackgroundQueue::global().dispatch([state, request = std::move(request), &main] {
    while (state->presenting.load()) {
      ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "showWebAppByUrl staticWebAppIsPresenting");
      if (!state->sleep(kPresentingPoll)) return;
    }
    // Posted under the wait's mutex: a runtime going after this cancels it.
    std::lock_guard lk(state->waitMu);
    if (state->stopping) return;
    main.post(
        [state, request] {
          if (state->stopped()) return;
          ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "showWebAppByUrl webAppVC is exitis");
          auto& privacy = pricacySetting::sharePricacySetting();
          privacy.setWebAppBlock(request);
          auto open = std::dynamic_pointer_cast<notice_ports::SecWebScreen>(privacy.webAppVC());
          if (open) open->dismissSecWebViewConttroller();
        },
        state.get());
  });
}

void NoticeManager::webAppDidFinishClose(long type) {
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "webAppDidFinishClose type %ld", type);
  auto& privacy = pricacySetting::sharePricacySetting();
  if (auto open = std::dynamic_pointer_cast<notice_ports::SecWebScreen>(privacy.webAppVC())) {
    open->delegate.reset();
  }
  privacy.setWebAppVC(nullptr);
  if (auto block = privacy.webAppBlock()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "webAppDidFinishClose webAppBlock");
    // Cleared before it runs: the show step may store nothing, but a
    // request it lets in must not be wiped after it.
    privacy.setWebAppBlock(nullptr);
    block();
  }
}

}  // namespace orv::app
