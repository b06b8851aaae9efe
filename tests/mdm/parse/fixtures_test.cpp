// Hand-made documents for the readers' documented departures from a plist
// parser, and the notice of "PostLocationEn".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/tools/xml.h"
#include "mdm/common/common.h"
#include "mdm/parse/parse.h"
#include "platform/json.h"
#include "workbench/context/context.h"
#include "workbench/public/public.h"
#include "workbench/shell/shell.h"

namespace {

// The body lands directly inside the top-level dictionary, so each test writes its keys as bare
// key and value pairs. Nothing is escaped or checked here, which is what lets the malformed cases
// pass broken markup through.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

// The list is circular: the walk starts after the head and stops on coming back to it, so a head
// that points to itself gives an empty vector. The head must therefore be set up first, which
// Policy's constructor does.
std::vector<std::string> ListNames(KVY_DLIST_S* head) {
  std::vector<std::string> names;
  for (KVY_DLIST_S* l = head->next; l != head; l = l->next) names.emplace_back(MDM_NameNodeOf(l)->acName);
  return names;
}

// Ties the record's setup and release to a scope, so that a failed ASSERT, which returns from the
// test at once, still releases it. The reset runs while stLock exists; the mutex goes last.
struct Policy {
  Policy() { MDM_Parse_InitMdmPolicy(&p); }
  ~Policy() {
    MDM_Parse_ResetMdmPolicy(&p);
    MDM_Mutex_Destroy(&p.stLock);
  }
  MDM_POLICY_S p;
};

// The documents are read in the order A, B, C, yet B's name is expected before A's. The
// 70-character name comes back with 63, and the integer under C adds no node, because an app name
// has to be a string.
TEST(PolicyFixtures, RepeatedListKeysComeNewestFirstAndNamesAreCut) {
  const std::string longName(70, 'n');
  Policy policy;
  const std::string xml = Plist(
      "<key>A</key><dict><key>UnallowedAppID</key><string>first.app</string></dict>\n"
      "<key>B</key><dict><key>UnallowedAppID</key><string>" + longName + "</string></dict>\n"
      "<key>C</key><dict><key>UnallowedAppID</key><integer>3</integer></dict>\n");
  ASSERT_EQ(MDM_Parse_Policy(xml.c_str(), &policy.p), 0u);
  EXPECT_EQ(ListNames(&policy.p.stBlackList), (std::vector<std::string>{std::string(63, 'n'), "first.app"}));
  EXPECT_TRUE(ListNames(&policy.p.stWhiteList).empty());
}

// A missing value and a negative one come out alike: period 10, or root control 2 with action 0.
// Any RestrictRootHandle from 0 up turns root control to 1 and is stored as it is, so 0 gives 1
// and 0 while 129 gives 1 and 129. An explicit 0 is thus not the same as no key.
TEST(PolicyFixtures, CheckPeriodAndRootControlDefaults) {
  struct Case {
    const char* body;
    int32_t period;
    uint32_t rootCtrl;
    int32_t rootAction;
  } cases[] = {
      {"", 10, 2, 0},
      {"<key>IllegalActCheckTime</key><integer>-4</integer>", 10, 2, 0},
      {"<key>IllegalActCheckTime</key><integer>25</integer><key>RestrictRootHandle</key><integer>0</integer>", 25, 1,
       0},
      {"<key>RestrictRootHandle</key><integer>129</integer>", 10, 1, 129},
      {"<key>RestrictRootHandle</key><integer>-1</integer>", 10, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A new record for each case, because a parse can leave a field as it was, as the next test
    // shows; a shared one could carry the 25 of one case into another that expects the default 10.
    Policy policy;
    ASSERT_EQ(MDM_Parse_Policy(Plist(c.body).c_str(), &policy.p), 0u);
    EXPECT_EQ(policy.p.lIllegalActCheckTime, c.period);
    EXPECT_EQ(policy.p.ulRootCtrl, c.rootCtrl);
    EXPECT_EQ(policy.p.lRestrictRootHandle, c.rootAction);
  }
}

// Both parses write to the same record. The first stores 6; the second finds -6 and leaves the
// field alone, so it neither stores -6 nor falls back to a default. The tree reader differs: there
// -7 is read as 7.
TEST(PolicyFixtures, NegativeIntegersKeepWhatTheFieldHad) {
  Policy policy;
  ASSERT_EQ(MDM_Parse_Policy(Plist("<key>BlackListHandle</key><integer>6</integer>").c_str(), &policy.p), 0u);
  ASSERT_EQ(MDM_Parse_Policy(Plist("<key>BlackListHandle</key><integer>-6</integer>").c_str(), &policy.p), 0u);
  EXPECT_EQ(policy.p.lBlackListHandle, 6);
}

// The notice of a policy that switches location reports off.
std::mutex g_sentMu;
std::vector<std::string> g_sent;
// Takes the place of the shell's message function, which is a plain function pointer, so what it
// hears has to go into globals. The text is copied, as the pointer need not outlive the call.
uint32_t Record(const char* text) {
  std::lock_guard<std::mutex> lock(g_sentMu);
  g_sent.emplace_back(text);
  return 0;
}

TEST(PolicyFixtures, LocationOffSendsItsNoticeOncePerParseWhenTheScreensAreUp) {
  const ORVANTA_SHELL_FUNCS_S previous = Orvanta_Shell_Installed();
  // Starts from the installed table and changes one entry, so the other shell functions go on
  // working during the parse.
  ORVANTA_SHELL_FUNCS_S table = previous;
  table.pfnSendMessage = Record;
  Orvanta_Shell_Install(&table);
  const uint32_t status = g_eOrvanta_Status.load();
  const std::string off = Plist("<key>PostLocationEn</key><integer>0</integer>");
  const std::string on = Plist("<key>PostLocationEn</key><integer>1</integer>");
  // A notice needs both a policy that switches reports off and a status of 2 or 3: status 1 with
  // the same policy sends none, and status 3 with reports on sends none. The flag follows the
  // policy in every case, also where no notice goes out.
  struct Case {
    uint32_t status;
    const std::string* xml;
    size_t notices;
    uint32_t flag;
  } cases[] = {{2, &off, 1, 0}, {1, &off, 0, 0}, {3, &on, 0, 1}, {3, &off, 1, 0}};
  for (const Case& c : cases) {
    g_eOrvanta_Status.store(c.status);
    {
      std::lock_guard<std::mutex> lock(g_sentMu);
      // The list is emptied in a block of its own so that the lock is released before the parse.
      // Record takes the same non-recursive mutex, and a notice sent during the parse would
      // otherwise block on it.
      g_sent.clear();
    }
    Policy policy;
    ASSERT_EQ(MDM_Parse_Policy(c.xml->c_str(), &policy.p), 0u);
    std::lock_guard<std::mutex> lock(g_sentMu);
    ASSERT_EQ(g_sent.size(), c.notices) << "status " << c.status;
    if (c.notices == 1) {
      EXPECT_EQ(g_sent[0], "{\"msgCode\":\"location\",\"state\":13,\"mode\":\"1\"}");
    }
    EXPECT_EQ(g_ulMdmPostLocationEn.load(), c.flag);
  }
  // The status and the shell table are process-wide, so both go back to what they were for the
  // tests that follow.
  g_eOrvanta_Status.store(status);
  Orvanta_Shell_Install(&previous);
}

// Uses EXPECT because the fatal ASSERT macros work only in functions returning void; after a
// failed parse the caller still gets a record.
std::unique_ptr<MDM_CMD_S> Cmd(const std::string& xml) {
  auto cmd = std::make_unique<MDM_CMD_S>();
  // Zeroing first makes fields that the parse does not write read as empty strings and null
  // pointers.
  std::memset(cmd.get(), 0, sizeof(MDM_CMD_S));
  EXPECT_EQ(MDM_Parse_Cmd(xml.c_str(), cmd.get()), 0u);
  return cmd;
}

// "CommandUUID" begins with "Command", so a search by prefix would take the UUID for the command
// when it comes first. Both orders must give the same UUID and the same data, which is the inside
// of the Command dictionary without its own tags.
TEST(CommandFixtures, CommandIsAWholeKeyInEitherOrder) {
  const std::string command = "<key>Command</key><dict><key>RequestType</key><string>EraseDevice</string></dict>";
  const std::string uuid = "<key>CommandUUID</key><string>0F6A-77</string>";
  for (const std::string& body : {uuid + command, command + uuid}) {
    auto cmd = Cmd(Plist(body));
    EXPECT_EQ(std::string(cmd->acCommandUUID), "0F6A-77");
    EXPECT_EQ(std::string(cmd->acData), "<key>RequestType</key><string>EraseDevice</string>");
  }
}

TEST(CommandFixtures, DataAndArrayReplaceTheCommandData) {
  // A <data> anywhere takes the place of the Command dict, kept as it stands.
  auto cmd = Cmd(Plist(
      "<key>CommandUUID</key><string>u1</string><key>RequestType</key><string>InstallProfile</string>"
      "<key>Command</key><dict><key>Payload</key><data>\nQUJD\nREVG\n</data></dict>"));
  // Line breaks inside the data stay, unlike in the tree reader, which removes white space from
  // certificate content.
  EXPECT_EQ(std::string(cmd->acData), "\nQUJD\nREVG\n");
  cmd = Cmd(Plist("<key>Command</key><dict><key>Identifiers</key><array><string>a</string></array></dict>"));
  // An array inside the Command dictionary also replaces it: only the array's inner text is left,
  // and the Identifiers key around it is gone.
  EXPECT_EQ(std::string(cmd->acData), "<string>a</string>");
}

// A request type of "Nothing", an empty one and a missing one all mean that no command waits. The
// third document shows that text under another key does not count, and the last that no Command
// dictionary is needed around the key.
TEST(CommandFixtures, ValidNextCommand) {
  EXPECT_FALSE(MDM_Parse_PeekValidCmd(Plist("<key>RequestType</key><string>Nothing</string>").c_str()));
  EXPECT_FALSE(MDM_Parse_PeekValidCmd(Plist("<key>RequestType</key><string></string>").c_str()));
  EXPECT_FALSE(MDM_Parse_PeekValidCmd(Plist("<key>CommandUUID</key><string>Lock</string>").c_str()));
  EXPECT_TRUE(MDM_Parse_PeekValidCmd(Plist("<key>RequestType</key><string>DeviceLock</string>").c_str()));
}

TEST(CommandFixtures, TheTableFindsOnlyFilledRowsByExactName) {
  // The unary plus turns the captureless lambda into a plain function pointer, the form the table
  // stores and the comparisons below need.
  auto execute = +[](MDM_CMD_S*, char*, uint32_t) -> uint32_t { return 0; };
  std::snprintf(g_apCmdExecuteFunc[5].acRequestType, 64, "%s", "DeviceLock");
  EXPECT_EQ(MDM_Parse_FindFunc("DeviceLock"), nullptr);  // a name without a function
  g_apCmdExecuteFunc[5].pfnExecute = execute;
  EXPECT_EQ(MDM_Parse_FindFunc("DeviceLock"), execute);
  EXPECT_EQ(MDM_Parse_FindFunc("devicelock"), nullptr);
  auto cmd = Cmd(Plist("<key>RequestType</key><string>DeviceLock</string>"));
  // Parsing a command also looks its request type up in the table and leaves the function found in
  // the record.
  EXPECT_EQ(cmd->pfnExecute, execute);
  // The table is global, so the borrowed row is emptied again; otherwise later command tests would
  // find this function.
  g_apCmdExecuteFunc[5] = {};
}

// Only the output that fits the form gets a value; the others are set to -1 or to empty text.
// Dictionaries and arrays come back as their inner markup, and D shows that close tags are matched
// by depth: stopping at the first one would lose the final </dict>. A real number and a missing
// key both return 1, with the outputs still reset.
TEST(ValueReader, FormsAndTheirOutputs) {
  const std::string xml = Plist(
      "<key>S</key><string>text</string><key>T</key><true/><key>F</key><false/>"
      "<key>I</key><integer>-12</integer><key>D</key><dict><key>x</key><dict><key>y</key><true/></dict></dict>"
      "<key>A</key><array><string>1</string></array><key>R</key><real>1.5</real>");
  struct Case {
    const char* key;
    uint32_t rc;
    int32_t b;
    int64_t i;
    const char* text;
  } cases[] = {
      {"S", 0, -1, -1, "text"},
      {"T", 0, 1, -1, ""},
      {"F", 0, 0, -1, ""},
      {"I", 0, -1, -12, ""},
      {"D", 0, -1, -1, "<key>x</key><dict><key>y</key><true/></dict>"},
      {"A", 0, -1, -1, "<string>1</string>"},
      {"R", 1, -1, -1, ""},
      {"Missing", 1, -1, -1, ""},
  };
  for (const Case& c : cases) {
    // The starting values 7, 7 and "stale" match no expected result, so an output the reader
    // leaves untouched shows up, also in the failing cases.
    int32_t b = 7;
    int64_t i = 7;
    char text[128] = "stale";
    EXPECT_EQ(MDM_Parse_GetMdmXmlValue(xml.c_str(), c.key, &b, &i, text, sizeof text), c.rc) << c.key;
    EXPECT_EQ(b, c.b) << c.key;
    EXPECT_EQ(i, c.i) << c.key;
    EXPECT_STREQ(text, c.text) << c.key;
  }
}

TEST(TreeFixtures, IntegersDataAndSkippedDictionaries) {
  const std::string xml = Plist(
      "<key>PayloadVersion</key><integer>-7</integer>"
      "<key>PayloadContent</key><array>"
      "<dict><key>Unknown</key><string>x</string><key>Other</key><dict><key>k</key><true/></dict></dict>"
      "<dict><key>PayloadCertificateFileName</key><string>ca.cer</string>"
      "<key>PayloadContent</key><data>\n\tMIIB\n\tAg==\n</data></dict>"
      "</array>");
  // The map tells the reader which key goes to which field, and the size is that of the record it
  // allocates. The result comes back untyped and is owned by the caller, who frees it with
  // MDM_ConfigDestory.
  auto* config = static_cast<MDM_CONFIG_S*>(createDictStruct(xml.c_str(), g_MdmConfigMpt, sizeof(MDM_CONFIG_S)));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->lPayloadVersion, 7);
  KVY_DLIST_S* head = &config->stPayloadContent;
  ASSERT_NE(head->next, head);
  ASSERT_EQ(head->next->next, head) << "the dictionary of unknown keys gave a node";
  const MDM_ARRAY_NODE_S* node = MDM_ArrayNodeOf(head->next);
  // The dictionary has no PayloadType, so its kind is found from its keys. The type must be
  // checked before stCert is read, and ASSERT stops the test if it is another kind.
  ASSERT_EQ(node->ulType, MDM_TYPE_CERT);
  EXPECT_STREQ(node->stCert.pcPayloadContent, "MIIBAg==");
  MDM_ConfigDestory(config);
}

// Builds a Wi-Fi payload that refers to certificates by UUID, followed by one certificate payload.
// The type decides whom the certificate answers: a pkcs12 one gets C-1, the user certificate, any
// other gets CA-2, the second anchor. CA-1 never has a match.
std::string Profile(const char* certType, const char* fileName) {
  return Plist(std::string("<key>PayloadContent</key><array>"
                           "<dict><key>AutoJoin</key><true/><key>PayloadCertificateUUID</key><string>C-1</string>"
                           "<key>EAPClientConfiguration</key><dict>"
                           "<key>AcceptEAPTypes</key><array><integer>13</integer></array>"
                           "<key>PayloadCertificateAnchorUUID</key><array><string>CA-1</string><string>CA-2</string></array>"
                           "</dict></dict>"
                           "<dict><key>PayloadCertificateFileName</key><string>") +
               fileName + "</string><key>PayloadType</key><string>" + certType +
               "</string><key>PayloadUUID</key><string>" + (std::strstr(certType, "pkcs12") ? "C-1" : "CA-2") +
               "</string></dict></array>");
}

TEST(TreeFixtures, CertificateNamesResolveIntoTheWifiPayload) {
  MDM_CONFIG_S* config = MDM_ConfigParse(Profile("com.apple.security.pkcs12", "user.p12").c_str());
  ASSERT_NE(config, nullptr);
  // Tree lists keep document order, unlike the policy's name lists, so the first node is the Wi-Fi
  // payload. The reference points into the config and ends with its destruction.
  const MDM_WIFI_S& wifi = MDM_ArrayNodeOf(config->stPayloadContent.next)->stWifi;
  EXPECT_STREQ(wifi.pcUserCertName, "user.p12");
  MDM_ConfigDestory(config);

  config = MDM_ConfigParse(Profile("com.apple.security.root", "root.cer").c_str());
  ASSERT_NE(config, nullptr);
  KVY_DLIST_S* anchors = &MDM_ArrayNodeOf(config->stPayloadContent.next)->stWifi.stEAPClientConfiguration
                              .stPayloadCertificateAnchorUUID;
  // CA-1 matches no certificate and keeps a null name, while CA-2 after it is still resolved: one
  // missing certificate does not stop the search for the rest.
  EXPECT_EQ(MDM_ArrayNodeOf(anchors->next)->pcCaFileName, nullptr);
  EXPECT_STREQ(MDM_ArrayNodeOf(anchors->next->next)->pcCaFileName, "root.cer");
  MDM_ConfigDestory(config);

  config = MDM_ConfigParse(Profile("com.apple.security.pkcs12", "").c_str());
  ASSERT_NE(config, nullptr);
  // With an empty file name the profile still parses; it is the name search that returns 1,
  // leaving the Wi-Fi payload's name null instead of an empty string.
  EXPECT_EQ(MDM_FindCertName(config), 1u);
  EXPECT_EQ(MDM_ArrayNodeOf(config->stPayloadContent.next)->stWifi.pcUserCertName, nullptr);
  MDM_ConfigDestory(config);
}

// A value of the wrong form costs only its own field, which stays 0 or null; the record is still
// returned. Broken markup, in the next test, loses the whole record.
TEST(TreeFixtures, ValuesOfTheWrongFormAreDroppedNotWritten) {
  // A text where the map holds a word, and a word where it holds a text.
  const std::string xml = Plist("<key>PayloadVersion</key><string>v2</string><key>PayloadType</key><integer>4</integer>");
  auto* config = static_cast<MDM_CONFIG_S*>(createDictStruct(xml.c_str(), g_MdmConfigMpt, sizeof(MDM_CONFIG_S)));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->lPayloadVersion, 0);
  EXPECT_EQ(config->pcPayloadType, nullptr);
  MDM_ConfigDestory(config);
}

