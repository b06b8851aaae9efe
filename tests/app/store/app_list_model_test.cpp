// The app record: making it from reply items, the flag and size rules, the
// display fingerprint against digests computed by Python's hashlib, the
// identity test of the fingerprinted setters, the copy and the log text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/store/app_list_model.h"
#include "platform/json.h"

namespace orv::app {
namespace {

using platform::Value;

// A text that does not parse is reported with the text itself, then reads as a null Value, from
// which getModelByDictionary makes no record. EXPECT is used because gtest's ASSERT macros cannot
// stand in a function that returns a value.
Value Json(const std::string& text) {
  auto v = platform::readJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value());
}

// hashlib.sha256(text.encode()).hexdigest() of the texts named.
// "appname:Mail|orgNames:(null)|gateWayName:(null)|iconURL:(null)|gatewayIconURL:(null)|appSize:(null)|appVersion:(null)|appState:caninstall"
constexpr const char* kMailDigest = "30fa0e60ebae9cca8b775046eea5d9b5e126e60493c4b93b846e643d0b45a821";
// The same with "(null)" for the name too.
constexpr const char* kEmptyDigest = "2314131cc0ec6d086ed98c5ad49d13f8af309f9b6432840dec00cbf208860a41";
// "appname:邮件|orgNames:(null)|gateWayName:(null)|iconURL:(null)|gatewayIconURL:(null)|appSize:12.50|appVersion:7|appState:update"
constexpr const char* kNumbersDigest = "31f428be1c4d349bc699a0a2e33096e72e392f78ce4692a69543913dc0d737ed";

// Three inputs are told apart here. A null Value gives no record, an empty dictionary gives a
// record with defaults, and a full item fills the fields. Callers therefore have to test the
// pointer only for input that may not be a dictionary.
TEST(AppRecord, MadeFromReplyItems) {
  EXPECT_EQ(AppListModel::getModelByDictionary(Value()), nullptr);

  const auto empty = AppListModel::getModelByDictionary(Value(Value::Dict{}));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->state(), Value("caninstall"));
  // Missing keys stay null and do not turn into empty texts. The difference reaches the
  // fingerprint, which writes a null field as "(null)".
  for (const Value& field : {empty->appName(), empty->oriappName(), empty->appSize(), empty->appVersion(),
                             empty->identifier(), empty->packageURL(), empty->iconURL(), empty->descriptionImages(),
                             empty->appDescription(), empty->cfbundleurlschemes(), empty->orgNames()}) {
    EXPECT_TRUE(field.isNull()) << field.description();
  }
  EXPECT_FALSE(empty->isSync() || empty->isMDMInstall() || empty->isTheThirdApp() || empty->isManager() ||
               empty->installing());
  EXPECT_EQ(empty->iconDownloadTime(), 0);
  // The digest is already there without a call to checkAndSetSHA256, and its text ends in
  // "appState:caninstall". The default state therefore has to be stored before the factory
  // computes the fingerprint; the other order would digest "appState:(null)".
  EXPECT_EQ(empty->SHA256(), Value(kEmptyDigest));

  // Only a missing state becomes "caninstall".
  EXPECT_EQ(AppListModel::getModelByDictionary(Json(R"({"state":""})"))->state(), Value(""));

