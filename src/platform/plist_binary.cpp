// Binary property lists over libplist (plist.h). libplist keeps integers as
// 64-bit words and dates as seconds since 2001-01-01 in 32 bits.
#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "platform/plist.h"
#include "platform/reference_date.h"

namespace orv::platform {
namespace {

// libplist hands out nodes as plist_t, a plain void pointer, hence the unique_ptr to void. Freeing
// a node frees its children too, so the root alone needs an owner.
struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Converts a node and, by recursion, its children; out is assigned only when the whole node has
// been read. The root is depth 0, so a value at depth 512 is accepted and one at 513 refused,
// which bounds the stack. The nodes stay with the tree's owner and are not freed here.
bool plistToValue(plist_t node, Value& out, std::string* error, int depth) {
  if (depth > 512) {
    if (error) *error = "nesting too deep";
    return false;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      out = Value(b != 0);
      return true;
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // The word's bits are reread as signed, the reverse of the cast in toNode: 2^64 - 1 comes
      // back as -1.
      out = Value(static_cast<long long>(u));
      return true;
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      out = Value(d);
      return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      out = Value(std::string(s ? s : ""));
      // libplist returned an allocated copy, which is this function's to free; a pointer left null
      // has become an empty string.
      std::free(s);
      return true;
    }
    case PLIST_DATA: {
      char* p = nullptr;
      std::uint64_t n = 0;
      plist_get_data_val(node, &p, &n);
      out = Value::data(Value::Data(reinterpret_cast<std::uint8_t*>(p), reinterpret_cast<std::uint8_t*>(p) + n));
      std::free(p);
      return true;
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // The constant moves the count from 2001-01-01 to the Unix epoch: sec 0 and usec 500000 give
      // half a second past midnight UTC on that day.
      out = Value::date(std::chrono::system_clock::time_point(kReferenceDateFromUnixEpoch + std::chrono::seconds(sec) +
                                                              std::chrono::microseconds(usec)));
      return true;
    }
    case PLIST_ARRAY: {
      Value::Array items;
      const std::uint32_t n = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < n; ++i) {
        Value item;
        if (!plistToValue(plist_array_get_item(node, i), item, error, depth + 1)) return false;
        items.push_back(std::move(item));
      }
      out = Value(std::move(items));
      return true;
    }
    case PLIST_DICT: {
      Value::Dict d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        // The key is a copy to free in each round, while val still belongs to the dict. A null val
        // marks the end.
        plist_dict_next_item(node, it, &key, &val);
        if (!val) {
          std::free(key);
          break;
        }
        Value item;
        const bool ok = plistToValue(val, item, error, depth + 1);
        // The later of two equal keys wins.
        if (ok) d.insert_or_assign(std::string(key ? key : ""), std::move(item));
        std::free(key);
        // The key is already freed, but the iterator has to go too before this early return.
        if (!ok) {
          std::free(it);
          return false;
        }
      }
      std::free(it);
      out = Value(std::move(d));
      return true;
    }
    default:
      if (error) *error = "unsupported binary property-list object";
      return false;
  }
}

// Builds a new tree that the caller must free, or returns null when v or anything inside it has no
// property-list form.
plist_t toNode(const Value& v, std::string* error) {
  switch (v.type()) {
    case Value::Type::kBool: return plist_new_bool(v.asBool());
    case Value::Type::kInt: return plist_new_uint(static_cast<std::uint64_t>(v.asInt()));
    case Value::Type::kDouble: return plist_new_real(v.asDouble());
    case Value::Type::kString: return plist_new_string(v.asString().c_str());
    case Value::Type::kData:
      return plist_new_data(reinterpret_cast<const char*>(v.asData().data()), v.asData().size());
    case Value::Type::kDate: {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(v.asDate().time_since_epoch()).count();
      // Splits the time into whole seconds since 2001 and leftover microseconds:
      // 2001-01-01T00:00:01.5Z gives 1 and 500000.
      const long long sec = us / 1000000 - kReferenceDateFromUnixEpoch.count();
      return plist_new_date(static_cast<std::int32_t>(sec), static_cast<std::int32_t>(us % 1000000));
    }
    case Value::Type::kArray: {
      plist_t arr = plist_new_array();
      for (const auto& item : v.asArray()) {
        plist_t child = toNode(item, error);
        // The array owns the children appended so far, so freeing it clears them; the failed child
        // has already freed its own part.
        if (!child) {
          plist_free(arr);
          return nullptr;
        }
        plist_array_append_item(arr, child);
      }
      return arr;
    }
    case Value::Type::kDict: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, item] : v.asDict()) {
        plist_t child = toNode(item, error);
        if (!child) {
          plist_free(dict);
          return nullptr;
        }
        plist_dict_set_item(dict, key.c_str(), child);
      }
      return dict;
    }
    // Null ends up here, and one such value deep inside makes the whole conversion fail.
    default:
      if (error) *error = "a property list cannot hold " + v.description();
      return nullptr;
  }
}

}  // namespace

std::optional<Value> readBinaryPlist(std::string_view bytes, std::string* error) {
  // libplist takes a 32-bit length, so a longer input is refused instead of being cut by the cast
  // below. Inputs under 8 bytes fail the comparison.
  if (bytes.substr(0, 8) != "bplist00" || bytes.size() > UINT32_MAX) {
    if (error) *error = "not a binary property list";
    return std::nullopt;
  }
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  // Takes ownership before any return, so the tree is freed on failure as well; a null root is not
  // passed to plist_free.
  PlistPtr owner(root);
  if (!root) {
    if (error) *error = "malformed binary property list";
    return std::nullopt;
  }
  Value v;
  if (!plistToValue(root, v, error, 0)) return std::nullopt;
  return v;
}

std::optional<std::string> writeBinaryPlist(const Value& v, std::string* error) {
  PlistPtr root(toNode(v, error));
  // toNode has already set the message.
  if (!root) return std::nullopt;
  char* out = nullptr;
  std::uint32_t n = 0;
  plist_to_bin(root.get(), &out, &n);
  if (!out) {
    if (error) *error = "binary property list could not be written";
    return std::nullopt;
  }
  // Copied by length because binary output can contain zero bytes. The buffer is libplist's and
  // goes back through its own free function.
  std::string bytes(out, n);
  plist_to_bin_free(out);
  return bytes;
}

}  // namespace orv::platform
