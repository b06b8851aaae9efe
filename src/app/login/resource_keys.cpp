/*
 * Builds one constant table of string keys and hands out a shared reference to it. The table has
 * three parts: an empty first list, a list of message keys, and a list of pairs that join a style
 * group to one attribute of its layer. Callers go through the single accessor and cannot change
 * what they get.
 */
#include "app/login/resource_keys.h"

namespace orv::app {

// The table is a function-local static, so the first call builds it, later calls return the same
// object, and a kept reference stays good until the program's static objects are destroyed.
const ResourceKeys& loginResourceKeys() {
  // The three brace groups are matched by position, so the empty one must stay to keep the other
  // two in place. Each string is itself the key, so a changed letter names another entry.
  static const ResourceKeys keys{
      {},
      {
          // The login model's placeholders, refusals and binding messages.
          "LOGIN_EMAIL_PASSWORD_IN",
          "LOGIN_EMAIL_PASSWORD_OUT",
          "SETTING_FILL_EMAILADDR",
          "LOGIN_FAILLOG_ERRORPROOF",
          "LOGIN_FAILLOG_ORVANTA_USERNAME_MAXLENGTH",
          "LOGIN_FAILLOG_ORVANTA_PASSWORD_MAXLENGTH",
          "LOGIN_FAILLOG_ORVANTA_OFFLINE",
          "MDM_FAIL_CHECKBIND",
          "MDM_FAIL_CHECKBIND_USER_OFFLINE",
          "MDM_FAIL_CHECKBIND_NET_BROKEN",
          "COMMON_CONTINUE",
          "COMMON_NEXT",
          "MDM_FAIL_REGISTER_USER_OFFLINE",
          "MDM_BEING_SYN_DATA",
          "MDM_FAILBIND_NOFUNCTION",
          // The second-factor model's segment titles, hints and messages.
          "sms_verification",
          "email_verification",
          "static_code_verification",
          "sms_factor_senttarget_hint",
          "sms_factor_senttarget_hint_tuvo",
          "email_factor_senttarget_hint",
          "static_factor_senttarget_hint",
          "phonenumber_cannot_null",
          "factor_cannot_null",
          "factor_request_falied_usertimeout",
          "factor_request_falied_network",
          "factor_request_falied",
          "check_failure",
          "check_success",
          "factor_code_expired",
          "check_failure_net_err",
          "factor_trytoomanytimes",
      },
      {
          // Layer looks read by group: the fields', the sign-in button's and
          // the commit button's.
          {"loginAccountField", "background"},
          {"loginAccountField", "borderColor"},
          {"loginAccountField", "cornerRadius"},
          {"loginAccountField", "borderWidth"},
          {"loginPasswordField", "background"},
          {"loginPasswordField", "borderColor"},
          {"loginPasswordField", "cornerRadius"},
          {"loginPasswordField", "borderWidth"},
          {"loginButton", "borderColor"},
          {"loginButton", "cornerRadius"},
          {"loginButton", "borderWidth"},
          {"factorSureButton", "cornerRadius"},
          {"factorSureButton", "borderWidth"},
      },
  };
  return keys;
}

}  // namespace orv::app