  // The four flags come in four spellings ("1", "YES", the number 1 and "true") and all read as
  // true. The item has no oriappName, so the base name is expected to be "Mail", and its
  // "description" member is read back through appDescription, since description() is the log text.
  const auto full = AppListModel::getModelByDictionary(Json(R"({
      "appName":"Mail","appVersion":"2.1","appType":"office","appSize":"3","identifier":"com.mail",
      "packageURL":"pkg/mail","state":"installed","isSync":"1","iconURL":"http://gw/icons/mail.png",
      "iTunesStoreID":"77","updateTime":"2026-01-02","os":"ios","cfbundleurlschemes":"mailto1",
      "osVersion":"9.0","appDownloadSize":"3MB","downloadSchedule":"0","description":"Reads mail",
      "descriptionImages":["a.png","b.jpg"],"isMDMInstall":"YES","isTheThirdApp":1,"orgNames":"Sales",
      "appContacts":"Ann","isManager":"true"})"));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->appName(), Value("Mail"));
  EXPECT_EQ(full->oriappName(), Value("Mail"));
  EXPECT_EQ(full->appVersion(), Value("2.1"));
  EXPECT_EQ(full->appType(), Value("office"));
  // The size is the one text here that is not stored as received: "3" passes the normalising step
  // and becomes "3.00".
  EXPECT_EQ(full->appSize(), Value("3.00"));
  EXPECT_EQ(full->identifier(), Value("com.mail"));
  EXPECT_EQ(full->packageURL(), Value("pkg/mail"));
  EXPECT_EQ(full->state(), Value("installed"));
  EXPECT_EQ(full->iconURL(), Value("http://gw/icons/mail.png"));
  EXPECT_EQ(full->iTunesStoreID(), Value("77"));
  EXPECT_EQ(full->updateTime(), Value("2026-01-02"));
  EXPECT_EQ(full->os(), Value("ios"));
  EXPECT_EQ(full->cfbundleurlschemes(), Value("mailto1"));
  EXPECT_EQ(full->osVersion(), Value("9.0"));
  EXPECT_EQ(full->appDownloadSize(), Value("3MB"));
  EXPECT_EQ(full->downloadSchedule(), Value("0"));
  EXPECT_EQ(full->appDescription(), Value("Reads mail"));
  EXPECT_EQ(full->descriptionImages(), Value::array({"a.png", "b.jpg"}));
  EXPECT_EQ(full->orgNames(), Value("Sales"));
  EXPECT_EQ(full->appContacts(), Value("Ann"));
  EXPECT_TRUE(full->isSync() && full->isMDMInstall() && full->isTheThirdApp() && full->isManager());
  EXPECT_FALSE(full->installing());
  EXPECT_TRUE(full->gateWayName().isNull());
  EXPECT_TRUE(full->gatewayIconURL().isNull());
}

// The fallback asks whether oriappName is present, not whether it has text. An empty "" is kept,
// while an absent key or a JSON null takes appName. With neither name given the result stays null.
TEST(AppRecord, BaseNameFallsBackToTheNameOnlyWhenMissing) {
  struct Case {
    const char* item;
    Value oriappName;
  } cases[] = {
      {R"({"appName":"Mail"})", Value("Mail")},
      {R"({"appName":"Mail","oriappName":"Post"})", Value("Post")},
      {R"({"appName":"Mail","oriappName":""})", Value("")},
      // A JSON null reads as missing.
      {R"({"appName":"Mail","oriappName":null})", Value("Mail")},
      {R"({"oriappName":"Post"})", Value("Post")},
      {R"({})", Value()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppListModel::getModelByDictionary(Json(c.item))->oriappName(), c.oriappName) << c.item;
  }
}

