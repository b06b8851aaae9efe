// Key store: files checked by an independent reader, damage and recovery.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "support/kmc_env.h"
#include "security/kmc/kmc.h"
#include "security/kmc/kmc_priv.h"
#include "security/kmc/wsec.h"
#include "support/process.h"

namespace orv::kmc::test {
namespace {

using orv::test::TempDir;
using Bytes = std::vector<uint8_t>;

// Starts a key store on two files in a temporary directory, reads its active key through the
// library, and checks the bytes on disk with a separate Python reader or against saved copies. The
// library's calls take no handle, so its running state is shared by the whole process: a test must
// call WSEC_FinalizeEx before it can start the store again. The later tests save a good file,
// alter or remove copies of it or inject I/O faults, start again, and check the return code, the
// key and what became of both files.
struct ActiveKey {
  WSEC_ERR_T rc = 0;
  std::vector<uint8_t> key;
  WSEC_UINT32 id = 0;
  std::string hash;
};

// Key and hash are filled in on success alone; after a failure they stay empty and rc tells why.
ActiveKey GetActive(WSEC_UINT32 domain) {
  ActiveKey a;
  uint8_t buf[128], hash[8];
  WSEC_UINT32 len = sizeof buf;
  a.rc = KMC_GetActiveMkWithHash(domain, buf, &len, &a.id, hash);
  if (a.rc == 0) {
    a.key.assign(buf, buf + len);
    a.hash = Hex(hash, 8);
  }
  return a;
}

// Hands the reader the root key material in hex, which it needs to decrypt the records, and
// collects its name=value lines. Lines without an equals sign are dropped. A field the reader did
// not print reads as an empty string through operator[], so the comparison fails instead of the
// test crashing.
std::map<std::string, std::string> ReadWithPython(const std::string& path) {
  uint8_t m[32];
  KMC_PRI_GetRkMeterial(m);
  const std::string out =
      Tool("python3 " ORV_TEST_DATA_DIR "/ksf_reader.py '" + path + "' " + Hex(m, sizeof m));
  std::map<std::string, std::string> fields;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// "Y M D h m s w" plus a number of days, through GNU date.
std::string GnuAddDays(const std::string& dt, int days) {
  int y, mo, d, h, mi, s, w;
  std::istringstream(dt) >> y >> mo >> d >> h >> mi >> s >> w;
  char start[64];
  std::snprintf(start, sizeof start, "%04d-%02d-%02d %02d:%02d:%02d UTC", y, mo, d, h, mi, s);
  // The dashes in the format drop leading zeros and %u counts Monday as 1 to Sunday as 7, which
  // gives the same text form as the stored dates.
  std::string out = Tool(std::string("date -u -d '") + start + " " + std::to_string(days) +
                         " days' '+%-Y %-m %-d %-H %-M %-S %u'");
  // Cuts the trailing newline. For empty output find_last_not_of returns npos, adding 1 wraps to
  // 0, and the string stays empty.
  out.erase(out.find_last_not_of('\n') + 1);
  return out;
}

class KeyStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterTestCallbacks();
    primary_ = dir_.file("keyStroy");
    backup_ = dir_.file("keyStroyBak");
  }
  // Runs even when an assertion ended the test early, so a running store or an injected fault does
  // not leak into the next test.
  void TearDown() override {
    WSEC_FinalizeEx();
    ClearFaults();
  }
  // The paths are taken from the members at each call, so a test can point primary_ elsewhere
  // before starting.
  WSEC_ERR_T Start(WSEC_UINT32 role = KMC_ROLE_MASTER) {
    KMC_KSF_NAME_S names = {{primary_.data(), backup_.data()}};
    return WSEC_InitializeEx(role, &names, nullptr, nullptr);
  }
  TempDir dir_;
  std::string primary_, backup_;
};

TEST_F(KeyStoreTest, FirstStartWritesTwoIdenticalFilesInTheDocumentedLayout) {
  ASSERT_EQ(Start(), 0u);
  const ActiveKey active = GetActive(0);
  ASSERT_EQ(active.rc, 0u);
  EXPECT_EQ(active.key.size(), 32u);
  EXPECT_EQ(active.id, 1u);

  const std::vector<uint8_t> p = ReadFile(primary_);
  // 32 bytes of file header, a root record of 224 and one master-key record of 256, so the root
  // record starts at offset 32 and the first key record at 256.
  EXPECT_EQ(p.size(), 32u + 224 + 256);
  EXPECT_EQ(ReadFile(backup_), p);

  auto f = ReadWithPython(primary_);
  EXPECT_EQ(f["signature_ok"], "1");
  EXPECT_EQ(f["root.version"], "2");
  EXPECT_EQ(f["root.reserved_zero"], "1");
  EXPECT_EQ(f["root.hash_ok"], "1");
  EXPECT_EQ(f["root.iterations"], "10000");
  EXPECT_EQ(f["root.mk_num"], "1");
  EXPECT_EQ(f["root.expires"], GnuAddDays(f["root.created"], 3650));
  EXPECT_EQ(f["mks0.domain"], "0");
  EXPECT_EQ(f["mks0.key_id"], "1");
  EXPECT_EQ(f["mks0.key_type"], "3");
  EXPECT_EQ(f["mks0.status"], "1");
  EXPECT_EQ(f["mks0.source"], "0");
  EXPECT_EQ(f["mks0.cipher_alg"], "7");
  // The 32-byte key fills two cipher blocks exactly, so padding adds a third: 48.
  EXPECT_EQ(f["mks0.cipher_len"], "48");
  EXPECT_EQ(f["mks0.key_len"], "32");
  EXPECT_EQ(f["mks0.reserved_zero"], "1");
  EXPECT_EQ(f["mks0.tail_zero"], "1");
  EXPECT_EQ(f["mks0.hmac_ok"], "1");
  // The reader decrypted this key from the file on its own, so a match shows that the stored form
  // really holds the key handed out by the library.
  EXPECT_EQ(f["mks0.key"], Hex(active.key));
  EXPECT_EQ(f["mks0.hash"], active.hash);
  EXPECT_EQ(f["mks0.expires"], GnuAddDays(f["mks0.created"], 180));
  WSEC_SYSTIME_S now{};
  ASSERT_TRUE(WSEC_GetUtcDateTime(&now));
  EXPECT_EQ(f["root.created"].substr(0, 4), std::to_string(now.uwYear));

  // The next start reads the same key back, and the files stay as they are.
  ASSERT_EQ(WSEC_FinalizeEx(), 0u);
  ASSERT_EQ(Start(), 0u);
  EXPECT_EQ(GetActive(0).key, active.key);
  EXPECT_EQ(ReadFile(primary_), p);
}

TEST_F(KeyStoreTest, StartArgumentsStateAndLookupsGiveTheDocumentedCodes) {
  EXPECT_EQ(GetActive(0).rc, 155u);  // never started
  // Both names are required: one missing file name is refused just like a missing structure.
  KMC_KSF_NAME_S half = {{primary_.data(), nullptr}};
  EXPECT_EQ(KMC_InitializeEx(1, &half, nullptr, nullptr, WSEC_TRUE), 151u);
  EXPECT_EQ(KMC_InitializeEx(1, nullptr, nullptr, nullptr, WSEC_TRUE), 151u);
  KMC_KSF_NAME_S names = {{primary_.data(), backup_.data()}};
  EXPECT_EQ(KMC_InitializeEx(2, &names, nullptr, nullptr, WSEC_TRUE), 279u);

  ASSERT_EQ(Start(), 0u);
  // A second start without a finalize in between is refused, and the next line shows that the
  // running store is unaffected.
  EXPECT_EQ(Start(), 254u);
  EXPECT_EQ(KMC_GetRunningState(), WSEC_RUNNING_STATE_RUNNING);
  EXPECT_EQ(GetActive(1).rc, 268u);  // application-registered domain: nothing made
  uint8_t buf[128], hash[8];
  // One below the 32-byte key, so the next call must report 152.
  WSEC_UINT32 len = 31, id = 0;
  EXPECT_EQ(KMC_GetActiveMkWithHash(0, buf, &len, &id, hash), 152u);
  EXPECT_EQ(KMC_GetActiveMkWithHash(0, buf, &len, nullptr, hash), 151u);

  const ActiveKey active = GetActive(0);
  const std::vector<uint8_t> h = Unhex(active.hash);
  len = sizeof buf;
  ASSERT_EQ(KMC_InnerGetMkByIDHash(0, 1, h.data(), buf, &len), 0u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), active.key);
  // A wrong id with the right hash still finds the key by its hash alone.
  len = sizeof buf;
  ASSERT_EQ(KMC_InnerGetMkByIDHash(7, 9, h.data(), buf, &len), 0u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), active.key);
  // One flipped bit in the hash defeats the lookup even though domain and id are right: the hash
  // decides, not the id.
  std::vector<uint8_t> wrong = h;
  wrong[0] ^= 1;
  len = sizeof buf;
  EXPECT_EQ(KMC_InnerGetMkByIDHash(0, 1, wrong.data(), buf, &len), 268u);
  len = 8;
  EXPECT_EQ(KMC_InnerGetMkByIDHash(0, 1, h.data(), buf, &len), 152u);

  // Once finalized, the store answers with the same code as before its first start.
  ASSERT_EQ(WSEC_FinalizeEx(), 0u);
  len = sizeof buf;
  EXPECT_EQ(KMC_InnerGetMkByIDHash(0, 1, h.data(), buf, &len), 155u);
}

