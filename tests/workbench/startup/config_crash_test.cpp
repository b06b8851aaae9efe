// Every configuration writer replacing its file through a store back end
// that fails at its N-th write or seek, for every N (and with only that one
// operation failing): the file then reads back whole, as before or as
// after, and no scratch file is left beside it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config_env.h"
#include "support/faulty_driver.h"
#include "workbench/context/record_priv.h"

namespace {

// One configuration record and how to write it. The two versions must give different file
// contents, or an old file could not be told from a new one.
struct WriterCase {
  const char* name;
  const char* folder;  // under the home
  const char* file;
  std::function<uint32_t(int version)> write;  // writes version 0 or 1 of the record
};

std::vector<WriterCase> Writers() {
  return {
      {"saved policy", "/Orvanta/config", "policysave",
       [](int v) {
         MAVLEN_POLICY_CFG_SAVE_S p{};
         p.ulOfflineLogOnEn = uint32_t(v);
         // The versions differ in length as well as in content: 500 characters against 580.
         std::snprintf(p.acWelcomeUrl, sizeof p.acWelcomeUrl, "%s", std::string(500 + v * 80, 'u').c_str());
         p.ulSsidNum = 20;
         // The caller owns this array and frees it once the write has returned.
         p.pstSsidArray = static_cast<char(*)[MAVLEN_SSID_LEN]>(std::calloc(20, MAVLEN_SSID_LEN));
         for (int i = 0; i < 20; ++i) std::snprintf(p.pstSsidArray[i], MAVLEN_SSID_LEN, "ssid-%d-%d", v, i);
         uint32_t rc = Mavlen_API_SetPolicyConfigSave(&p);
         std::free(p.pstSsidArray);
         return rc;
       }},
      {"gateway", "/Orvanta/config", "gateway",
       [](int v) {
         MAVLEN_GATEWAY_CFG_S g{};
         std::snprintf(g.acInternetAddress, sizeof g.acInternetAddress, "gw%d.example.org", v);
         g.ulInternetPort = 443 + uint32_t(v);
         return Mavlen_API_SetGatewayConfig(&g);
       }},
      {"login", "/Orvanta/encodeconfig", "login",
       [](int v) {
         MAVLEN_LOGIN_CFG_S l{};
         std::snprintf(l.acUserName, sizeof l.acUserName, "user%d", v);
         return Mavlen_API_SetLogInConfig(&l);
       }},
      {"account", "/Orvanta/encodeconfig", "account",
       [](int v) {
         MAVLEN_ACCOUNT_CFG_S a{};
         std::snprintf(a.acUserName, sizeof a.acUserName, "%s", std::string(40 + v * 100, 'a').c_str());
         a.ulRemember = uint32_t(v);
         return Mavlen_API_SetAccountConfig(&a);
       }},
      {"identity", "/Orvanta/config", "identity",
       [](int v) {
         MAVLEN_USER_IDENTITY_S id{};
         std::snprintf(id.acUserName, sizeof id.acUserName, "id%d", v);
         std::snprintf(id.acDomain, sizeof id.acDomain, "%s", std::string(200 + v, 'd').c_str());
         return Mavlen_API_SetUserIdentity(&id);
       }},
  };
}

// Names the entries of a folder except "." and "..". A folder that cannot be opened gives an empty
// list, which then fails the comparison with the one expected file.
std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  FSM_DirHandle* h = kvy_opendir(dir.c_str());
  if (h == nullptr) return names;
  while (FSM_DirEntry* e = kvy_readdir(h)) {
    if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0) names.push_back(e->name);
  }
  kvy_closedir(h);
  return names;
}

class ConfigCrash : public cfgtest::ConfigHome {
 protected:
  void TearDown() override {
    // The driver and the failure settings are global, and the driver installed by the test is a
    // local there, so neither may outlast the test. A budget of -1 means that no failure is
    // planned.
    orv::mavlen::SetRecordFileDriver(nullptr);
    fsmtest::g_budget = -1;
    fsmtest::g_transient = false;
    ConfigHome::TearDown();
  }
};