// Texts are read by their leading characters: in " +01" the space, the sign and the zero are
// passed over and the 1 makes it true, while "00" has nothing after its zeros and is false.
// Numbers are true when they are not zero, so 2.5 counts as true.
TEST(AppRecord, FlagsReadAsThePlatformsTruthValues) {
  struct Case {
    const char* value;  // the JSON of the member; null: the key missing
    bool expected;
  } cases[] = {
      {R"("true")", true},   {R"("YES")", true}, {R"("1")", true},  {R"(" +01")", true}, {R"("yes")", true},
      {R"("false")", false}, {R"("NO")", false}, {R"("0")", false}, {nullptr, false},    {"1", true},
      {"0", false},          {"true", true},     {"2.5", true},     {R"("")", false},    {"null", false},
      {R"("-7")", true},     {R"("00")", false},
  };
  for (const char* key : {"isSync", "isMDMInstall", "isTheThirdApp", "isManager"}) {
    for (const auto& c : cases) {
      // The case values carry their own JSON quotes, which keeps the text "1" and the number 1
      // apart: the first gives {"isSync":"1"}, the second {"isSync":1}. A null pointer gives {},
      // so the key is really absent, unlike the "null" case, where it is present with a JSON null.
      const std::string item = c.value ? std::string("{\"") + key + "\":" + c.value + "}" : "{}";
      const auto m = AppListModel::getModelByDictionary(Json(item));
      // The last branch takes whatever key is left. A key added to the loop above needs its own
      // branch here, or it would be checked against isManager.
      const bool got = std::string(key) == "isSync"          ? m->isSync()
                       : std::string(key) == "isMDMInstall"  ? m->isMDMInstall()
                       : std::string(key) == "isTheThirdApp" ? m->isTheThirdApp()
                                                             : m->isManager();
      EXPECT_EQ(got, c.expected) << item;
    }
  }
}

// The leading number of a text counts and the rest is dropped, so "1.5MB" gives 1.50 and "abc"
// gives 0.00. 7.125 is exact in binary, a true tie at two decimals, and goes to the even digit,
// 7.12. 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so it becomes 16777216 before it
// is formatted.
TEST(AppRecord, SizesAreTwoDecimalTextsOfA32BitFloat) {
  struct Case {
    const char* item;
    Value size;
  } cases[] = {
      {R"({"appSize":"3"})", Value("3.00")},
      {R"({"appSize":"1.5MB"})", Value("1.50")},
      {R"({"appSize":"abc"})", Value("0.00")},
      {R"({"appSize":12.5})", Value("12.50")},
      {R"({"appSize":"  7.125"})", Value("7.12")},
      // A 32-bit float: 0.1 is 0.100000001..., 16777217 is 16777216.
      {R"({"appSize":"16777217"})", Value("16777216.00")},
      {R"({"appSize":true})", Value("1.00")},
      {R"({"appSize":["3"]})", Value("0.00")},
      // Nothing given while nothing is stored leaves the size missing.
      {R"({})", Value()},
      {R"({"appSize":null})", Value()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppListModel::getModelByDictionary(Json(c.item))->appSize(), c.size) << c.item;
  }
  // Nothing over a size stores 0.00.
  const auto m = AppListModel::getModelByDictionary(Json(R"({"appSize":"4"})"));
  // The record holds "4.00", so null is a different object from the stored one and the setter goes
  // on to format it as zero. This is the counterpart of the null cases above, where the record had
  // no size and stays without one.
  m->setAppSize(Value());
  EXPECT_EQ(m->appSize(), Value("0.00"));
}

TEST(AppRecord, FingerprintMatchesAnIndependentDigest) {
  EXPECT_EQ(AppListModel::getModelByDictionary(Json(R"({"appName":"Mail"})"))->SHA256(), Value(kMailDigest));
  // The same digest is reached here without the factory. setAppName computes one while the state
  // is still missing and setState computes none, so the explicit checkAndSetSHA256 at the end is
  // what brings "appState:caninstall" into the text.
  auto set = std::make_shared<AppListModel>();
  set->setAppName(Value("Mail"));
  set->setState(Value("caninstall"));
  set->checkAndSetSHA256();
  EXPECT_EQ(set->SHA256(), Value(kMailDigest));
  // Numbers in text fields are written by their text form; UTF-8 bytes are
  // digested.
  const auto numbers =
      AppListModel::getModelByDictionary(Json(R"({"appName":"邮件","appSize":12.5,"appVersion":7,"state":"update"})"));
  // The version stays the number 7 in the record and is turned into text only for the digest. The
  // size differs: it is already stored as the text "12.50", and that form is digested.
  EXPECT_EQ(numbers->appVersion(), Value(7));
  EXPECT_EQ(numbers->SHA256(), Value(kNumbersDigest));
  // The fields left out of the text do not change it.
  const auto other = AppListModel::getModelByDictionary(
      Json(R"({"appName":"Mail","oriappName":"Other","identifier":"x","appType":"t","isManager":1})"));
  // The base name, identifier, type and manager flag all differ from the plain "Mail" record, yet
  // the digest is the same. Two records can thus share a fingerprint without being the same app,
  // so it must not serve as an identity.
  EXPECT_EQ(other->SHA256(), Value(kMailDigest));
}

