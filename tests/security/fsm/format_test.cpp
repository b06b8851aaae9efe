// On-disk format against openssl and Python's struct: the cipher area is plain
// AES-256-CBC under the steady key, the tail is the documented record.
#include <gtest/gtest.h>

#include <vector>

#include "support/store_env.h"

using namespace fsmtest;

namespace {

// Tails (88 bytes each) decoded by Python, one line per tail: start marker,
// cycle, index, centre, key MD5, digest length, plain length, end marker,
// zero area, application digest.
std::vector<std::string> PyTails(const std::string& tails) {
  // The '<' prefix turns off alignment padding, so the field sizes add up to exactly 88. z2, the
  // four bytes before the end marker, is unpacked but not printed, so no caller compares it.
  auto r = orv::test::RunPython(
      "import sys,struct\n"
      "b=sys.stdin.buffer.read()\n"
      "for i in range(0,len(b),88):\n"
      "  s,app,z,cyc,idx,cen,md,dl,pl,z2,e=struct.unpack('<8s20s12sIII16sII4s8s',b[i:i+88])\n"
      "  print(s.hex(),cyc,hex(idx),hex(cen),md.hex(),dl,pl,e.hex(),z.hex(),app.hex())\n",
      tails);
  std::vector<std::string> lines;
  size_t at = 0, nl;
  // Only text ended by a newline becomes an entry, so each 88-byte record gives one line, in input
  // order.
  while ((nl = r.output.find('\n', at)) != std::string::npos) {
    lines.push_back(r.output.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

TEST(StoreFormat, WrittenFileDecryptsWithOpensslForEveryLength) {
  std::string dir = FreshDir("fmt");
  std::string key = SteadyKeyHex();
  ASSERT_EQ(key.size(), 64u);
  // The MD5 is taken over the 32 raw key bytes, not their hex text. end='' keeps a newline out of
  // keyMd5, which is pasted into the middle of each expected line.
  auto ref = orv::test::RunPython(
      "import sys,hashlib\n"
      "print(hashlib.sha1(b'com.example.fsmtest').hexdigest(),"
      "hashlib.md5(bytes.fromhex(sys.stdin.read())).hexdigest(),end='')",
      key);
  // 40 hex digits of SHA-1, then the space print puts between its arguments, so the MD5 starts at
  // offset 41.
  std::string appDigest = ref.output.substr(0, 40), keyMd5 = ref.output.substr(41);
  std::string tails;
  std::vector<std::string> expected;
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 4095u, 4096u, 4097u, 1u << 20}) {
    SCOPED_TRACE(len);
    std::string path = dir + "/f" + std::to_string(len);
    std::string plain = Pattern(len, uint32_t(len));
    ASSERT_TRUE(StoreWrite(path, plain));
    std::string raw = ReadRaw(DiskPath(path));
    // Rounds up to whole AES blocks: 0 stays 0, 16 stays 16, 17 becomes 32. An empty file is
    // therefore just the 88-byte tail.
    size_t cipherEnd = (len + 15) / 16 * 16;
    ASSERT_EQ(raw.size(), cipherEnd + 88);
    // Padding is zero bytes, and an exact multiple of 16 gains no extra block, so the true length
    // can only come from the tail.
    if (len > 0) {
      std::string padded = plain + std::string(cipherEnd - len, '\0');
      EXPECT_TRUE(OpensslCbc(false, key, raw.substr(0, cipherEnd)) == padded);
    }
    // Tails are collected in the same order as the expected lines, so a single Python run after
    // the loop decodes them all.
    tails += raw.substr(cipherEnd);
    expected.push_back("3c73746172743e00 0 0xffffffff 0xffffffff " + keyMd5 + " 16 " +
                       std::to_string(len) + " 3c3c656e643e3e00 000000000000000000000000 " +
                       appDigest);
    std::string back;
    ASSERT_TRUE(StoreRead(path, &back));
    EXPECT_TRUE(back == plain);
  }
  EXPECT_EQ(PyTails(tails), expected);
}

TEST(StoreFormat, OpensslBuiltFileWithPythonTailReadsBack) {
  std::string dir = FreshDir("fmt_in");
  std::string key = SteadyKeyHex();
  const size_t lengths[] = {1, 16, 33, 5000};
  std::string request = key;
  for (size_t len : lengths) request += " " + std::to_string(len);
  // Cycle, index, centre and application digest are all zero here, unlike in files the store
  // writes, and the read is still expected to succeed.
  auto built = orv::test::RunPython(
      "import sys,struct,hashlib\n"
      "a=sys.stdin.read().split()\n"
      "for n in a[1:]:\n"
      "  sys.stdout.buffer.write(struct.pack('<8s20s12sIII16sII4s8s',b'<start>\\0',b'\\0'*20,"
      "b'\\0'*12,0,0,0,hashlib.md5(bytes.fromhex(a[0])).digest(),16,int(n),b'\\0'*4,"
      "b'<<end>>\\0'))\n",
      request);
  // Checked first because the loop cuts tail i at offset 88 * i.
  ASSERT_EQ(built.output.size(), 88u * 4);
  for (size_t i = 0; i < 4; ++i) {
    size_t len = lengths[i];
    SCOPED_TRACE(len);
    std::string plain = Pattern(len, 7);
    size_t cipherEnd = (len + 15) / 16 * 16;
    std::string cipher = OpensslCbc(true, key, plain + std::string(cipherEnd - len, '\0'));
    ASSERT_EQ(cipher.size(), cipherEnd);
    std::string path = dir + "/in" + std::to_string(len);
    WriteRaw(DiskPath(path), cipher + built.output.substr(88 * i, 88));
    std::string back;
    ASSERT_TRUE(StoreRead(path, &back));
    EXPECT_TRUE(back == plain);
  }
}

TEST(StoreFormat, TailFoundInWindowWhenSizeIsNotBlockAligned) {
  // (S - 88) mod 16 = 5: the window is the last 93 bytes, the tail at its start.
  std::string dir = FreshDir("fmt_win");
  std::string path = dir + "/w";
  std::string plain = Pattern(20, 3);
  ASSERT_TRUE(StoreWrite(path, plain));
  std::string disk = DiskPath(path);
  // 20 bytes encrypt to 32, so the file grows from 120 to 125 bytes and its last 93 start at
  // offset 32, right on the tail.
  WriteRaw(disk, ReadRaw(disk) + std::string(5, 'x'));
  std::string back;
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_TRUE(back == plain);
}

}  // namespace
