// The installed-app list file against Python's struct, the gateway's list
// JSON, the cache refresh under concurrent readers, and the certificate
// removal report's request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/installed/installed.h"
#include "mdm/monitor/monitor_world.h"
#include "support/log_tail.h"
#include "support/process.h"
#include "support/store_env.h"

namespace {

using mdmtest::Value;

// Checks the installed-app list in three forms: linked records in memory, a binary file of
// fixed-size records, and the gateway's JSON. Tests that need a known starting list link zeroed
// records by hand and swap them in as the current one; a save, restore or refresh then runs, and
// the outcome is read back as identifiers, single records or raw file bytes. Python packs and
// unpacks the file on its own, so a layout mistake shared by our reader and writer still shows.
// The removal report stands apart from the list: it is judged by the request the gateway recorded
// and by the log line its reply leads to.
class Installed : public mdmtest::MonitorWorld {
 protected:
  std::string FilePath() const { return home_ + MDM_INSTALLED_APP_FILE; }
  // Puts arbitrary bytes where the restore looks for its list, creating the config folder first so
  // that a test needn't have saved a list before.
  void WriteFile(const std::string& bytes) const {
    Mavlen_Make_Dir((home_ + "/Orvanta/config").c_str());
    ASSERT_TRUE(fsmtest::StoreWrite(FilePath(), bytes));
  }
  // Copies the identifiers out in list order, so the result stays valid after the list is
  // replaced. The callback returns true to keep the walk going.
  static std::vector<std::string> Identifiers() {
    std::vector<std::string> out;
    MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& app) {
      out.emplace_back(app.acIdentifier);
      return true;
    });
    return out;
  }
  // The record comes from calloc, so every field a test leaves alone is zero or an empty string,
  // and it has to be released with free, not delete.
  static MDM_APP_INFO_S* NewApp(const std::string& id) {
    auto* app = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
    std::snprintf(app->acIdentifier, sizeof app->acIdentifier, "%s", id.c_str());
    return app;
  }
  // Python's struct reading every field of every record at its offset.
  static std::string PythonFields(const std::string& bytes) {
    // Prints one line per record, fields joined by "|" in offset order except for the last column,
    // which is True only if the gaps between the fields hold nothing but zeros. Each text must
    // have its terminator within its own width. A failed assert makes the script exit non-zero,
    // which the status check below reports with the script's output.
    const auto r = orv::test::RunPython(R"(
import struct, sys
b = sys.stdin.buffer.read()
assert b[:4] == bytes([0, 0, 0, 1]), b[:4]
assert struct.unpack_from("<I", b, 4)[0] == 2856
def t(rec, off, width):
    f = rec[off:off + width]
    assert b"\0" in f
    return f[:f.index(b"\0")].decode()
out = []
for i in range((len(b) - 8) // 2856):
    rec = b[8 + i * 2856: 8 + (i + 1) * 2856]
    zero = all(x == 0 for x in rec[1028:1156] + rec[2052:2564] + rec[2628:2692] + rec[2760:2824] +
               rec[2828:2832] + rec[2853:2856])
    out.append("|".join([t(rec, 0, 128), t(rec, 128, 64), t(rec, 192, 64), t(rec, 256, 256), t(rec, 512, 258),
        t(rec, 770, 258), t(rec, 1156, 64), t(rec, 1220, 256), t(rec, 1476, 256), t(rec, 1732, 64),
        t(rec, 1796, 256), t(rec, 2564, 64), t(rec, 2692, 64), str(struct.unpack_from("<i", rec, 2756)[0]),
        str(struct.unpack_from("<i", rec, 2824)[0]), str(struct.unpack_from("<I", rec, 2832)[0]),
        str(struct.unpack_from("<f", rec, 2836)[0]), str(struct.unpack_from("<I", rec, 2840)[0]),
        t(rec, 2844, 8), str(rec[2852]), str(zero)]))
sys.stdout.write("\n".join(out))
)",
                                              bytes);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
};