// In order: a value without a key, digits followed by a letter, a form the reader does not take,
// and an array still open when the wrapper's closing tags arrive.
TEST(TreeFixtures, MalformedDocumentsFailAndFreeWhatWasBuilt) {
  for (const char* body : {"<key>PayloadDescription</key><string>x</string><string>stray</string>",
                           "<key>PayloadVersion</key><integer>1x</integer>",
                           "<key>PayloadType</key><real>1</real>",
                           "<key>PayloadContent</key><array><dict><key>AutoJoin</key><true/>"}) {
    EXPECT_EQ(createDictStruct(Plist(body).c_str(), g_MdmConfigMpt, sizeof(MDM_CONFIG_S)), nullptr) << body;
  }
}

// A profile whose Wi-Fi payloads nest inside one another `levels` times
// (each level opens an array and two dictionaries).
std::string NestedProfile(size_t levels) {
  std::string body = "<key>PayloadContent</key><array>";
  // One level takes 99 characters, 77 to open and 22 to close, so 110 is enough, and the 64 covers
  // the 61 around them. At 20000 levels this saves many copies of a text near two megabytes.
  body.reserve(levels * 110 + 64);
  for (size_t i = 0; i < levels; ++i) {
    body += "<dict><key>EAPClientConfiguration</key><dict><key>AcceptEAPTypes</key><array>";
  }
  body += "<integer>13</integer>";
  for (size_t i = 0; i < levels; ++i) body += "</array></dict></dict>";
  return Plist(body + "</array>");
}