TEST(AppRecord, EqualItemsGiveEqualFingerprintsAndStateAloneDoesNotRecompute) {
  const std::string item =
      R"({"appName":"A","orgNames":"O","iconURL":"i.png","appSize":"2","appVersion":"1","state":"installed"})";
  const auto a = AppListModel::getModelByDictionary(Json(item));
  const auto b = AppListModel::getModelByDictionary(Json(item));
  EXPECT_EQ(a->SHA256(), b->SHA256());
  EXPECT_EQ(a->SHA256().asString().size(), 64u);

  // Each fingerprinted setter recomputes after a plain setState:/setOrgNames:.
  using Set = std::function<void(AppListModel&)>;
  // Several entries pass a value equal to the one stored, such as "A" for the name. They still
  // recompute because each Value is a new object; passing the record's own value would be skipped
  // as unchanged. The setOriappName entry shows that this setter recomputes too, although the base
  // name is not part of the digested text.
  const std::vector<std::pair<const char*, Set>> setters = {
      {"appName", [](AppListModel& m) { m.setAppName(Value("A")); }},
      {"gateWayName", [](AppListModel& m) { m.setGateWayName(Value("G")); }},
      {"iconURL", [](AppListModel& m) { m.setIconURL(Value("i.png")); }},
      {"gatewayIconURL", [](AppListModel& m) { m.setGatewayIconURL(Value("g.png")); }},
      {"oriappName", [](AppListModel& m) { m.setOriappName(Value("base")); }},
      {"appSize", [](AppListModel& m) { m.setAppSize(Value("2")); }},
      {"appVersion", [](AppListModel& m) { m.setAppVersion(Value("1")); }},
      {"checkAndSetSHA256", [](AppListModel& m) { m.checkAndSetSHA256(); }},
  };
  for (const auto& [name, set] : setters) {
    const auto m = AppListModel::getModelByDictionary(Json(item));
    const Value before = m->SHA256();
    m->setState(Value("update"));
    m->setOrgNames(Value("P"));
    // The state and the organisations have changed, but the digest is still the old one. This
    // makes the stale digest a probe: the setter under test has to bring in both changes to pass
    // the checks below.
    EXPECT_EQ(m->SHA256(), before) << name;
    set(*m);
    // The expected digest comes from a second record given the same changes and one explicit
    // recompute. The gateway fields are taken over from m because two of the setters fill them;
    // for the others they are null and change nothing. Comparing with `before` as well proves that
    // the setter did recompute.
    auto expected = AppListModel::getModelByDictionary(Json(item));
    expected->setState(Value("update"));
    expected->setOrgNames(Value("P"));
    expected->setGateWayName(m->gateWayName());
    expected->setGatewayIconURL(m->gatewayIconURL());
    expected->checkAndSetSHA256();
    EXPECT_EQ(m->SHA256(), expected->SHA256()) << name;
    EXPECT_NE(m->SHA256(), before) << name;
  }
}

