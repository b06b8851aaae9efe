// JSON functions over json-c: the value-type codes turned into JSON values,
// typed member reads, and compact serialisation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "workbench/public/core_log.h"
#include "workbench/public/public.h"

// Converts between C values tagged with a type code and json-c trees. Both add functions go
// through ValueToAdd, which checks the arguments and lets MakeValue build the node, so objects and
// arrays refuse and log in the same way. Reads run the other way through FillSlot, which writes
// the caller's slot according to the JSON kind; the copy and dup helpers read through
// JSON_API_ObjectGetValue_Ex and inherit its checks. Nothing is kept between calls: all state
// lives in the trees, so correct use comes down to who holds each reference.
#define TOOL_LOG(level, format, ...) ORV_CORE_FLOG("TOOL", (level), format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Plain and with "/" left alone: the screens and the gateway read it as is.
constexpr int kSerialiseFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

// A number printed into the 20-byte buffer; a text that does not fit is empty.
template <typename... Args>
json_object* NumberText(const char* format, Args... args) {
  // The buffer takes 19 characters and the terminator. "%f" adds a point and six decimals, so 12
  // digits before the point fit (12 + 7 = 19), while a 13th digit or a minus sign in front of 12
  // makes n 20 and the text empty.
  char buffer[20];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) buffer[0] = '\0';
  return json_object_new_string(buffer);
}

// Copies the bytes instead of dereferencing a cast pointer, so the caller's number needs no
// particular alignment. It reads sizeof(T) bytes, so the type code must match the real width of
// the variable.
template <typename T>
T Read(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// The JSON value for a code; nullopt for a code that does not exist (or is
// not supported as an element). A json-c allocation failure gives null inside.
std::optional<json_object*> MakeValue(uint32_t type, const void* value, bool element) {
  switch (type) {
    case JSON_TYPE_NULL:
      return nullptr;
    case JSON_TYPE_BOOLEAN:
      // Reads four bytes, so the caller must pass an int32_t and not a bool; any nonzero value
      // becomes true.
      return json_object_new_boolean(Read<int32_t>(value) != 0);
    case JSON_TYPE_DOUBLE:
      return json_object_new_double(Read<double>(value));
    case JSON_TYPE_INT:
      return json_object_new_int(Read<int32_t>(value));
    case JSON_TYPE_OBJECT:
    case JSON_TYPE_ARRAY:
      // The node is passed through as it is: no copy is made and no reference is taken, so the
      // container takes over the caller's reference when the add succeeds.
      return static_cast<json_object*>(const_cast<void*>(value));
    case JSON_TYPE_STRING:
      return json_object_new_string(static_cast<const char*>(value));
    case JSON_TYPE_INT_STRING:
      return NumberText("%d", Read<int32_t>(value));
    case JSON_TYPE_INT64:
      return json_object_new_int64(Read<int64_t>(value));
    default:
      break;
  }
  // Array elements stop here: the codes below work for object members only, and for an element
  // they count as unknown.
  if (element) return std::nullopt;
  switch (type) {
    case JSON_TYPE_UINT_STRING:
      return NumberText("%u", Read<uint32_t>(value));
    case JSON_TYPE_INT32:
      return json_object_new_int(Read<int32_t>(value));
    case JSON_TYPE_CHAR_STRING:
      // Read at its own width first, then widened: the byte 0xFF gives "-1" here and "255" under
      // the unsigned code below.
      return NumberText("%d", static_cast<int>(Read<int8_t>(value)));
    case JSON_TYPE_UCHAR_STRING:
      return NumberText("%u", static_cast<unsigned>(Read<uint8_t>(value)));
    case JSON_TYPE_ULONG_STRING:
      return NumberText("%lu", Read<unsigned long>(value));
    case JSON_TYPE_FLOAT_STRING:
      return NumberText("%f", static_cast<double>(Read<float>(value)));
    case JSON_TYPE_SHORT_STRING:
      return NumberText("%d", static_cast<int>(Read<int16_t>(value)));
    case JSON_TYPE_USHORT_STRING:
      // Widening to int keeps the whole unsigned range, so 60000 prints as "60000" and never as a
      // negative number.
      return NumberText("%d", static_cast<int>(Read<uint16_t>(value)));
    default:
      return std::nullopt;
  }
}

// The value an add sets, or nullopt when the add is refused (logged under the
// caller's name): no container or key, no value for a code that needs one, or
// a code the form does not know.
std::optional<json_object*> ValueToAdd(const char* caller, bool target, uint32_t type, const void* value,
                                       bool element) {
  const char* refusal = nullptr;
  // Two kinds of empty must be kept apart: no optional value means refused, while an optional
  // holding a null pointer is a valid JSON null. The test on MakeValue's result below looks at the
  // optional, not at the pointer inside.
  std::optional<json_object*> made;
  if (!target) {
    refusal = "[%lu,%d] [%s] => input parameter error!";
  } else if (type != JSON_TYPE_NULL && value == nullptr) {
    refusal = "[%lu,%d] [%s] => pvValue is NULL!";
  } else if (!(made = MakeValue(type, value, element))) {
    refusal = "[%lu,%d] [%s] => Unknow JsonType!";
  }
  if (refusal != nullptr) {
    // Calls the log service directly because the macro would fill in this helper's name through
    // __func__ instead of the caller's.
    Orvanta_API_Service_WriteLog("TOOL", ORVANTA_LOG_ERR, refusal, orv::log::ThreadId(), __LINE__, caller);
  }
  return made;
}

// Writes a value of kind `kind` into the caller's slot.
void FillSlot(json_object* value, uint32_t kind, void* out) {
  switch (kind) {
    case JSON_TYPE_BOOLEAN: {
      const int32_t v = json_object_get_boolean(value) ? 1 : 0;
      std::memcpy(out, &v, sizeof v);
      break;
    }
    case JSON_TYPE_DOUBLE: {
      const double v = json_object_get_double(value);
      std::memcpy(out, &v, sizeof v);
      break;
    }
    case JSON_TYPE_INT: {
      // json-c clamps an integer outside the 32-bit range, so a stored 3000000000 arrives as
      // 2147483647.
      const int32_t v = json_object_get_int(value);
      std::memcpy(out, &v, sizeof v);
      break;
    }
    case JSON_TYPE_OBJECT:
    case JSON_TYPE_ARRAY:
      *static_cast<json_object**>(out) = value;
      break;
    case JSON_TYPE_STRING:
      *static_cast<const char**>(out) = json_object_get_string(value);
      break;
    default:
      break;  // null: nothing to write
  }
}

// The string member of key, or null (logged as a typed read would log it).
const char* StringMember(json_object* object, const char* key) {
  // Must start as null, because a failed read leaves the slot untouched and null is how the
  // callers recognise that.
  const char* text = nullptr;
  JSON_API_ObjectGetValue_Ex(object, JSON_TYPE_STRING, key, &text);
  return text;
}

}  // namespace

