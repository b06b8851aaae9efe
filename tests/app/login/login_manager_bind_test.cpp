// The login service's binding check on the automatic way: what a reply
// leaves in the service, the state table carried out with its dialogs and
// the completion each path ends in, the second factor, and the requests the
// dialogs send to the MDM engine and the test gateway.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_model.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/login/support/alerts.h"
#include "app/login/support/manager_world.h"
#include "platform/json.h"
#include "platform/notification_center.h"
#include "platform/ui/text_field.h"
#include "platform/user_defaults.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::app {
namespace manager_bind {
namespace {

using login_test::PressAlert;
using login_test::ShownAlert;
using login_test::Text;
using platform::Value;

// Gives the expected text of a refusal: each "$1" in the shipped text becomes the reason, so "no
// tag" stands wherever the dialog shows it.
std::string Reject(const std::string& reason) {
  std::string text = Text("MDM_FAILBIND_REJECT");
  // The search goes on behind the inserted reason. A reason that itself holds "$1" is therefore
  // not expanded again, which would loop without end.
  for (auto at = text.find("$1"); at != std::string::npos; at = text.find("$1", at + reason.size())) {
    text.replace(at, 2, reason);
  }
  return text;
}

// One case for RunRow: the reply and the setting that go in, then the dialog, the completion and
// the state that must come out. Both table tests read the same rows, so a row has to hold for a
// reply handed over directly and for one that came through the engine.
struct BindRow {
  const char* name;
  Value reply;
  // Put in place before the reply arrives; only the pair of state 6 and value 2 changes the
  // expected register type.
  int certAuth;
  std::string message;  // empty: no alert
  // Empty means that no dialog may appear at all. This list, not the message, decides it: "13
  // without result" has an empty message and still two buttons.
  std::vector<std::string> buttons;
  // Index into buttons, so 0 is quit or confirm and 1 the button that goes on; -1 where there is
  // no dialog to press.
  int press;
  // 1 goes with a bound device, 0 with giving up, and 2 with going on from an unbound one, when
  // the info carries the terms and isRegistered.
  std::int64_t code;  // -1: no completion
  Value info;         // null with code 1: the reply itself
  bool bound;
  // RunRow starts each row from 0, so a 3 here can only have been set while that row's reply was
  // handled.
  std::int64_t registerType;
};

// Every state of the table with its dialog and the completion after the
// button pressed.
std::vector<BindRow> BindRows() {
  const std::string bob = "bob";
  // All rows start from the same full reply and differ in the state, so a dialog that wrongly used
  // the user or the terms would show it. A row that needs another value replaces it using with(),
  // as "4 logout 0" does.
  auto reply = [](const char* state) {
    return Value::dict({{"state", state}, {"content", "terms"}, {"bindeduser", "bob"}, {"logout", "1"}});
  };
  const std::vector<std::string> confirm{Text("COMMON_CONFIRM")};
  const std::vector<std::string> goOn{Text("COMMON_QUIT"), Text("COMMON_CONTINUE")};
  const std::vector<std::string> next{Text("COMMON_QUIT"), Text("COMMON_NEXT")};
  // A null info. With code 0 it is compared as it stands; with code 1 RunRow takes it as a sign to
  // compare against the row's reply.
  const Value none;
  const Value terms0 = Value::dict({{"content", "terms"}, {"isRegistered", "0"}});
  const std::string failed = Text("MDM_FAIL_CHECKBIND");
  return {
      {"1", reply("1"), 0, "", {}, -1, 1, none, true, 0},
      {"10", reply("10"), 0, "", {}, -1, 1, none, true, 0},
      {"2", reply("2"), 0, Text("MDM_FAILBIND_EXAMINATION"), confirm, 0, 0, none, false, 0},
      {"3", reply("3"), 0, Text("MDM_FAILBIND_MORETHANALLOW"), confirm, 0, 0, none, false, 0},
      {"4 logout 0", reply("4").with("logout", "0"), 0,
       Text("MDM_FAILBIND_OTHERUSERS") + bob + Text("MDM_FAILBIND_OTHERUSERS2"), confirm, 0, 0, none, false, 0},
      {"4 logout 1", reply("4"), 0, Text("MDM_BIND_OTHERS_LOGOUT") + bob + Text("MDM_BIND_OTHERS_LOGOUT2"),
       {Text("COMMON_QUIT"), Text("COMMON_LOGOUT")}, 0, 0, none, false, 0},
      {"5", reply("5"), 0, Text("MDM_FAILBIND_BEENREGISTRATION") + bob + Text("MDM_FAILBIND_BEENREGISTRATION2"),
       confirm, 0, 0, none, false, 0},
      {"6 certificate", reply("6"), 2, Text("MDM_NOBING"), goOn, 1, 2, terms0, false, 3},
      {"6 no certificate", reply("6"), 0, Text("MDM_NOBING"), goOn, 1, 2, terms0, false, 0},
      {"6 quit", reply("6"), 0, Text("MDM_NOBING"), goOn, 0, 0, none, false, 0},
      {"7", reply("7"), 0, Text("MDM_FAILBIND_ASSETE"), confirm, 0, 0, none, false, 0},
      {"8", reply("8"), 0, Text("MDM_NOBING"), goOn, 1, 2, terms0.with("isRegistered", "1"), false, 0},
      {"9", reply("9"), 0, Text("MDM_FAILURE_ASSET_NOT_REGISTER") + bob + Text("MDM_FAILURE_ASSET_NOT_REGISTER2"),
       confirm, 0, 0, none, false, 0},
      {"12", reply("12"), 0, Text("ORVANTA_LOGIN_TIMEOUT"), confirm, 0, 0, none, false, 0},
      {"13 rejected", reply("13").with("checkresult", Value::dict({{"rejectReason", "no tag"}})), 0,
       Reject("no tag"), next, 1, 2, terms0, false, 0},
      {"13 without result", reply("13"), 0, "", next, 1, 2, terms0, false, 0},
      {"100", reply("100"), 0, "", {}, -1, -1, none, false, 0},
      {"11", reply("11"), 0, failed, confirm, 0, 0, none, false, 0},
      {"14", reply("14"), 0, failed, confirm, 0, 0, none, false, 0},
      {"0", reply("0"), 0, failed, confirm, 0, 0, none, false, 0},
      {"-3", reply("-3"), 0, failed, confirm, 0, 0, none, false, 0},
      {"101", reply("101"), 0, failed, confirm, 0, 0, none, false, 0},
      {"no content", Value::dict({{"state", "8"}}), 0, Text("MDM_NOBING"), goOn, 1, 2,
       Value::dict({{"content", Text("MDM_REGISTRATION_AGREEMENT")}, {"isRegistered", "1"}}), false, 0},
  };
}

// The enrolment command whose bind page makes the engine answer `reply`;
// nullopt where no gateway answer gives it: a state that is no number (the
// engine refuses it), a refusal without its result (the engine always sends
// one), and state 4 with the administrator's logout 0 (the engine logs the
// session out, which ends this world's sign-in).
std::optional<std::string> BindCommand(const Value& reply) {
  const std::string state = reply["state"].asString();
  if (state.empty() || state[0] == '-') return std::nullopt;
  if (state == "13" && !reply.contains("checkresult")) return std::nullopt;
  if (state == "4" && reply["logout"].asString() == "0") return std::nullopt;
  Value::Dict bind{{"requestcheckresult", Value(state)}, {"factortype", Value("0")},
                   {"requestcontent", Value(reply["content"].asString())}};
  // Items the row leaves out stay out of the command too, so the row "no content" names no user.
  if (reply.contains("bindeduser")) bind.emplace("binduser", reply["bindeduser"]);
  if (reply.contains("checkresult")) bind.emplace("rejectreason", reply["checkresult"]["rejectReason"]);
  const Value command = Value::dict({{"clear", true}, {"bind", Value(bind)},
                                     {"logout_is_exist", Value(reply["logout"].asString())}});
  const std::string json = platform::writeJson(command).value_or("{}");
  // Gw takes the members without the outer braces, as the literal in the bound device test shows:
  // {"clear":true} is sent as "clear":true. The fallback "{}" keeps the text at least two
  // characters long, so the subtraction cannot wrap.
  return json.substr(1, json.size() - 2);
}

class ManagerBind : public login_test::ManagerWorld {
 protected:
  // `deliver` makes the service take the row's reply on the automatic way;
  // then its dialog, button, completion and the service's state.
  void RunRow(const BindRow& r, const std::function<void()>& deliver) {
    // The setting, the cache, the register type and the recorded completions are all set afresh
    // before the reply, because the rows run one after another on the same service and would
    // otherwise see the previous row's outcome.
    UseCertAuth(r.certAuth);
    M().clearLoginCache();
    M().setRegisterType(0);
    completions_.clear();
    M().setAutoLoginCallback([this](std::int64_t code, const Value& info, bool flag) {
      completions_.push_back({code, info, flag});
    });
    deliver();
    // The dialog is looked up once the driver has settled; before that its absence would prove
    // nothing.
    ASSERT_TRUE(driver_->settle());
    auto alert = ShownAlert();
    const bool alerted = !r.buttons.empty();
    // Fatal on a mismatch, since the block below dereferences the alert.
    ASSERT_EQ(static_cast<bool>(alert), alerted);
    if (alerted) {
      EXPECT_EQ(alert->alertTitle(), std::optional<std::string>(Text("COMMON_HINT")));
      EXPECT_EQ(alert->message().value_or(""), r.message);
      // Checks the row's own text. If a key had no text and came back as itself, both sides of the
      // comparison above would hold the same key and still be equal.
      EXPECT_EQ(r.message.find("MDM_"), std::string::npos) << "every text is shipped";
      EXPECT_EQ(alert->buttonTitles(), r.buttons);
      EXPECT_TRUE(completions_.empty()) << "nothing before the button";
      EXPECT_EQ(M().registerType(), r.registerType) << "set before the dialog";
      ASSERT_TRUE(PressAlert(*driver_, r.press));
    }
    if (r.code < 0) {
      EXPECT_TRUE(completions_.empty());
    } else {
      // Exactly one completion, and fatal otherwise, because the lines below read the first
      // element.
      ASSERT_EQ(completions_.size(), 1u);
      EXPECT_EQ(completions_[0].code, r.code);
      // A bound device completes with the reply itself. State and content alone are compared, so
      // the row also holds when the engine has built the reply and it is not identical to the one
      // written here.
      if (r.code == 1 && r.info.isNull()) {
        EXPECT_EQ(LoginModel::bindState(completions_[0].info), LoginModel::bindState(r.reply));
        EXPECT_EQ(completions_[0].info["content"], r.reply["content"]);
      } else {
        EXPECT_EQ(completions_[0].info, r.info);
      }
      EXPECT_FALSE(completions_[0].flag);
    }
    EXPECT_EQ(M().isBind(), r.bound);
    // Looked at again after the button, which also covers the rows without a dialog.
    EXPECT_EQ(M().registerType(), r.registerType);
    // Pressing the button must close the dialog and not lead to a second one.
    EXPECT_FALSE(ShownAlert());
  }
};

TEST_F(ManagerBind, EveryStateOfTheTableThroughItsDialogToTheCompletion) {
  for (const BindRow& r : BindRows()) {
    SCOPED_TRACE(r.name);
    // Hands the reply straight to the handler with result 1, the check having succeeded. Neither
    // engine nor gateway is asked, so the rows BindCommand refuses run here as well.
    RunRow(r, [&r] { M().onCheckBindAuto(1, r.reply); });
    // A fatal assertion leaves RunRow but not this loop. Going on would run the next row over
    // whatever dialog the failed one left open.
    if (HasFatalFailure()) return;
  }
}

// The same rows once more over the whole way: the gateway is told what its bind page answers,
// equipmentBind starts the check, and the engine's reply reaches the service as it would in use.
TEST_F(ManagerBind, EveryStateTheGatewayAnswersThroughTheEngineToTheCompletion) {
  std::vector<std::string> skipped;
  for (const BindRow& r : BindRows()) {
    const auto command = BindCommand(r.reply);
    if (!command) {
      skipped.emplace_back(r.name);
      continue;
    }
    SCOPED_TRACE(r.name);
    // The answer has to be in place before deliver starts the check.
    Gw("enrol", *command);
    // The dialog or the completion (state 100 ends in neither): the reply
    // handled.
    RunRow(r, [] {
      M().equipmentBind();
      ASSERT_TRUE(PumpFor("the binding check's reply", [] { return !Awaited("mdm/mdm_checkbind"); }));
    });
    if (HasFatalFailure()) return;
    // The count covers this row alone; if it ran on from row to row, the second would already find
    // 2.
    EXPECT_EQ(BindChecks(), 1u);
  }
  // Names the skipped rows, so that a row BindCommand newly refuses fails the test instead of
  // silently dropping out of it.
  EXPECT_EQ(skipped, (std::vector<std::string>{"4 logout 0", "13 without result", "-3"}));
}

// With result 0 the state means something else than in the table: "1" is a bound device after a
// successful check, but selects the text for an offline user here. States without a text of their
// own, and a null reply, get the general one.
TEST_F(ManagerBind, AFailedCheckShowsOneOfThreeTextsAndGivesUp) {
  struct Row {
    Value reply;
    const char* key;
  };
  const Row rows[] = {{Value::dict({{"state", "0"}}), "MDM_FAIL_CHECKBIND_NET_BROKEN"},
                      {Value::dict({{"state", "1"}}), "MDM_FAIL_CHECKBIND_USER_OFFLINE"},
                      {Value::dict({{"state", "4"}}), "MDM_FAIL_CHECKBIND"},
                      {Value(), "MDM_FAIL_CHECKBIND"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    completions_.clear();
    M().onCheckBindAuto(0, r.reply);
    ASSERT_TRUE(driver_->settle());
    ASSERT_TRUE(ShownAlert());
    EXPECT_EQ(ShownAlert()->message(), std::optional<std::string>(Text(r.key)));
    ASSERT_TRUE(PressAlert(*driver_, 0));
    // Each of the texts ends the same way: one completion with code 0 and null info after the
    // button.
    ASSERT_EQ(completions_.size(), 1u);
    EXPECT_EQ(completions_[0].code, 0);
    EXPECT_TRUE(completions_[0].info.isNull());
  }
  // No text: nothing shows and nothing is called.
  M().showBindAlertWithTitle(std::nullopt, 0);
  // Settled first, so that a dialog still on its way would be found.
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(ShownAlert());
}

// The reply as the dispatcher hands it to the service.
void DeliverCheckBind(const char* ret, const Value& data) {
  // Calls the service's callback directly. The tests read the results right after it without
  // settling, so the reply must be handled before this returns.
  LoginManager::shareManage().onLoginManagerCallback(
      platform::Notification{"mdm/mdm_checkbind", nullptr, Value::dict({{"ret", ret}, {"outputdata", data}})});
}

TEST_F(ManagerBind, AReplyKeepsTheFactorsTheListsAndTheState) {
  std::vector<std::pair<std::int64_t, Value>> calls;
  // Fills the slot that replies are handed to. It is set once and stays for the five deliveries
  // below, the failed ones included.
  M().checkBindWithInfo(Value::dict({{"language", "1"}}),
                        [&](std::int64_t code, const Value& data, bool flag) {
                          EXPECT_FALSE(flag);
                          calls.emplace_back(code, data);
                        });
  const Value orgs = Value::array({Value::dict({{"value", "o1"}, {"text", "Sales"}})});
  DeliverCheckBind("1", Value::dict({{"state", "6"}, {"content", "terms"}, {"factorType", "1,2"},
                                     {"phoneNumber", "1,2,3"}, {"mailAddr", "a@b"}, {"data", orgs}}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 1);
  // The items arrive as one comma-separated string and are kept as a list: "1,2" becomes "1" and
  // "2".
  EXPECT_EQ(M().factorTypes(), (std::optional<std::vector<std::string>>{{"1", "2"}}));
  EXPECT_EQ(M().phoneNumbers(), (std::optional<std::vector<std::string>>{{"1", "2", "3"}}));
  EXPECT_EQ(M().mailAddr(), std::optional<std::string>("a@b"));
  EXPECT_EQ(M().orgGroup(), orgs);
  EXPECT_EQ(M().privacyNoticeStr(), std::optional<std::string>("terms"));
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey("OrvantaCheckBindWithState"), Value("6"));

  // No factor item keeps the previous kinds; empty phone and mail give
  // none; no organisations give the default list; no content the agreement.
  DeliverCheckBind("1", Value::dict({{"state", "10"}, {"content", ""}, {"phoneNumber", ""}, {"data", Value::array({})}}));
  // This reply had no factorType, so the kinds are still those of the first reply, while the phone
  // numbers and mail, sent empty or not at all, are gone.
  EXPECT_EQ(M().factorTypes(), (std::optional<std::vector<std::string>>{{"1", "2"}}));
  EXPECT_EQ(M().phoneNumbers(), std::nullopt);
  EXPECT_EQ(M().mailAddr(), std::nullopt);
  EXPECT_EQ(M().orgGroup(), M().defaultOrgGroup());
  EXPECT_EQ(M().privacyNoticeStr(), std::optional<std::string>(Text("MDM_REGISTRATION_AGREEMENT")));
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey("OrvantaCheckBindWithState"), Value("10"));

  // "0" is one kind; a failure keeps the lists but writes the state.
  DeliverCheckBind("1", Value::dict({{"state", "1"}, {"factorType", "0"}}));
  EXPECT_EQ(M().factorTypes(), (std::optional<std::vector<std::string>>{{"0"}}));
  DeliverCheckBind("0", Value::dict({{"state", "3"}, {"factorType", "5"}}));
  // The failed reply carried "5", yet the list is still that of the last successful one.
  EXPECT_EQ(M().factorTypes(), (std::optional<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey("OrvantaCheckBindWithState"), Value("3"));
  DeliverCheckBind("0", Value());
  // A failure without data has no state to write, and "0" takes the place of the "3" written just
  // before.
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey("OrvantaCheckBindWithState"), Value("0"));
  EXPECT_EQ(calls.size(), 5u) << "each reply handed on to the slot";
}

TEST_F(ManagerBind, ABoundDeviceThroughTheEngineCompletesWithTheReply) {
  Gw("enrol", R"("clear":true,"bind":{"requestcheckresult":"1","factortype":"0"})");
  M().equipmentBind();
  ASSERT_TRUE(PumpFor("the completion", [&] { return !completions_.empty(); }));
  ASSERT_EQ(completions_.size(), 1u);
  EXPECT_EQ(completions_[0].code, 1);
  EXPECT_EQ(LoginModel::bindState(completions_[0].info), 1) << completions_[0].info.description();
  EXPECT_TRUE(M().isBind());
  // The page's factortype travelled through the engine into the service's list, where "0" counts
  // as one kind.
  EXPECT_EQ(M().factorTypes(), (std::optional<std::vector<std::string>>{{"0"}}));
  const auto kept = EnrolRequests("/orvantacheckassetbind.html");
  const auto after = EnrolRequests("/orvantacheckassetbindafterlogin.html");
  // Either of the two pages may serve the check, so their requests are added up; what matters is
  // that one request was made in all.
  ASSERT_EQ(kept.size() + after.size(), 1u);
}

TEST_F(ManagerBind, TheFactorErrorAndAFailedFactorReturnToTheLoginScreen) {
  // "-1": an alert whose button quits; the completion is never called.
  M().setFactorTypes(std::vector<std::string>{"-1"});
  // State "1" alone would complete as bound. The factor error comes first and leads to the alert
  // instead, which shows that the factors are looked at before the state.
  M().onCheckBindAuto(1, Value::dict({{"state", "1"}}));
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(ShownAlert());
  EXPECT_EQ(ShownAlert()->message(), std::optional<std::string>(Text("get_factortype_error")));
  ASSERT_TRUE(PressAlert(*driver_, 0));
  EXPECT_EQ(notices_->quits, 1);

  // Two kinds: the factor screen over the top screen; its outcome decides.
  // (The closed alert left no key window.)
  window_->makeKeyAndVisible();
  // The passed round goes first and the count of quits runs on: it must still be 1 after it, from
  // the alert above, and 2 after the failed round.
  for (const bool passed : {true, false}) {
    SCOPED_TRACE(passed);
    completions_.clear();
    int stops = 0;
    auto heard = platform::NotificationCenter::defaultCenter().addObserver(
        kStopBeginAnimationNotification, nullptr, [&](const platform::Notification&) { ++stops; });
    M().setFactorTypes(std::vector<std::string>{"1", "2"});
    M().onCheckBindAuto(1, Value::dict({{"state", "1"}}));
    ASSERT_TRUE(driver_->settle());
    // The cast gives null both when nothing is presented and when it is another kind of
    // controller, so the assertion below covers the two.
    auto nav = std::dynamic_pointer_cast<BaseNavigationController>(window_->rootViewController()->presentedViewController());
    ASSERT_TRUE(nav) << "the factor screen in a navigation stack over the top screen";
    auto factor = std::dynamic_pointer_cast<MultipleFactorViewController>(nav->topViewController());
    ASSERT_TRUE(factor);
    EXPECT_EQ(factor->model().factorTypes, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(stops, 1) << "after the presentation";
    ASSERT_TRUE(factor->didAfterFactor());
    // Reports the outcome through the screen's own handler, so no second factor has to be entered.
    factor->didAfterFactor()(*factor, passed);
    // Takes the factor screen down by hand, so that the next round finds the screen it presented
    // itself and not this one.
    window_->rootViewController()->dismissViewControllerAnimated(false);
    ASSERT_TRUE(driver_->settle());
    if (passed) {
      ASSERT_EQ(completions_.size(), 1u) << "the state step ran on the same reply";
      EXPECT_EQ(completions_[0].code, 1);
      EXPECT_EQ(notices_->quits, 1);
    } else {
      EXPECT_TRUE(completions_.empty());
      EXPECT_EQ(notices_->quits, 2);
    }
  }
}

// The previous asset's logout wipes the process's data at the real engine:
// here the engine's module answers it from a label of the test's, which
// records the call and fails while `logoutFails` is set.
std::atomic<bool> logoutFails{false};
// Atomic like the flag above, so that the test may read it whichever thread the label is called
// on.
std::atomic<int> logoutCalls{0};
// Answers the one request by name, with 0 for success and 1 for failure. Other requests get 1 and
// are not counted, so the final count covers logouts alone.
uint32_t LogoutOnlyLabel(WUIKM_REQUEST_S* request) {
  if (std::string(request->acName) != "mdm_logoutpreviousassets") return 1;
  ++logoutCalls;
  return logoutFails ? 1 : 0;
}

class ManagerBindLogout : public login_test::ManagerWorld {
 protected:
  // Set in the constructor because the base SetUp, which runs later, has to find it: the label
  // takes the place of the real module under the same name "mdm".
  ManagerBindLogout() { startEngine_ = false; }
  void SetUp() override {
    ManagerWorld::SetUp();
    // A fatal failure in the base SetUp only returns from there, so it is asked for before the
    // label is registered.
    if (HasFatalFailure()) return;
    ASSERT_EQ(WUIKM_API_LabelRegister("mdm", LogoutOnlyLabel), 0u);
    // The counter is global and outlives a single test, so each one starts it from 0.
    logoutCalls = 0;
  }
};

// Presses the second button of the dialog for a device bound to someone else; the table rows press
// the first. A successful logout completes with code 0 at once, a failed one shows another alert
// and completes after its button.
TEST_F(ManagerBindLogout, LoggingTheOtherBindingOutGivesUpOrSaysItFailed) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    completions_.clear();
    // Decided before the dialog opens, so the answer is fixed by the time the button sends the
    // request.
    logoutFails = !ok;
    M().othersBind(std::string("bob"));
    ASSERT_TRUE(driver_->settle());
    ASSERT_TRUE(PressAlert(*driver_, 1));
    if (ok) {
      ASSERT_TRUE(PumpFor("the completion", [&] { return !completions_.empty(); }));
      EXPECT_EQ(completions_[0].code, 0);
      EXPECT_TRUE(completions_[0].info.isNull());
      EXPECT_FALSE(ShownAlert());
    } else {
      ASSERT_TRUE(PumpFor("the failure alert", [] { return static_cast<bool>(ShownAlert()); }));
      EXPECT_EQ(ShownAlert()->message(), std::optional<std::string>(Text("MDM_LOGOUT_FAILED")));
      // The failure alert holds the completion back until it has been answered.
      EXPECT_TRUE(completions_.empty());
      ASSERT_TRUE(PressAlert(*driver_, 0));
      ASSERT_EQ(completions_.size(), 1u);
      EXPECT_EQ(completions_[0].code, 0);
    }
  }
  // One request for each round; a failed logout is not tried again.
  EXPECT_EQ(logoutCalls.load(), 2);
}

TEST_F(ManagerBind, TheTooLongOfflineButtonLogsOutAtTheEngineWithTypeZero) {
  gw_->PageRequests(true);
  M().longTimeNolog();
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(PressAlert(*driver_, 0));
  ASSERT_EQ(completions_.size(), 1u) << "the logout's reply is not awaited";
  EXPECT_EQ(completions_[0].code, 0);
  // The completion was there already, so the request has to be waited for on its own. Path and
  // type must match in the same request.
  ASSERT_TRUE(PumpFor("the gateway's logout", [] {
    for (const auto& r : gw_->PageRequests()) {
      if (r.path == "/mavlenlogOut.html" && r.query.find("Type=0") != std::string::npos) return true;
    }
    return false;
  }));
}

// Asks the rule function alone, without service, dialogs or engine. It reaches what the dialog
// rows do not: state 15, the unknown states 16 and 99, and the flag to save a refusal.
TEST(ManagerBindRules, TheStateTable) {
  using login_rules::BindStateAct;
  struct Row {
    std::int64_t state;
    // Matters for state 4: "0" gives a plain alert, and an empty value leads to the dialog that
    // offers the logout, as "1" does in the dialog rows.
    const char* logout;
    std::int64_t certAuth;
    BindStateAct act;
    const char* key;
    const char* second;
    bool registered;
    // Needs state 6 together with certAuth 2. The rows with 6 and 1, and with 8 and 2, each change
    // one of the two and expect false.
    bool cert;
    bool save;
  };
  const Row rows[] = {
      {1, "1", 0, BindStateAct::kBound, "", "", false, false, false},
      {10, "1", 0, BindStateAct::kBound, "", "", false, false, false},
      {4, "0", 0, BindStateAct::kAlert, "MDM_FAILBIND_OTHERUSERS", "MDM_FAILBIND_OTHERUSERS2", false, false, false},
      {4, "", 0, BindStateAct::kOthersBind, "", "", false, false, false},
      {6, "1", 2, BindStateAct::kUnbound, "MDM_NOBING", "", false, true, false},
      {6, "1", 1, BindStateAct::kUnbound, "MDM_NOBING", "", false, false, false},
      {8, "1", 2, BindStateAct::kUnbound, "MDM_NOBING", "", true, false, false},
      {12, "1", 0, BindStateAct::kLongTimeNolog, "", "", false, false, false},
      {13, "1", 2, BindStateAct::kUnbound, "", "", false, false, true},
      {15, "1", 0, BindStateAct::kRegisterNow, "", "", false, false, false},
      {100, "1", 0, BindStateAct::kNothing, "", "", false, false, false},
      {16, "1", 0, BindStateAct::kAlert, "MDM_FAIL_CHECKBIND", "", false, false, false},
      {99, "1", 0, BindStateAct::kAlert, "MDM_FAIL_CHECKBIND", "", false, false, false},
      {-1, "1", 0, BindStateAct::kAlert, "MDM_FAIL_CHECKBIND", "", false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    const auto a = login_rules::bindStateActionOf(r.state, r.logout, r.certAuth);
    EXPECT_EQ(a.act, r.act);

    // Only these two acts have their keys compared; in the other rows the empty strings are
    // fillers and say nothing about the result.
    if (r.act == BindStateAct::kAlert || r.act == BindStateAct::kUnbound) {
      EXPECT_EQ(a.key, r.key);
      EXPECT_EQ(a.secondKey, r.second);
    }
    EXPECT_EQ(a.registered, r.registered);
    // This flag corresponds to the register type 3 that the row "6 certificate" expects in the
    // service.
    EXPECT_EQ(a.certRegisterType, r.cert);
    EXPECT_EQ(a.saveRejected, r.save);
  }
}

}  // namespace
}  // namespace manager_bind
}  // namespace orv::app