TEST(AppRecord, SettersTestIdentityNotEquality) {
  const auto m = AppListModel::getModelByDictionary(Json(R"({"appName":"A","appSize":"2","appVersion":"1"})"));
  const Value fingerprint = m->SHA256();
  // The pending state change acts as a detector. The digest still holds "appState:caninstall", so
  // any recompute in the setters below would pick up "update" and change it, even though the
  // values they pass are the same.
  m->setState(Value("update"));
  // The stored objects themselves: nothing recomputes.
  m->setAppName(m->appName());
  m->setAppSize(m->appSize());
  m->setAppVersion(m->appVersion());
  m->setIconURL(m->iconURL());  // missing over missing
  EXPECT_EQ(m->SHA256(), fingerprint);
  EXPECT_EQ(m->appSize(), Value("2.00"));
  // An equal text in another object recomputes (and so takes the state in).
  const std::string same = m->appName().asString();
  // Going through a std::string gives an equal text in a new object, which the identity test takes
  // as a change. The name in the digest is the same as before, so the difference comes from the
  // state alone.
  m->setAppName(Value(same));
  EXPECT_NE(m->SHA256(), fingerprint);
  const Value after = m->SHA256();
  m->setState(Value("installed"));
  m->setAppSize(Value("2.00"));
  EXPECT_EQ(m->appSize(), Value("2.00"));
  EXPECT_NE(m->SHA256(), after);
}

// The source has a value other than the default in each field that the copy is expected to drop. A
// null, false or zero in the copy therefore shows that the field was not taken over, not that it
// was empty to begin with.
TEST(AppRecord, CopyTakesTheListedFieldsThroughTheSetters) {
  const auto src = AppListModel::getModelByDictionary(Json(R"({
      "appName":"Mail","oriappName":"Post","appVersion":"2","appType":"t","appSize":"1.5","identifier":"com.m",
      "packageURL":"p","state":"update","isSync":"1","iconURL":"i.png","iTunesStoreID":"9","updateTime":"u",
      "os":"ios","cfbundleurlschemes":"m1","osVersion":"8","appDownloadSize":"d","downloadSchedule":"s",
      "description":"text","descriptionImages":["a.png"],"isMDMInstall":1,"isTheThirdApp":1,"orgNames":"O",
      "appContacts":"C","isManager":1})"));
  src->setGateWayName(Value("Gateway name"));
  src->setGatewayIconURL(Value("g.png"));
  src->setInstalling(true);
  src->setIconDownloadTime(2);
  const auto copy = src->copyWithZone();
  ASSERT_NE(copy, src);

  using Get = Value (AppListModel::*)() const;
  // appSize is left out of this table because its copy is a new object, and it is checked further
  // down. Sharing matters beyond memory: the setters compare identity, so handing a copied name
  // back to the source would count as no change.
  const std::pair<const char*, Get> shared[] = {
      {"appDownloadSize", &AppListModel::appDownloadSize},
      {"appName", &AppListModel::appName},
      {"appType", &AppListModel::appType},
      {"appVersion", &AppListModel::appVersion},
      {"cfbundleurlschemes", &AppListModel::cfbundleurlschemes},
      {"appDescription", &AppListModel::appDescription},
      {"descriptionImages", &AppListModel::descriptionImages},
      {"downloadSchedule", &AppListModel::downloadSchedule},
      {"iTunesStoreID", &AppListModel::iTunesStoreID},
      {"gatewayIconURL", &AppListModel::gatewayIconURL},
      {"iconURL", &AppListModel::iconURL},
      {"identifier", &AppListModel::identifier},
      {"os", &AppListModel::os},
      {"osVersion", &AppListModel::osVersion},
      {"packageURL", &AppListModel::packageURL},
      {"state", &AppListModel::state},
      {"updateTime", &AppListModel::updateTime},
      {"orgNames", &AppListModel::orgNames},
      {"appContacts", &AppListModel::appContacts},
  };
  for (const auto& [name, get] : shared) {
    // The objects are shared, not duplicated.
    EXPECT_TRUE(((*copy).*get)().isSameObject(((*src).*get)())) << name;
  }
  EXPECT_TRUE(copy->isMDMInstall() && copy->isTheThirdApp() && copy->isManager());
  // Left empty.
  EXPECT_TRUE(copy->gateWayName().isNull());
  // The source holds "Post", and the copy gets neither that nor its appName. The fallback to the
  // name belongs to the factory, so a copy has to be given a base name explicitly if one is
  // needed.
  EXPECT_TRUE(copy->oriappName().isNull());
  EXPECT_FALSE(copy->isSync());
  EXPECT_FALSE(copy->installing());
  EXPECT_EQ(copy->iconDownloadTime(), 0);
  // The size passes the normalising setter again: an equal text, a new
  // object.
  EXPECT_EQ(copy->appSize(), Value("1.50"));
  EXPECT_FALSE(copy->appSize().isSameObject(src->appSize()));
  // No fingerprint step of its own: the last fingerprinted setter (the
  // icon) ran before the state and the organisations were copied.
  // hashlib.sha256 of "appname:Mail|orgNames:(null)|gateWayName:(null)|iconURL:i.png|gatewayIconURL:g.png|
  // appSize:1.50|appVersion:2|appState:(null)" (one line).
  EXPECT_EQ(copy->SHA256(), Value("6651b93d814c54f8d07b98bd3a7019ae89cf2734ca8f465fac78eb426416822a"));
  // Until this call the digest lacks the organisations and the state, so a copy compared by
  // fingerprint would differ from an equal record. Afterwards it matches a record made from a
  // reply item with the same fields. That record needs no explicit recompute, because
  // setGatewayIconURL, called last, does it.
  copy->checkAndSetSHA256();
  auto expected = AppListModel::getModelByDictionary(Json(R"({"appName":"Mail","orgNames":"O","iconURL":"i.png",
      "appSize":"1.5","appVersion":"2","state":"update"})"));
  expected->setGatewayIconURL(Value("g.png"));
  EXPECT_EQ(copy->SHA256(), expected->SHA256());
}