TEST(TreeFixtures, NestingPastTheBoundFailsWithoutExhaustingTheStack) {
  // The whole profile and its content array, then three per level.
  const size_t deepest = (MDM_PLIST_MAX_NESTING - 2) / 3;
  struct Case {
    size_t levels;
    bool reads;
  } cases[] = {{1, true}, {deepest, true}, {deepest + 1, false}, {20000, false}};
  for (const Case& c : cases) {
    const std::string xml = NestedProfile(c.levels);
    MDM_CONFIG_S* config = MDM_ConfigParse(xml.c_str());
    EXPECT_EQ(config != nullptr, c.reads) << c.levels;
    if (config != nullptr) {
      size_t depth = 0;
      // Steps from each Wi-Fi payload into its list of EAP types until a list is empty. With one
      // level it passes the Wi-Fi node and then the integer node, so depth is 2, that is levels +
      // 1.
      for (KVY_DLIST_S* head = &config->stPayloadContent; head->next != head; ++depth) {
        head = &MDM_ArrayNodeOf(head->next)->stWifi.stEAPClientConfiguration.stAcceptEAPTypes;
      }
      EXPECT_EQ(depth, c.levels + 1);  // the innermost node is the integer
    }
    MDM_ConfigDestory(config);
    // The same text goes straight to the tree builder, to show that the bound holds there too and
    // not only in MDM_ConfigParse.
    auto* record = static_cast<MDM_CONFIG_S*>(createDictStruct(xml.c_str(), g_MdmConfigMpt, sizeof(MDM_CONFIG_S)));
    EXPECT_EQ(record != nullptr, c.reads) << c.levels;
    MDM_ConfigDestory(record);
  }
  // The command reader scans without recursing: the deep text is only data.
  const std::string command = Plist("<key>CommandUUID</key><string>c-1</string><key>Command</key>" +
                                    NestedProfile(20000) + "<key>RequestType</key><string>InstallProfile</string>");
  auto cmd = std::make_unique<MDM_CMD_S>();
  // The request type stands after the nested profile, so finding it proves that the scan got past
  // all 20000 levels.
  EXPECT_EQ(MDM_Parse_Cmd(command.c_str(), cmd.get()), 0u);
  EXPECT_STREQ(cmd->acCommandUUID, "c-1");
  EXPECT_STREQ(cmd->acRequestType, "InstallProfile");
}