TEST_F(KeyStoreTest, FailedCreationLeavesNoHalfWrittenFile) {
  // The fault lets creation begin and then makes writing fail, which is where a partial file could
  // be left behind.
  FailWrites(primary_);
  EXPECT_EQ(Start(), 13u);
  EXPECT_FALSE(FileExists(primary_));
  EXPECT_FALSE(FileExists(backup_));
  // Nothing is left that a later start would take for a damaged store.
  ClearFaults();
  EXPECT_EQ(Start(), 0u);

  ASSERT_EQ(WSEC_FinalizeEx(), 0u);
  // Without both files gone, the next start would read the existing store instead of trying to
  // create one.
  std::remove(primary_.c_str());
  std::remove(backup_.c_str());
  // The directory does not exist, so the primary cannot be created, and the backup must not appear
  // on its own.
  primary_ = dir_.file("no-such-dir/keyStroy");
  EXPECT_EQ(Start(), 11u);
  EXPECT_FALSE(FileExists(backup_));
}

// Rewrites master-key record 0 of a key-store file with a chosen key and key
// length field, validly encrypted and authenticated under the file's root
// master key: argv file material_hex key_hex key_len_field
constexpr const char* kForgeRecord = R"(
import hashlib, hmac, struct, subprocess, sys
path, m, key, key_len = sys.argv[1], bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4])
data = bytearray(open(path, "rb").read())
rk = data[32:256]
iterations = struct.unpack(">I", rk[20:24])[0]
password = bytes(a ^ b ^ c for a, b, c in zip(rk[24:56], rk[56:88], m))
rmk = hashlib.pbkdf2_hmac("sha256", password, bytes(rk[120:152]), iterations, 64)
rec = bytearray(data[256:512])
iv = bytes(range(16))
cipher = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", rmk[:32].hex(), "-iv", iv.hex()],
                        input=key, capture_output=True, check=True).stdout
