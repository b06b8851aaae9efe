// The printed forms of Value::description(), as the platform prints its
// property-list objects: a dict as "{" lines of "key = value;" "}", an array
// as "(" lines of "value," ")", four spaces per level; inside collections a
// string is quoted unless it is made only of ASCII letters and digits,
// with \", \\, \n, \t and \Uxxxx (UTF-16 units of non-ASCII) escapes; data as
// "<0a0b0c0d 0e>", dates as "2017-03-27 12:00:00 +0000", null as "<null>",
// booleans as 1 and 0, doubles in their shortest exact form. A collection
// that is a dict's value starts after "key = " and the indentation of its
// level ("b =     (").
#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/text.h"
#include "platform/value.h"

namespace orv::platform {
namespace {

bool bareWord(const std::string& s) {
  if (s.empty()) return false;
  for (const unsigned char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::string quoted(const std::string& s) {
  if (bareWord(s)) return s;
  std::string out = "\"";
  for (const char16_t u : toUtf16(s)) {
    if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u == '\n') {
      out += "\\n";
    } else if (u == '\t') {
      out += "\\t";
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\U%04x", static_cast<unsigned>(u));
      out += buf;
    }
  }
  return out + "\"";
}

std::string number(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string dateText(Value::Date when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

void describe(const Value& v, int level, bool inCollection, std::string& out) {
  const std::string pad(static_cast<std::size_t>(level) * 4, ' ');
  switch (v.type()) {
    case Value::Type::kNull: out += "<null>"; break;
    case Value::Type::kBool: out += v.asBool() ? "1" : "0"; break;
    case Value::Type::kInt: out += std::to_string(v.asInt()); break;
    case Value::Type::kDouble: out += number(v.asDouble()); break;
    case Value::Type::kString: out += inCollection ? quoted(v.asString()) : v.asString(); break;
    case Value::Type::kData: {
      out += '<';
      const auto& bytes = v.asData();
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0 && i % 4 == 0) out += ' ';
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out += hex;
      }
      out += '>';
      break;
    }
    case Value::Type::kDate: out += dateText(v.asDate()); break;
    case Value::Type::kArray: {
      out += "(\n";
      const auto& items = v.asArray();
      for (std::size_t i = 0; i < items.size(); ++i) {
        out += pad + "    ";
        describe(items[i], level + 1, true, out);
        out += i + 1 < items.size() ? ",\n" : "\n";
      }
      out += pad + ")";
      break;
    }
    case Value::Type::kDict: {
      out += "{\n";
      for (const auto& [key, item] : v.asDict()) {
        out += pad + "    " + quoted(key) + " = ";
        // The platform indents a nested collection's opening line once more.
        if (item.type() == Value::Type::kArray || item.type() == Value::Type::kDict) out += pad + "    ";
        describe(item, level + 1, true, out);
        out += ";\n";
      }
      out += pad + "}";
      break;
    }
    case Value::Type::kObject: {
      auto obj = v.asObject();
      out += obj ? obj->description() : "<null>";
      break;
    }
  }
}

}  // namespace

std::string Value::description() const {
  std::string out;
  describe(*this, 0, false, out);
  return out;
}

}  // namespace orv::platform
