// Value: the platform's property-list value. Immutable and cheap to copy:
// null, bool, int64, double, string, data, date, array, dict, or an opaque
// object. Containers and strings are shared between copies; isSameObject()
// tells identity (the same shared storage) from equality (==). A missing key
// or index reads null; dictionaries iterate in sorted key order.
//
// Owner: any thread (immutable; sharing is by reference count).
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orv::platform {

class Value {
 public:
  enum class Type { kNull, kBool, kInt, kDouble, kString, kData, kDate, kArray, kDict, kObject };
  using Array = std::vector<Value>;
  using Dict = std::map<std::string, Value, std::less<>>;
  using Data = std::vector<std::uint8_t>;
  using Date = std::chrono::system_clock::time_point;
  // An object the platform only carries and prints.
  class Object {
   public:
    virtual ~Object() = default;
    virtual std::string description() const = 0;
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : v_(static_cast<std::int64_t>(u)) {}
  Value(unsigned long u) : v_(static_cast<std::int64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
  Value(Dict d) : v_(std::make_shared<const Dict>(std::move(d))) {}
  Value(std::shared_ptr<Object> o) : v_(std::move(o)) {}
  static Value data(Data bytes) { return Value(Tag{}, std::make_shared<const Data>(std::move(bytes))); }
  static Value date(Date when) { return Value(Tag{}, when); }
  static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }
  static Value dict(std::initializer_list<std::pair<const std::string, Value>> items) { return Value(Dict(items)); }
  // A text held by a block its owner shares among several values (one
  // allocation for many texts); null reads as null.
  static Value sharedString(std::shared_ptr<const std::string> text) {
    return text ? Value(Tag{}, std::move(text)) : Value();
  }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::kNull; }
  bool isNumber() const { return type() == Type::kInt || type() == Type::kDouble || type() == Type::kBool; }

  // Typed reads: the value of that type, or the type's empty value.
  bool asBool() const;  // numbers: non-zero
  std::int64_t asInt() const;  // doubles truncated
  double asDouble() const;
  const std::string& asString() const;
  const Data& asData() const;
  Date asDate() const;
  const Array& asArray() const;
  const Dict& asDict() const;
  std::shared_ptr<Object> asObject() const;

  // Missing keys and indexes read null.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](std::size_t index) const;
  bool contains(std::string_view key) const;
  std::size_t count() const;  // elements of an array or dict, else 0

  // Deep equality; numbers compare by value across int, double and bool.
  bool operator==(const Value& other) const;
  bool isSameObject(const Value& other) const;

  // The platform's printed form (collections over several lines, strings in
  // collections quoted when needed, non-ASCII as \Uxxxx escapes there).
  std::string description() const;

  // A copy of a dict with one key set (or removed when `v` is null).
  Value with(std::string_view key, Value v) const;

 private:
  struct Tag {};
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::shared_ptr<const std::string>,
                               std::shared_ptr<const Data>, Date, std::shared_ptr<const Array>,
                               std::shared_ptr<const Dict>, std::shared_ptr<Object>>;
  template <class T>
  Value(Tag, T v) : v_(std::move(v)) {}

  Storage v_;
};

}  // namespace orv::platform
