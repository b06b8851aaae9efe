// Scanning: the text comes from the input, the format is assembled from
// input-chosen directives (with the arguments each one needs, so that the
// argument list always matches). Must never crash or write past a field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/securestr/securec.h"

namespace {

enum Kind { kInt, kLongLong, kFloat, kDouble, kLongDouble, kText, kWideText, kNone };

struct Directive {
  const char* text;
  Kind kind;
};

constexpr Directive kDirectives[] = {
    {"%d", kInt},      {"%i", kInt},        {"%u", kInt},         {"%o", kInt},
    {"%x", kInt},      {"%hhd", kInt},      {"%hd", kInt},        {"%n", kInt},
    {"%3d", kInt},     {"%lld", kLongLong}, {"%I64x", kLongLong}, {"%p", kLongLong},
    {"%zu", kLongLong}, {"%f", kFloat},     {"%5e", kFloat},      {"%lf", kDouble},
    {"%la", kDouble},  {"%Lg", kLongDouble}, {"%s", kText},       {"%c", kText},
    {"%3c", kText},    {"%[a-z0-9]", kText}, {"%[^,]", kText},    {"%4s", kText},
    {"%ls", kWideText}, {"%lc", kWideText}, {"%S", kWideText},    {"%l[^ ]", kWideText},
    {"%*d", kNone},    {"%*s", kNone},      {"%*[^;]", kNone},    {"%%", kNone},
    {" ", kNone},      {",", kNone},        {";", kNone},         {"x", kNone},
};
constexpr size_t kCount = sizeof(kDirectives) / sizeof(kDirectives[0]);
// Malformed endings: each is only ever the last directive.
constexpr const char* kBadEndings[] = {"%", "%[abc", "%k", "%0d", "%l", "%*"};

constexpr int kMaxFields = 12;
constexpr size_t kGuard = 16;

struct alignas(16) Slot {
  unsigned char bytes[128];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t n = data[0] % (kMaxFields + 1);
  if (size < 1 + 2 * n + 1) return 0;
  std::string format;
  std::vector<Kind> kinds;
  std::vector<unsigned> sizes;
  for (size_t i = 0; i < n; ++i) {
    const Directive& d = kDirectives[data[1 + 2 * i] % kCount];
    format += d.text;
    kinds.push_back(d.kind);
    sizes.push_back(1 + data[2 + 2 * i] % 24);  // characters; a slot holds 24 wide ones plus guards
  }
  const uint8_t tail = data[1 + 2 * n];
  if (tail & 0x80) format += kBadEndings[tail % 6];
  std::string text(reinterpret_cast<const char*>(data + 2 + 2 * n), size - 2 - 2 * n);
  text.resize(strnlen(text.c_str(), text.size()));

  // Each field gets its own slot; guards after the declared size must stay.
  std::vector<Slot> slots(kMaxFields);
  for (Slot& s : slots) std::memset(s.bytes, 0xA5, sizeof(s.bytes));
  void* args[2 * kMaxFields + 2] = {};
  size_t a = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == kNone) continue;
    args[a++] = slots[i].bytes;
    if (kinds[i] == kText || kinds[i] == kWideText) {
      args[a++] = reinterpret_cast<void*>(static_cast<uintptr_t>(sizes[i]));
    }
  }
  // Sizes travel as unsigned ints; on x86-64 a pointer-sized slot holding a
  // small value reads back the same through va_arg(unsigned).
  const int rc = sscanf_s(text.c_str(), format.c_str(), args[0], args[1], args[2], args[3], args[4],
                          args[5], args[6], args[7], args[8], args[9], args[10], args[11], args[12],
                          args[13], args[14], args[15], args[16], args[17], args[18], args[19],
                          args[20], args[21], args[22], args[23], args[24], args[25]);
  if (rc < -1 || rc > static_cast<int>(kinds.size())) std::abort();
  for (size_t i = 0; i < kinds.size(); ++i) {
    size_t used = 16;  // numbers: at most a long double
    if (kinds[i] == kText) used = sizes[i];
    if (kinds[i] == kWideText) used = sizes[i] * sizeof(wchar_t);
    for (size_t b = used; b < used + kGuard && b < sizeof(Slot); ++b) {
      if (slots[i].bytes[b] != 0xA5) std::abort();
    }
  }
  return 0;
}