rec[72:88] = iv
rec[88:96] = struct.pack(">II", len(cipher), key_len)
rec[96:224] = cipher + bytes(128 - len(cipher))
rec[224:256] = hmac.new(rmk[32:], bytes(rec[:28]) + bytes(rec[92:96]) + key, hashlib.sha256).digest()
data[256:512] = rec
open(path, "wb").write(data)
)";

// The forged record's HMAC covers its first 28 bytes, the key length field and the key, and is
// computed with the file's own root key. Authentication therefore passes, and a refusal must come
// from comparing the length field with the decrypted key or with the limit. The consistent case
// proves that the forging itself works.
TEST_F(KeyStoreTest, RecordWhoseKeyLengthFieldDisagreesWithItsKeyIsSkipped) {
  ASSERT_EQ(Start(), 0u);
  ASSERT_EQ(WSEC_FinalizeEx(), 0u);
  // With no backup to fall back on, skipping the one record makes the start fail visibly.
  std::remove(backup_.c_str());
  uint8_t m[32];
  KMC_PRI_GetRkMeterial(m);
  const Bytes pristine = ReadFile(primary_);
  TempDir scratch;
  const std::string script = scratch.file("forge.py");
  WriteFile(script, Bytes(kForgeRecord, kForgeRecord + std::strlen(kForgeRecord)));
  const std::string key32 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const struct {
    const char* name;
    const char* key;
    int lengthField;
    bool accepted;
  } cases[] = {
      {"consistent forgery is read", key32.c_str(), 32, true},
      {"length field shorter than the key", key32.c_str(), 16, false},
      {"length field above the limit", key32.c_str(), 200, false},
      {"length field zero", key32.c_str(), 0, false},
      {"key above the limit", nullptr, 120, false},
  };
  // 240 hex digits are 120 bytes, which padding brings to 128, exactly the size of the record's
  // cipher field. The table marks this key with null because the string is declared after it.
  const std::string key120(240, 'a');
  for (const auto& c : cases) {
    // Each case starts from the good file, so forgeries do not build on one another.
    WriteFile(primary_, pristine);
    Tool("python3 " + script + " '" + primary_ + "' " + Hex(m, 32) + " " +
         (c.key ? c.key : key120.c_str()) + " " + std::to_string(c.lengthField));
    const Bytes forged = ReadFile(primary_);
    if (c.accepted) {
      ASSERT_EQ(Start(), 0u) << c.name;
      EXPECT_EQ(Hex(GetActive(0).key), c.key) << c.name;
      ASSERT_EQ(WSEC_FinalizeEx(), 0u);
    } else {
      EXPECT_EQ(Start(), 257u) << c.name;  // the only record skipped, no backup
      EXPECT_EQ(ReadFile(primary_), forged) << c.name;
    }
    // A successful start writes the missing backup again, and later cases would then recover from
    // it instead of failing.
    std::remove(backup_.c_str());
  }
}