TEST(TreeFixtures, TheOtherReadersOfGatewayTextRefuseTheSameDepth) {
  std::string xml;
  for (int i = 0; i < 20000; ++i) xml += "<a>";
  for (int i = 0; i < 20000; ++i) xml += "</a>";
  EXML_DOC_S* doc = EXML_createbystr(xml.data(), static_cast<uint32_t>(xml.size()));
  ASSERT_NE(doc, nullptr);
  // Here 0 is the refusal, the reverse of the MDM_Parse functions, where 0 is success. The
  // document object exists in spite of it and still has to be closed.
  EXPECT_EQ(EXML_parse(doc), 0);
  EXML_close(doc);
  const std::string json = std::string(20000, '[') + std::string(20000, ']');
  int32_t error = 0;
  json_object* object = JSON_API_JsonStringToObject(json.c_str(), &error);
  EXPECT_EQ(object, nullptr);
  JSON_API_DestroyObject(object);
  EXPECT_FALSE(orv::platform::readJson(json).has_value());
}

// The first function cuts from the first open tag to the first close tag, the second counts nested
// tags to find the matching one. That is why "<a>1<a>2</a>" is an error for the second: its outer
// tag never closes.
TEST(XmlCuts, FirstTagsAndMatchingTags) {
  char out[64];
  EXPECT_EQ(MDM_Parse_GetMdmXmlCfg("<a>1<a>2</a>3</a>", "<a>", "</a>", out, sizeof out), 0u);
  EXPECT_STREQ(out, "1<a>2");
  EXPECT_EQ(MDM_Prase_GetXmlTagValue("<a>1<a>2</a>3</a>", "<a>", "</a>", out, sizeof out), 0u);
  EXPECT_STREQ(out, "1<a>2</a>3");
  EXPECT_EQ(MDM_Parse_GetMdmXmlCfg("</a><a>", "<a>", "</a>", out, sizeof out), 1u);
  EXPECT_EQ(MDM_Prase_GetXmlTagValue("<a>1<a>2</a>", "<a>", "</a>", out, sizeof out), 1u);
  // A buffer of 4 holds three characters and the terminator. The cut is not reported, as the
  // return is still 0, so a caller cannot tell a shortened value from a whole one.
  EXPECT_EQ(MDM_Parse_GetMdmXmlCfg("<a>123456</a>", "<a>", "</a>", out, 4), 0u);
  EXPECT_STREQ(out, "123");
}

TEST(ControlValues, BooleansMapToControls) {
  EXPECT_EQ(MDM_Parse_ConvBool2CtrlType(1), MDM_CTRL_POLICY_ALLOW);
  EXPECT_EQ(MDM_Parse_ConvBool2CtrlType(0), MDM_CTRL_POLICY_UNALLOW);
  // A number that is neither 0 nor 1 maps to "none", so it is not taken for true as C would take
  // it.
  EXPECT_EQ(MDM_Parse_ConvBool2CtrlType(5), MDM_CTRL_POLICY_NONE);
  EXPECT_TRUE(MDM_Parse_IsCtrlPolicyAllow(MDM_CTRL_POLICY_ALLOW));
  EXPECT_FALSE(MDM_Parse_IsCtrlPolicyAllow(MDM_CTRL_POLICY_UNALLOW));
}

}  // namespace