TEST_F(Installed, OurFileReadByPythonFieldByField) {
  KVY_DLIST_S nodes;
  KVY_DList_HeadInit(&nodes);
  MDM_APP_INFO_S* a = NewApp("com.a");
  std::strcpy(a->acAppType, "t");
  std::strcpy(a->acAppVersion, "1.2");
  std::strcpy(a->acAppVersionCode, "12");
  std::strcpy(a->acAppName, "A app");
  std::strcpy(a->acOriAppName, "orig");
  std::strcpy(a->acAppSize, "33");
  std::strcpy(a->acPackageURL, "https://p/a.plist");
  std::strcpy(a->acIconURL, "https://p/a.png");
  std::strcpy(a->acState, "installed");
  std::strcpy(a->acAppAbsolutePath, "/x/a.ipa");
  std::strcpy(a->acCfBundleUrlSchemes, "aapp");
  std::strcpy(a->acIsTheThirdApp, "1");
  // Negative, so the column proves that the field is stored signed.
  a->lManagedStatus = -3;
  a->lAppSource = 1;
  // Above the signed 32-bit maximum of 2147483647, so it comes back right only when stored and
  // read as unsigned.
  a->ulAppDownloadSize = 4000000000u;
  // One half is exact in binary, so Python prints it as 0.5 with no rounding digits.
  a->fDownloadSchedule = 0.5f;
  a->ulSsoEnable = 1;
  std::strcpy(a->acIsSync, "yes");
  a->ucIsMDMInstall = 1;
  std::memset(a->acReserved2, 0x5a, sizeof a->acReserved2);  // never written
  // Adding before the head appends at the tail, so com.a is written first and com.b second.
  KVY_DList_AddPrev(&a->stList, &nodes);
  KVY_DList_AddPrev(&NewApp("com.b")->stList, &nodes);
  MDM_App_SwapInstalledList(&nodes);
  ASSERT_EQ(MDM_API_SaveInstalledAppListToLocalFile(), 0u);
  std::string bytes;
  ASSERT_TRUE(fsmtest::StoreRead(FilePath(), &bytes));
  // An 8-byte header and two records: 8 + 5712 = 5720 bytes.
  EXPECT_EQ(bytes.size(), 8u + 2 * 2856);
  EXPECT_EQ(PythonFields(bytes),
            "t|1.2|12|com.a|A app|orig|33|https://p/a.plist|https://p/a.png|installed|/x/a.ipa|aapp|1|-3|1|"
            "4000000000|0.5|1|yes|1|True\n"
            "|||com.b||||||||||0|0|0|0.0|0||0|True");
}

// The opposite direction: Python fills a few fields at fixed offsets and leaves the rest zero. The
// 100 bytes after the second record are too few for a third one of 2856.
TEST_F(Installed, PythonsFileReadByUs) {
  const auto r = orv::test::RunPython(R"(
import struct, sys
def rec(ident, name, status):
    b = bytearray(2856)
    b[256:256 + len(ident)] = ident.encode()
    b[512:512 + len(name)] = name.encode()
    b[1220:1226] = b"pkgurl"
    struct.pack_into("<i", b, 2756, status)
    struct.pack_into("<f", b, 2836, 0.25)
    b[2852] = 1
    return bytes(b)
sys.stdout.buffer.write(bytes([0, 0, 0, 1]) + struct.pack("<I", 2856) + rec("com.x", "X", 7) + rec("com.y", "Y", -1)
                        + b"\1" * 100)
)");
  ASSERT_EQ(r.status, 0);
  WriteFile(r.output);
  ASSERT_EQ(MDM_API_RestoreInstalledAppListToRam(), 0u);
  EXPECT_EQ(Identifiers(), (std::vector<std::string>{"com.x", "com.y"}));  // the trailing part ignored
  MDM_APP_INFO_S* x = MDM_API_PeekInstalledAppInfoByIdentifier("com.x");
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->acAppName, "X");
  EXPECT_STREQ(x->acPackageURL, "pkgurl");
  EXPECT_EQ(x->lManagedStatus, 7);
  EXPECT_FLOAT_EQ(x->fDownloadSchedule, 0.25f);
  EXPECT_EQ(x->ucIsMDMInstall, 1);
  // The core's gateway-policy fetch restores through its hook.
  EXPECT_NE(g_funcRestoreInstalledAppListToRam.load(), nullptr);
}

