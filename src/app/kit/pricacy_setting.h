// The one object of user-interface state that unrelated screens leave for
// each other: about texts, the last settings row, the registration switch,
// the secure-browser screen shown and the work waiting for it to close, the
// profile download's progress, the update-later choice and the Wi-Fi repair
// markers. Values only: no check, no side effect, no persistence.
//
// Owner: main, except showGroup (atomic). sharePricacySetting() is a runtime
// attachment: made once under the runtime's lock, gone with the runtime.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

namespace orv::app {

class pricacySetting {
 public:
  static pricacySetting& sharePricacySetting();

  // Texts compare by content; the empty text counts as not set.
  const std::string& locationstate() const;
  void setLocationstate(std::string v);
  const std::string& aboutcontact() const;
  void setAboutcontact(std::string v);
  const std::string& aboutcontent() const;
  void setAboutcontent(std::string v);
  const std::string& diagnoseLog() const;
  void setDiagnoseLog(std::string v);
  const std::optional<platform::ui::IndexPath>& indexPath() const;
  void setIndexPath(std::optional<platform::ui::IndexPath> v);
  bool showGroup() const { return showGroup_.load(); }
  void setShowGroup(bool v) { showGroup_.store(v); }
  const std::shared_ptr<platform::ui::ViewController>& webAppVC() const;
  void setWebAppVC(std::shared_ptr<platform::ui::ViewController> v);
  const std::function<void()>& webAppBlock() const;
  // Stores a copy of the block.
  void setWebAppBlock(const std::function<void()>& v);
  const std::string& dowloadMdmState() const;
  void setDowloadMdmState(std::string v);
  const std::string& hasClickNext() const;
  void setHasClickNext(std::string v);
  const std::string& autoWifiRepair() const;
  void setAutoWifiRepair(std::string v);
  const std::string& isClickWifiRepair() const;
  void setIsClickWifiRepair(std::string v);

 private:
  std::string locationstate_;
  std::string aboutcontact_;
  std::string aboutcontent_;
  std::string diagnoseLog_;
  std::optional<platform::ui::IndexPath> indexPath_;
  std::atomic<bool> showGroup_{false};
  std::shared_ptr<platform::ui::ViewController> webAppVC_;
  std::function<void()> webAppBlock_;
  std::string dowloadMdmState_;
  std::string hasClickNext_;
  std::string autoWifiRepair_;
  std::string isClickWifiRepair_;
};

}  // namespace orv::app

namespace orv::app {
// The service telephone number the about screen shows when the gateway
// supplies none (a deployment constant).
inline constexpr const char* kServiceContact = ORV_SERVICE_CONTACT;
}  // namespace orv::app