// ---- Damage and recovery on copies of a real key store ------------------------

enum class After { kPristine, kAsGiven, kAbsent };

// One row of the recovery table: how to derive both files from a good one, which I/O fault to
// inject, and what to expect. The After values say whether a file ends up equal to the good one,
// still holds the bytes the case gave it, or does not exist.
struct RecoveryCase {
  const char* name;
  std::function<Bytes(const Bytes&)> primary, backup;  // empty result: file absent
  enum { kNone, kReadPrimary, kReadBoth, kOpenPrimary } fault;
  WSEC_UINT32 role;
  WSEC_ERR_T rc;
  After primaryAfter, backupAfter;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

Bytes Same(const Bytes& b) { return b; }
Bytes Gone(const Bytes&) { return {}; }
// The key record starts at 256 and its cipher text at offset 96 within it, so this changes the
// fifth cipher byte and leaves the root record intact.
Bytes FlipMkCipher(const Bytes& b) {
  Bytes c = b;
  c[256 + 100] ^= 0x01;
  return c;
}
// Lies in the root record's salt, inside the 192 bytes covered by that record's hash, so the hash
// no longer matches.
Bytes FlipRootSalt(const Bytes& b) {
  Bytes c = b;
  c[32 + 130] ^= 0x40;
  return c;
}
// The root record's iteration count (offset 20, big-endian) far above the
// one written, with its SHA-256 made to match again.
Bytes ExcessiveIterations(const Bytes& b) {
  Bytes c = b;
  const uint8_t count[4] = {0x7F, 0xFF, 0xFF, 0xFF};
  std::memcpy(&c[32 + 20], count, sizeof count);
  // The hash sits right behind the 192 bytes it covers. With it renewed, the record looks intact
  // and just a bound on the count can refuse it, before the key derivation runs some two billion
  // rounds.
  SHA256(&c[32], 192, &c[32 + 192]);
  return c;
}
// 300 bytes keep the header and the whole root record but only 44 bytes of the first key record.
Bytes Truncated(const Bytes& b) { return Bytes(b.begin(), b.begin() + 300); }
Bytes NotAKeyStore(const Bytes& b) { return Bytes(b.size(), 0x5A); }
// The cipher length (offset 88 of the record) in little-endian order.
Bytes LittleEndianCipherLen(const Bytes& b) {
  Bytes c = b;
  // A stored 48 changes from 00 00 00 30 to 30 00 00 00. The record's HMAC does not cover this
  // field, so the record stays authentic.
  uint8_t* p = &c[256 + 88];
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
  return c;
}

class KeyStoreRecoveryTest : public KeyStoreTest,
                             public testing::WithParamInterface<RecoveryCase> {};

TEST_P(KeyStoreRecoveryTest, StartsFromTheGoodFileAndRepairsOnlyWhatFailedItsChecks) {
  const RecoveryCase& c = GetParam();
  ASSERT_EQ(Start(), 0u);
  const Bytes key = GetActive(0).key;
  const Bytes pristine = ReadFile(primary_);
  ASSERT_EQ(WSEC_FinalizeEx(), 0u);

  const Bytes p = c.primary(pristine), b = c.backup(pristine);
  // Both files go first, because an empty result means absent and nothing is written for it.
  std::remove(primary_.c_str());
  std::remove(backup_.c_str());
  if (!p.empty()) WriteFile(primary_, p);
  if (!b.empty()) WriteFile(backup_, b);
  // Faults are set after the files have been written and before the start, so they act on the
  // library's access and not on the preparation.
  if (c.fault == RecoveryCase::kReadPrimary || c.fault == RecoveryCase::kReadBoth) {
    FailReads(primary_);
  }
  if (c.fault == RecoveryCase::kReadBoth) FailReads(backup_);
  if (c.fault == RecoveryCase::kOpenPrimary) FailOpen(primary_, EIO);

  EXPECT_EQ(Start(c.role), c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(GetActive(0).key, key);
  } else {
    EXPECT_EQ(KMC_GetRunningState(), WSEC_RUNNING_STATE_STOPPED);
  }
  // The comparison below reads the same paths and would run into the injected faults.
  ClearFaults();
  auto expect = [&](const std::string& path, After after, const Bytes& given, const char* which) {
    const Bytes now = ReadFile(path);
    switch (after) {
      case After::kPristine:
        EXPECT_EQ(now, pristine) << which << " not repaired";
        break;
      case After::kAsGiven:
        EXPECT_EQ(now, given) << which << " was overwritten";
        break;
      case After::kAbsent:
        EXPECT_FALSE(FileExists(path)) << which << " was created";
        break;
    }
  };
  expect(primary_, c.primaryAfter, p, "primary");
  expect(backup_, c.backupAfter, b, "backup");

  if (c.rc != 0) {
    // Nothing was lost: once the files are back, the old key is there.
    ASSERT_EQ(WSEC_FinalizeEx(), 0u);
    // The primary alone is enough to bring the key back; the backup stays as the failed start left
    // it.
    WriteFile(primary_, pristine);
    ASSERT_EQ(Start(), 0u);
    EXPECT_EQ(GetActive(0).key, key);
  }
}

// The read and open error rows use the little-endian variant as a marker: it is readable but
// differs from the good file, so a needless repair would show as changed bytes. They keep apart a
// file whose content failed its checks, which is rewritten from the good one, and a file that
// could not be read, which is left alone. Rows with result 257 also check that no fresh store
// replaces damaged files.
const RecoveryCase kRecoveryCases[] = {
    {"PrimaryMissing", Gone, Same, RecoveryCase::kNone, 1, 0, After::kPristine, After::kPristine},
    {"BackupMissing", Same, Gone, RecoveryCase::kNone, 1, 0, After::kPristine, After::kPristine},
    {"PrimaryMasterKeyDamaged", FlipMkCipher, Same, RecoveryCase::kNone, 1, 0, After::kPristine,
     After::kPristine},
    {"BackupRootRecordDamaged", Same, FlipRootSalt, RecoveryCase::kNone, 1, 0, After::kPristine,
     After::kPristine},
    {"PrimaryRootIterationsExcessive", ExcessiveIterations, Same, RecoveryCase::kNone, 1, 0,
     After::kPristine, After::kPristine},
    {"PrimaryTruncated", Truncated, Same, RecoveryCase::kNone, 1, 0, After::kPristine,
     After::kPristine},
    {"PrimaryNotAKeyStore", NotAKeyStore, Same, RecoveryCase::kNone, 1, 0, After::kPristine,
     After::kPristine},
    {"CipherLengthLittleEndianStillReads", LittleEndianCipherLen, Same, RecoveryCase::kNone, 1, 0,
     After::kAsGiven, After::kPristine},
    {"BothRootRecordsDamaged", FlipRootSalt, FlipRootSalt, RecoveryCase::kNone, 1, 257,
     After::kAsGiven, After::kAsGiven},
    {"PrimaryDamagedBackupMissing", FlipRootSalt, Gone, RecoveryCase::kNone, 1, 257,
     After::kAsGiven, After::kAbsent},
    {"BothMasterKeysDamaged", FlipMkCipher, FlipMkCipher, RecoveryCase::kNone, 1, 257,
     After::kAsGiven, After::kAsGiven},
    {"PrimaryReadErrorIsNotRepaired", LittleEndianCipherLen, Same, RecoveryCase::kReadPrimary, 1, 0,
     After::kAsGiven, After::kPristine},
    {"PrimaryOpenErrorIsNotRepaired", LittleEndianCipherLen, Same, RecoveryCase::kOpenPrimary, 1, 0,
     After::kAsGiven, After::kPristine},
    {"ReadErrorsOnBothCreateNothing", Same, LittleEndianCipherLen, RecoveryCase::kReadBoth, 1, 257,
     After::kAsGiven, After::kAsGiven},
    {"AgentRoleDoesNotRepair", Gone, Same, RecoveryCase::kNone, 0, 0, After::kAbsent,
     After::kPristine},
    {"AgentRoleDoesNotCreate", Gone, Gone, RecoveryCase::kNone, 0, 257, After::kAbsent,
     After::kAbsent},
};

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Damage, KeyStoreRecoveryTest, testing::ValuesIn(kRecoveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::kmc::test
