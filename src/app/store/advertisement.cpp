// Owner: main.
#include "app/store/advertisement.h"

#include "app/shell/hook_log.h"
#include "app/store/app_list_model.h"
#include "platform/bundle.h"
#include "platform/sandbox.h"
#include "platform/text.h"

namespace orv::app {

namespace {

// A text entry as it stands; another value by its printed form; none when
// missing.
std::optional<std::string> Text(const platform::Value& v) {
  if (v.isNull()) return std::nullopt;
  return appFieldText(v);
}

// The integer value of a text or a number; 0 for anything else.
int Integer(const platform::Value& v) {
  if (v.type() == platform::Value::Type::kString) return platform::intValue(v.asString());
  return v.isNumber() ? static_cast<int>(v.asInt()) : 0;
}

}  // namespace

std::string Advertisement::description() const {
  return "Advertisement imagePath:" + std::string(orNull(imagePath)) + " url:" + orNull(url) +
         " openType:" + std::to_string(openType);
}

std::shared_ptr<Advertisement> Advertisement::getAdvByGatewayDict(const platform::Value& dict) {
  auto adv = std::make_shared<Advertisement>();
  adv->imagePath = platform::Sandbox::current().home() + "/Documents/Orvanta/adv/" + appFieldText(dict["fileName"]);
  adv->url = Text(dict["url"]);
  adv->openType = Integer(dict["openType"]);
  return adv;
}

std::shared_ptr<Advertisement> Advertisement::getAdvByConfigDict(const platform::Value& dict) {
  auto adv = std::make_shared<Advertisement>();
  const platform::Value name = dict["advertise"];
  if (name.type() == platform::Value::Type::kString && !name.asString().empty()) {
    adv->imagePath = platform::Bundle::main().pathForResource(name.asString(), "");
  }
  adv->url = Text(dict["url"]);
  adv->openType = Integer(dict["openType"]);
  return adv;
}

}  // namespace orv::app