// The whole line is compared, so the order and spelling of the labels count, including the
// lower-case "appsize" and "appversion". Missing fields print as "(null)", flags as 1 or 0, and
// the size in its normalised form.
TEST(AppRecord, DescriptionIsTheLogText) {
  const auto m = AppListModel::getModelByDictionary(Json(
      R"({"appName":"Mail","appType":"t","identifier":"com.m","state":"installed","appSize":"2","isManager":"1"})"));
  EXPECT_EQ(m->description(),
            "{appName:Mail appType:t identifier:com.m state:installed cfbundleurlschemes:(null) packageURL:(null) "
            "iTunesStoreID:(null) orgNames:(null) appContacts:(null) isManager:1 appsize:2.00 appversion:(null) "
            "isSync:0}");
}

// A background reader of a record while another thread writes it: the
// fields come out whole, under the record's own mutex.
TEST(AppRecord, ReadersOnOtherThreadsSeeWholeValues) {
  // The writer alternates between two Value objects, so each setIconURL call gets another object
  // than the one stored and recomputes the digest while the reader runs. The starting icon is
  // "a.png", which leaves only the two values the reader accepts.
  const auto m = AppListModel::getModelByDictionary(Json(R"({"appName":"A","iconURL":"a.png"})"));
  const Value a("a.png"), b("b.png");
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      const Value icon = m->iconURL();
      EXPECT_TRUE(icon == a || icon == b) << icon.description();
      EXPECT_EQ(m->SHA256().asString().size(), 64u);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    m->setIconURL(i % 2 ? a : b);
    // This is a read followed by a separate write, not one atomic step. The final 2000 is exact
    // only because this thread is the sole writer of the counter.
    m->setIconDownloadTime(m->iconDownloadTime() + 1);
  }
  // The reader's lambda refers to locals of this test, so it has to end before they go out of
  // scope.
  reader.join();
  EXPECT_EQ(m->iconDownloadTime(), 2000);
}

}  // namespace
}  // namespace orv::app
