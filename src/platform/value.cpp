/*
 * Reads, compares and derives values held in a tagged variant. The accessors do not fail on a
 * wrong type: they return zero, an empty container or null, so lookups can be chained without
 * checks. Strings, data, arrays and dictionaries sit behind shared pointers to const, which is why
 * changing a dictionary means building a new one.
 */
#include "platform/value.h"

#include <cmath>

namespace orv::platform {
namespace {

const Value& nullValue() {
  static const Value v;
  return v;
}

// One lasting empty instance per type, so the accessors can return a reference even when the value
// holds something else.
template <class T>
const T& emptyOf() {
  static const T v{};
  return v;
}

}  // namespace

bool Value::asBool() const {
  switch (type()) {
    case Type::kBool: return std::get<bool>(v_);
    case Type::kInt: return std::get<std::int64_t>(v_) != 0;
    case Type::kDouble: return std::get<double>(v_) != 0.0;
    default: return false;
  }
}

std::int64_t Value::asInt() const {
  switch (type()) {
    case Type::kBool: return std::get<bool>(v_) ? 1 : 0;
    case Type::kInt: return std::get<std::int64_t>(v_);
    case Type::kDouble: {
      const double d = std::get<double>(v_);
      if (std::isnan(d)) return 0;
      // The literal rounds to 2^63, one above INT64_MAX, so doubles from there up are clamped.
      // Casting an out-of-range double or a NaN would be undefined behaviour; in-range values
      // truncate toward zero, -2.7 to -2.
      if (d >= 9223372036854775807.0) return INT64_MAX;
      if (d <= -9223372036854775808.0) return INT64_MIN;
      return static_cast<std::int64_t>(d);
    }
    default: return 0;
  }
}

double Value::asDouble() const {
  switch (type()) {
    case Type::kBool: return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::kInt: return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::kDouble: return std::get<double>(v_);
    default: return 0.0;
  }
}

const std::string& Value::asString() const {
  if (type() == Type::kString) return *std::get<std::shared_ptr<const std::string>>(v_);
  return emptyOf<std::string>();
}

const Value::Data& Value::asData() const {
  if (type() == Type::kData) return *std::get<std::shared_ptr<const Data>>(v_);
  return emptyOf<Data>();
}

Value::Date Value::asDate() const { return type() == Type::kDate ? std::get<Date>(v_) : Date{}; }

const Value::Array& Value::asArray() const {
  if (type() == Type::kArray) return *std::get<std::shared_ptr<const Array>>(v_);
  return emptyOf<Array>();
}

const Value::Dict& Value::asDict() const {
  if (type() == Type::kDict) return *std::get<std::shared_ptr<const Dict>>(v_);
  return emptyOf<Dict>();
}

std::shared_ptr<Value::Object> Value::asObject() const {
  return type() == Type::kObject ? std::get<std::shared_ptr<Object>>(v_) : nullptr;
}

// A missing key, or a value that is no dictionary, yields the shared null, so v["a"]["b"] works
// when "a" is absent. A found reference points into the shared dictionary and lasts only as long
// as some Value keeps it.
const Value& Value::operator[](std::string_view key) const {
  const Dict& d = asDict();
  auto it = d.find(key);
  return it == d.end() ? nullValue() : it->second;
}

const Value& Value::operator[](std::size_t index) const {
  const Array& a = asArray();
  return index < a.size() ? a[index] : nullValue();
}

bool Value::contains(std::string_view key) const { return asDict().find(key) != asDict().end(); }

std::size_t Value::count() const {
  if (type() == Type::kArray) return asArray().size();
  if (type() == Type::kDict) return asDict().size();
  return 0;
}

bool Value::operator==(const Value& other) const {
  // Numbers compare across types, so 1 equals 1.0; this has to come before the type check, which
  // would reject the pair.
  if (isNumber() && other.isNumber()) {
    if (type() == Type::kDouble || other.type() == Type::kDouble) return asDouble() == other.asDouble();
    return asInt() == other.asInt();
  }
  if (type() != other.type()) return false;
  // Shared contents are equal by identity, which spares walking large containers. Objects can only
  // be equal here, as the switch below refuses them.
  if (isSameObject(other)) return true;
  switch (type()) {
    case Type::kNull: return true;
    case Type::kString: return asString() == other.asString();
    case Type::kData: return asData() == other.asData();
    case Type::kDate: return asDate() == other.asDate();
    case Type::kArray: return asArray() == other.asArray();
    case Type::kDict: return asDict() == other.asDict();
    default: return false;  // objects: identity only
  }
}

bool Value::isSameObject(const Value& other) const {
  if (type() != other.type()) return false;
  switch (type()) {
    // The indices are positions in the variant; the type check above ensures both sides hold that
    // alternative, since std::get throws otherwise. Two separately built strings "a" are equal but
    // not the same object.
    case Type::kString: return std::get<4>(v_) == std::get<4>(other.v_);
    case Type::kData: return std::get<5>(v_) == std::get<5>(other.v_);
    case Type::kArray: return std::get<7>(v_) == std::get<7>(other.v_);
    case Type::kDict: return std::get<8>(v_) == std::get<8>(other.v_);
    case Type::kObject: return std::get<9>(v_) == std::get<9>(other.v_);
    default: return v_ == other.v_;  // scalars are their value
  }
}

Value Value::with(std::string_view key, Value v) const {
  // Works on a copy, so this value and others sharing its dictionary keep their contents. A value
  // that is no dictionary starts from an empty one, and a null v removes the key.
  Dict d = asDict();
  if (v.isNull()) {
    if (auto it = d.find(key); it != d.end()) d.erase(it);
  } else {
    d.insert_or_assign(std::string(key), std::move(v));
  }
  return Value(std::move(d));
}

}  // namespace orv::platform
