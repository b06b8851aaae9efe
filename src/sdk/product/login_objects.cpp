/*
 * Builds and copies the login data objects, with different rules for absent texts. The user-info
 * and login-parameter factories start from the defaults of `init` and overwrite only what was
 * really given, while the detail factory takes over each argument as it is, nil included. Copying
 * a LoginParam goes through these same factories, so their rules for nil and empty texts also
 * shape the copy.
 */
#include "sdk/product/login_objects.h"

#include <cstdio>

namespace orv::sdk {

std::shared_ptr<OrvantaDetailUserInfo> OrvantaDetailUserInfo::initWithAccount(
    OptText account, OptText fullName, OptText IDNumber, OptText position, OptText mobilePhoneNumber, OptText memberOf,
    OptText userDescription, OptText departmentName, OptText departmentNumber) {
  // `ssiAuth` and `ssiSign` are not among the arguments and stay nil until someone sets them.
  auto d = std::make_shared<OrvantaDetailUserInfo>();
  d->account = std::move(account);
  d->fullName = std::move(fullName);
  d->IDNumber = std::move(IDNumber);
  d->position = std::move(position);
  d->mobilePhoneNumber = std::move(mobilePhoneNumber);
  d->memberOf = std::move(memberOf);
  d->userDescription = std::move(userDescription);
  d->departmentName = std::move(departmentName);
  d->departmentNumber = std::move(departmentNumber);
  return d;
}

std::shared_ptr<OrvantaUserInfo> OrvantaUserInfo::initWithDomain(const OptText& domain, const OptText& username,
                                                                 const OptText& password) {
  auto u = init();
  // A nil argument leaves the "" from `init`, whereas a given empty text is assigned, so these
  // three fields hold a value after this call.
  if (domain) u->domain = domain;
  if (username) u->userName = username;
  if (password) u->password = password;
  return u;
}

std::shared_ptr<LoginParam> LoginParam::initWithServiceType(const OptText& serviceType, bool useSecTrans) {
  auto p = init();
  // Unlike the credentials above, an empty text is refused here as well, and the default "SDK"
  // stays.
  if (serviceType && !serviceType->empty()) p->serviceType = serviceType;
  p->useSecureTransfer = useSecTrans;
  return p;
}

std::shared_ptr<LoginParam> LoginParam::copyWithZone() const {
  // A source whose service type was set to nil or "" therefore yields a copy with "SDK".
  auto copy = initWithServiceType(serviceType, useSecureTransfer);
  copy->internetAddress = internetAddress;
  copy->intranetAddress = intranetAddress;
  copy->suffix = suffix;
  copy->loginBackgroud = loginBackgroud;
  copy->loginType = loginType;
  copy->connectType = connectType;
  // The copy gets its own object, so changing its credentials does not touch the original. A nil
  // user name in the source becomes "" in the copy.
  if (userInfo)
    copy->userInfo = OrvantaUserInfo::initWithDomain(userInfo->domain, userInfo->userName, userInfo->password);
  if (ssoInfo) {
    copy->ssoInfo = OrvantaSSOInfo::init();
    copy->ssoInfo->ssoToken = ssoInfo->ssoToken;
  }
  return copy;
}

std::string LoginParam::description() const {
  // Nil prints as "(null)" and an empty text as nothing, which keeps the two apart in a log.
  auto text = [](const OptText& t) -> std::string { return t ? *t : "(null)"; };
  const OptText user = userInfo ? userInfo->userName : OptText();
  char address[32];
  std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
  return "<LoginParam : " + std::string(address) + ", usrN : " + text(user) +
         ",internetAddress : " + text(internetAddress) + ",intranetAddress : " + text(intranetAddress) +
         ",loginType : " + std::to_string(loginType) + ",loginBackground : " + std::to_string(loginBackgroud ? 1 : 0) +
         ">";
}

}  // namespace orv::sdk
