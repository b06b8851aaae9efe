/*
 * Accessors for a set of main-thread values, nearly all stamped out by one macro so that the owner
 * check runs before the member is touched. The single instance hangs on the current runtime, so
 * its values last as long as that runtime.
 */
#include "app/kit/pricacy_setting.h"

#include <utility>

#include "platform/runtime.h"
#include "platform/ui/ui_context.h"

namespace orv::app {

pricacySetting& pricacySetting::sharePricacySetting() {
  return *platform::Runtime::current().attached<pricacySetting>([] { return std::make_shared<pricacySetting>(); });
}

// The getter hands out a reference into the shared object, so a caller that must keep the old
// value across a later set has to copy it. The setter takes its argument by value and moves it in,
// which spares a temporary a second copy.
#define ORV_KIT_PROPERTY(type, getter, setter, member) \
  const type& pricacySetting::getter() const {          \
    ORV_UI_ASSERT_MAIN(#getter);                        \
    return member;                                      \
  }                                                     \
  void pricacySetting::setter(type v) {                 \
    ORV_UI_ASSERT_MAIN(#setter);                        \
    member = std::move(v);                              \
  }

ORV_KIT_PROPERTY(std::string, locationstate, setLocationstate, locationstate_)
ORV_KIT_PROPERTY(std::string, aboutcontact, setAboutcontact, aboutcontact_)
ORV_KIT_PROPERTY(std::string, aboutcontent, setAboutcontent, aboutcontent_)
ORV_KIT_PROPERTY(std::string, diagnoseLog, setDiagnoseLog, diagnoseLog_)
ORV_KIT_PROPERTY(std::optional<platform::ui::IndexPath>, indexPath, setIndexPath, indexPath_)
ORV_KIT_PROPERTY(std::shared_ptr<platform::ui::ViewController>, webAppVC, setWebAppVC, webAppVC_)
ORV_KIT_PROPERTY(std::string, dowloadMdmState, setDowloadMdmState, dowloadMdmState_)
ORV_KIT_PROPERTY(std::string, hasClickNext, setHasClickNext, hasClickNext_)
ORV_KIT_PROPERTY(std::string, autoWifiRepair, setAutoWifiRepair, autoWifiRepair_)
ORV_KIT_PROPERTY(std::string, isClickWifiRepair, setIsClickWifiRepair, isClickWifiRepair_)
#undef ORV_KIT_PROPERTY

const std::function<void()>& pricacySetting::webAppBlock() const {
  ORV_UI_ASSERT_MAIN("webAppBlock");
  return webAppBlock_;
}

// Whatever the stored copy captures by value stays alive until another function, or an empty one,
// replaces it.
void pricacySetting::setWebAppBlock(const std::function<void()>& v) {
  ORV_UI_ASSERT_MAIN("setWebAppBlock");
  webAppBlock_ = v;
}

}  // namespace orv::app