TEST_F(Installed, ShortEmptyAndForeignFiles) {
  // The lengths are given explicitly because a plain literal would end at its first zero byte. The
  // size is little-endian: 0x0b28 is 11 * 256 + 40 = 2856.
  const std::string header = std::string("\0\0\0\1", 4) + std::string("\x28\x0b\0\0", 4);  // 2856
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t rc;
    std::vector<std::string> ids;
  } cases[] = {
      {"header only", header, 0, {}},
      {"a partial record", header + std::string(2855, 'a'), 0, {}},
      {"record size 2864", std::string("\0\0\0\1", 4) + std::string("\x30\x0b\0\0", 4) + std::string(2864, 0), 1,
       {"com.kept"}},
      {"shorter than a header", std::string(7, 0), 1, {"com.kept"}},
  };
  // Each case starts from a list holding com.kept, which tells the outcomes apart: an accepted
  // file without a whole record leaves an empty list, a rejected one leaves the old list in place.
  // 2855 bytes are one short of a record and still return 0, while a header announcing 0x0b30 =
  // 2864 returns 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVY_DLIST_S nodes;
    KVY_DList_HeadInit(&nodes);
    KVY_DList_AddPrev(&NewApp("com.kept")->stList, &nodes);
    MDM_App_SwapInstalledList(&nodes);
    WriteFile(c.bytes);
    EXPECT_EQ(MDM_API_RestoreInstalledAppListToRam(), c.rc);
    EXPECT_EQ(Identifiers(), c.ids);
  }
}

TEST_F(Installed, GatewayListJsonIntoRecords) {
  // One character too many: the name field has 258 bytes including the terminator. The record is
  // kept, but with an empty name instead of a shortened one.
  const std::string longName(258, 'n');
  // Five entries, three records. The "system insert" entry with installedByCmd 1 is dropped, while
  // the one with 0 stays; com.one shows that the flag alone drops nothing. The entry without a
  // version is dropped too.
  const std::string json =
      R"({"webInfo":{"data":[)"
      R"({"appName":"One","appSize":"1","identifier":"com.one","version":"1.0","installedByCmd":1},)"
      R"({"appName":"system insert","appSize":"0","identifier":"sys","version":"0","installedByCmd":1},)"
      R"({"appName":"system insert","appSize":"0","identifier":"com.sys","version":"0","installedByCmd":0},)"
      R"({"appName":"NoVersion","appSize":"1","identifier":"com.nv"},)"
      R"({"appName":")" + longName + R"(","appSize":"2","identifier":"com.long","version":"2.0"}]}})";
  KVY_DLIST_S list;
  KVY_DList_HeadInit(&list);
  ASSERT_EQ(Orvanta_Util_ParseInstalledAppListJson(&list, json.c_str()), 0u);
  std::vector<std::string> ids;
  std::vector<std::string> names;
  for (KVY_DLIST_S* l = list.next; l != &list; l = l->next) {
    ids.emplace_back(MDM_AppInfoOf(l)->acIdentifier);
    names.emplace_back(MDM_AppInfoOf(l)->acAppName);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"com.long", "com.sys", "com.one"}));  // reverse order
  EXPECT_EQ(names, (std::vector<std::string>{"", "system insert", "One"}));
  while (KVY_DLIST_S* l = KVY_DList_Remove(&list)) std::free(MDM_AppInfoOf(l));
  // The loop above emptied the list, so it can be passed in again. An empty data array fails just
  // like broken JSON or a missing webInfo.
  for (const char* bad : {"{", R"({"webInfo":{}})", R"({"webInfo":{"data":[]}})", R"({"data":[1]})"}) {
    EXPECT_EQ(Orvanta_Util_ParseInstalledAppListJson(&list, bad), 1u) << bad;
  }
}