json_object* JSON_API_CreateObject(void) { return json_object_new_object(); }

json_object* JSON_API_CreateArray(void) { return json_object_new_array(); }

uint32_t JSON_API_DestroyObject(json_object* object) {
  // Drops one reference; the tree is freed only when that was the last one, so a node also held
  // elsewhere lives on.
  if (object != nullptr) json_object_put(object);
  return 0;
}

uint32_t JSON_API_DestroyArray(json_object* array) { return JSON_API_DestroyObject(array); }

uint32_t JSON_API_ObjectGetType(json_object* value) {
  return value == nullptr ? JSON_TYPE_NULL : static_cast<uint32_t>(json_object_get_type(value));
}

uint32_t JSON_API_ObjectAdd(json_object* object, const char* key, uint32_t type, const void* value) {
  const auto made = ValueToAdd(__func__, object != nullptr && key != nullptr, type, value, false);
  // Tests the optional, so a JSON null is still added as a member with a null value.
  if (made) json_object_object_add(object, key, *made);
  return 0;
}

uint32_t JSON_API_ObjectAddString(json_object* object, const char* key, const char* text) {
  if (object == nullptr || key == nullptr || text == nullptr) {
    // The key goes into a "%s", so a null key is replaced by a printable text. The return value
    // stays 0, as in JSON_API_ObjectAdd.
    TOOL_LOG(ORVANTA_LOG_ERR, "[%lu,%d] [%s] => input parameter error. key[%s].", key != nullptr ? key : "(NULL)");
    return 0;
  }
  return JSON_API_ObjectAdd(object, key, JSON_TYPE_STRING, text);
}

void JSON_API_ObjectGetValue_Ex(json_object* object, uint32_t type, const char* key, void* out) {
  if (object == nullptr || key == nullptr || out == nullptr) {
    TOOL_LOG(ORVANTA_LOG_ERR, "[%lu,%d] [%s] => input parameter error!");
    return;
  }
  json_object* member = nullptr;
  // A member holding JSON null is a null pointer in json-c, so it is treated like a missing key.
  // Both are logged at debug level only, since optional members are a normal case.
  if (!json_object_object_get_ex(object, key, &member) || member == nullptr) {
    TOOL_LOG(ORVANTA_LOG_DEBUG, "[%lu,%d] [%s] => The key <%s> has no value!", key);
    return;
  }
  // The kinds must match exactly, with no conversion: a member 5 read as JSON_TYPE_DOUBLE is
  // refused. Codes above 6 never match, since json-c reports only 0 to 6.
  if (static_cast<uint32_t>(json_object_get_type(member)) != type) {
    TOOL_LOG(ORVANTA_LOG_ERR, "[%lu,%d] [%s] => This type of json of <%s> is invalid!", key);
    return;
  }
  FillSlot(member, type, out);
}