TEST_F(ConfigCrash, AFailureAtAnyWriteLeavesTheOldFileWhole) {
  FSM_FileDriver faulty = fsmtest::Faulty();
  for (const WriterCase& w : Writers()) {
    for (bool transient : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (transient ? ", one failing operation" : ", dead after it"));
      // FreshDir wants a name below the work path, so that prefix is cut off the home. Starting
      // empty for each writer is what lets the folder check below expect exactly one file.
      fsmtest::FreshDir(home_.substr(fsmtest::WorkPath().size()));  // one file per folder
      const std::string tail = std::string(w.folder) + "/" + w.file;
      // Version 1 is written first and version 0 last, which records the text of both and leaves
      // the old version in place.
      ASSERT_EQ(w.write(1), 0u);
      const std::string after = Stored(tail.c_str());
      ASSERT_EQ(w.write(0), 0u);
      const std::string before = Stored(tail.c_str());
      ASSERT_NE(before, after);
      bool completed = false;
      // n is the number of operations allowed before the failure. The loop ends at the first n the
      // writer does not use up; 400 is only a cap, and reaching it fails the check after the loop.
      for (int n = 0; n < 400 && !completed; ++n) {
        SCOPED_TRACE(n);
        // Puts the old version back through the normal driver before the failure is armed, since a
        // completed write would have replaced it.
        ASSERT_EQ(w.write(0), 0u);
        fsmtest::g_tripped = false;
        fsmtest::g_transient = transient;
        fsmtest::g_budget = n;
        orv::mavlen::SetRecordFileDriver(&faulty);
        const uint32_t rc = w.write(1);
        // The normal driver returns before the file is read, so the check itself cannot run into
        // the planned failure.
        orv::mavlen::SetRecordFileDriver(nullptr);
        fsmtest::g_budget = -1;
        // If the failure was not reached, the write ran to its end and must show the new text.
        // Otherwise it must return 1 and leave the old text.
        completed = !fsmtest::g_tripped;
        const std::string back = Stored(tail.c_str());
        if (completed) {
          EXPECT_EQ(rc, 0u);
          EXPECT_EQ(back, after);
        } else {
          EXPECT_EQ(rc, 1u);
          EXPECT_EQ(back, before);
        }
        EXPECT_EQ(Listed(Path(w.folder)), std::vector<std::string>{w.file}) << "scratch file left";
      }
      EXPECT_TRUE(completed);
    }
  }
}

// The plain last-user-name file: a write the file size limit stops (in a
// child) fails and leaves the previous name and no sibling behind.
TEST_F(ConfigCrash, AFailedPlainWriteLeavesTheOldName) {
  ASSERT_EQ(Mavlen_Dir_Init(), 0u);
  const std::string path = Path("/Orvanta/sdcardAccount");
  ASSERT_EQ(Mavlen_SDCardAccountConfigWrite(path.c_str(), "frank"), 0u);
  // All three limits are below the 40 characters of the new name, so the write is stopped at once,
  // after one byte or halfway.
  for (rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(20)}) {
    SCOPED_TRACE(limit);
    // The limit would also hit the test process's own files, so it is set in a child only.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // By default this signal kills the process. Ignored, it lets the write fail with an error
      // that the writer can handle and report.
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(20);
      // The exit code carries the result to the parent: 0 if the writer returned 1, 21 if it did
      // not, and 20 if the limit could not be set. _exit skips the exit handlers and buffers
      // inherited from the parent.
      _exit(Mavlen_SDCardAccountConfigWrite(path.c_str(), std::string(40, 'g').c_str()) == 1 ? 0 : 21);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream f(path, std::ios::binary);
    std::stringstream back;
    back << f.rdbuf();
    EXPECT_EQ(back.str(), "frank");
    EXPECT_NE(::access((path + ".new").c_str(), F_OK), 0);
  }
}

}  // namespace