TEST_F(Installed, RefreshCarriesUrlsOverAndSavesTheFile) {
  KVY_DLIST_S nodes;
  KVY_DList_HeadInit(&nodes);
  MDM_APP_INFO_S* old = NewApp("com.one");
  std::strcpy(old->acPackageURL, "https://p/one.plist");
  std::strcpy(old->acIconURL, "https://p/one.png");
  KVY_DList_AddPrev(&old->stList, &nodes);
  MDM_App_SwapInstalledList(&nodes);
  // The JSON has no URLs, so those found on com.one afterwards can only come from the old record
  // with the same identifier, while the version 2.0 comes from the new one.
  ASSERT_EQ(MDM_RefreshInstallApplistCache(
                R"({"webInfo":{"data":[{"appName":"One","appSize":"1","identifier":"com.one","version":"2.0"},)"
                R"({"appName":"Two","appSize":"1","identifier":"com.two","version":"1.0"}]}})"),
            0u);
  EXPECT_EQ(Identifiers(), (std::vector<std::string>{"com.two", "com.one"}));
  MDM_APP_INFO_S* one = MDM_API_PeekInstalledAppInfoByIdentifier("com.one");
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one->acAppVersion, "2.0");
  EXPECT_STREQ(one->acPackageURL, "https://p/one.plist");
  EXPECT_STREQ(one->acIconURL, "https://p/one.png");
  std::string bytes;
  ASSERT_TRUE(fsmtest::StoreRead(FilePath(), &bytes));
  EXPECT_EQ(bytes.size(), 8u + 2 * 2856);
  // Text that can't be parsed returns 1 and leaves the list of the previous refresh untouched.
  EXPECT_EQ(MDM_RefreshInstallApplistCache("not json"), 1u);
  EXPECT_EQ(Identifiers(), (std::vector<std::string>{"com.two", "com.one"}));
}

// Four threads walk the list and four peek at com.b while the main thread replaces it. Readers
// only count mismatches in an atomic, which is checked once they have joined.
TEST_F(Installed, ReadersWalkAndPeekWhileTheCacheIsRefreshedAThousandTimes) {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        if (t % 2 == 0) {
          uint32_t n = 0;
          MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& app) {
            if (std::strncmp(app.acIdentifier, "com.", 4) != 0) torn.fetch_add(1);
            ++n;
            return true;
          });
          // A walk must see one whole list: none before the first refresh has filled it, or both
          // records. A count of 1 or 3 would mean a walk that crossed a replacement.
          if (n != 0 && n != 2) torn.fetch_add(1);
        } else if (MDM_APP_INFO_S* app = MDM_API_PeekInstalledAppInfoByIdentifier("com.b"); app != nullptr) {
          // The record is read after the peek has returned, so it must stay readable even if a
          // refresh replaces the list in between.
          if (std::strcmp(app->acAppName, "B") != 0) torn.fetch_add(1);
        }
      }
    });
  }
  const std::string json =
      R"({"webInfo":{"data":[{"appName":"A","appSize":"1","identifier":"com.a","version":"1"},)"
      R"({"appName":"B","appSize":"1","identifier":"com.b","version":"1"}]}})";
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(MDM_RefreshInstallApplistCache(json.c_str()), 0u);
  stop.store(true);
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0u);
}

TEST_F(Installed, RemovalReportCarriesItsHeadersAndReadsTheResult) {
  orv::test::LogTail log;
  struct Case {
    const char* body;
    const char* line;
  } cases[] = {{"<requestresult>1</requestresult>", "certificate configuration removal was reported"},
               {"<requestresult>0</requestresult>", "wrong requestresult in http response"},
               {"<other>1</other>", "There is no requestresult in http response"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Clears what earlier cases recorded and sets the reply for this one, so that exactly one
    // removal is expected below.
    Mdm(std::string(R"("clear_results":true,"removecert":")") + c.body + "\"");
    MDM_SendRemoveCertConfig2Gateway();
    // The answer still carries the removals recorded up to this call, although the same call
    // clears them.
    const Value state = Mdm(R"("clear_results":true)");
    ASSERT_EQ(state["removals"].count(), 1u);
    std::map<std::string, std::string> headers;
    const Value& list = state["removals"][0];
    for (size_t i = 0; i < list.count(); ++i) headers[list[i][0].asString()] = list[i][1].asString();
    EXPECT_EQ(headers["DeviceID"], mdmtest::kDeviceId);
    // Indexing a missing header yields an empty string, so this fails for an absent OS as well as
    // an empty one. UUID need only be present and may be empty.
    EXPECT_FALSE(headers["OS"].empty());
    EXPECT_TRUE(headers.count("UUID"));
    EXPECT_NE(log.take().find(c.line), std::string::npos);
  }
}

}  // namespace