void JSON_API_ObjectCopykeyStringValue(json_object* object, const char* key, char* buffer, uint32_t length) {
  if (object == nullptr || key == nullptr || buffer == nullptr || length == 0) {
    TOOL_LOG(ORVANTA_LOG_ERR, "[%lu,%d] [%s] => input parameter error!");
    return;
  }
  const char* text = StringMember(object, key);
  // On a missing or non-string member the buffer keeps its old content, so a caller that needs a
  // default sets it beforehand.
  if (text == nullptr) return;
  // strncpy's contract exactly: zero-fill, no terminator when it is full.
  std::strncpy(buffer, text, length);
}

void JSON_API_ObjectDupkeyStringValue(json_object* object, const char* key, char** out) {
  if (out == nullptr) {
    TOOL_LOG(ORVANTA_LOG_ERR, "[%lu,%d] [%s] => input parameter error!");
    return;
  }
  *out = nullptr;
  // The slot is cleared before this read, so every failure from here on leaves null. A null object
  // or key is caught and logged inside the read.
  const char* text = StringMember(object, key);
  if (text == nullptr) return;
  *out = strdup(text);
  if (*out == nullptr) TOOL_LOG(ORVANTA_LOG_ERR, "[%lu,%d] [%s] => Strdup error!");
}

uint32_t JSON_API_ArrayAdd(json_object* array, uint32_t type, const void* value) {
  const auto made = ValueToAdd(__func__, array != nullptr, type, value, true);
  if (!made) return 1;
  // On success the array owns the node. On failure an object or array handed in still belongs to
  // the caller, so only nodes built by MakeValue are released.
  if (json_object_array_add(array, *made) != 0) {
    // The array did not take it: what was made here is released here.
    if (type != JSON_TYPE_OBJECT && type != JSON_TYPE_ARRAY) json_object_put(*made);
    return 1;
  }
  return 0;
}

uint32_t JSON_API_ArrayGetCount(json_object* array) {
  // Another JSON kind counts as empty, because json_object_array_length is meant for arrays only.
  // The index check and the loop below rely on this.
  if (array == nullptr || !json_object_is_type(array, json_type_array)) return 0;
  return static_cast<uint32_t>(json_object_array_length(array));
}

void JSON_API_ArrayGetValueByIndex(json_object* array, uint32_t index, void* out) {
  if (array == nullptr || out == nullptr || index >= JSON_API_ArrayGetCount(array)) {
    TOOL_LOG(ORVANTA_LOG_ERR, "[%lu,%d] [%s] => input parameter error!");
    return;
  }
  json_object* element = json_object_array_get_idx(array, index);
  // The element's own kind decides how many bytes are written, so the slot must suit what the
  // array really holds. A null element writes nothing.
  FillSlot(element, JSON_API_ObjectGetType(element), out);
}

void JSON_API_DoForEachInArray(json_object* array, JSON_ARRAY_ELEMENT_FN function, void* user) {
  if (function == nullptr) return;
  // The count is taken once, so elements appended by the callback are not visited in this walk.
  const uint32_t count = JSON_API_ArrayGetCount(array);
  for (uint32_t i = 0; i < count; ++i) {
    json_object* element = json_object_array_get_idx(array, i);
    // Null elements are skipped and no index is passed, so the callback cannot tell an element's
    // position by counting its calls.
    if (element != nullptr) function(element, user);
  }
}

const char* JSON_API_ObjectToJsonString(json_object* value) {
  if (value == nullptr) return nullptr;
  return json_object_to_json_string_ext(value, kSerialiseFlags);
}

char* JSON_API_ObjectToDupedString(json_object* value) {
  const char* text = JSON_API_ObjectToJsonString(value);
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) TOOL_LOG(ORVANTA_LOG_ERR, "[%lu,%d] [%s] => Strdup error!");
  // The copy no longer depends on the tree; the caller releases it with free.
  return copy;
}

json_object* JSON_API_JsonStringToObject(const char* text, int32_t* error) {
  if (text == nullptr) {
    TOOL_LOG(ORVANTA_LOG_ERR, "[%lu,%d] [%s] => input parameter error!");
    if (error != nullptr) *error = json_tokener_error_parse_eof;
    return nullptr;
  }
  enum json_tokener_error parseError = json_tokener_success;
  json_object* value = json_tokener_parse_verbose(text, &parseError);
  // Written on success too. The text "null" parses to a null pointer with json_tokener_success, so
  // only this code tells it from a failed parse.
  if (error != nullptr) *error = static_cast<int32_t>(parseError);
  return value;
}
