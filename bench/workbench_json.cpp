// The workspace core's JSON layer against the same calls straight on json-c:
// a 100-element message list (the message-centre reply's shape) built and
// serialised. The layer's cost is its argument checks and code dispatch.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "workbench/public/public.h"

namespace {

// Two benchmarks build the same reply from one shared message vector, one through the JSON_API
// calls and one through json-c directly. Each iteration creates a whole tree, turns it into text,
// measures the text and releases the tree, so the release is part of the timed work. The length of
// the last text goes into the "bytes" counter of both, which shows whether the two outputs are of
// equal size.
constexpr int kMessages = 100;
// Without NOSLASHESCAPE json-c writes each slash as \/, and the five slashes in a message's url
// would add 500 bytes to the 100-message text.
constexpr int kFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

struct Message {
  int32_t id;
  int64_t time;
  int32_t read;
  int32_t appId;
  std::string title;
  std::string content;
  std::string url;
};

// Built on the first call and kept until exit; both benchmarks fetch it before their loops, so
// building it is never timed.
const std::vector<Message>& Messages() {
  static const std::vector<Message> messages = [] {
    std::vector<Message> m;
    for (int i = 0; i < kMessages; ++i) {
      // For i = 8 this gives time 1490616008000, read 0 and appId 3001.
      m.push_back({i, 1490616000000 + i * 1000, i % 2, 3000 + i % 7, "Notice " + std::to_string(i),
                   "The gateway policy changed; message body number " + std::to_string(i),
                   "https://gw.example.test/mdm/msg/" + std::to_string(i)});
    }
    return m;
  }();
  return messages;
}

void OursMessageList(benchmark::State& state) {
  const auto& messages = Messages();
  size_t bytes = 0;
  for (auto _ : state) {
    json_object* reply = JSON_API_CreateObject();
    json_object* list = JSON_API_CreateArray();
    for (const Message& m : messages) {
      json_object* item = JSON_API_CreateObject();
      // Scalars go in by address with a type code, so the code must fit the field's width: id is
      // 32 bits, time 64.
      JSON_API_ObjectAdd(item, "msgId", JSON_TYPE_INT, &m.id);
      JSON_API_ObjectAdd(item, "time", JSON_TYPE_INT64, &m.time);
      JSON_API_ObjectAdd(item, "read", JSON_TYPE_BOOLEAN, &m.read);
      JSON_API_ObjectAdd(item, "appId", JSON_TYPE_INT_STRING, &m.appId);
      JSON_API_ObjectAddString(item, "title", m.title.c_str());
      JSON_API_ObjectAddString(item, "content", m.content.c_str());
      JSON_API_ObjectAddString(item, "url", m.url.c_str());
      JSON_API_ArrayAdd(list, JSON_TYPE_OBJECT, item);
    }
    const int32_t count = kMessages;
    JSON_API_ObjectAdd(reply, "count", JSON_TYPE_INT, &count);
    JSON_API_ObjectAdd(reply, "msgList", JSON_TYPE_ARRAY, list);
    const char* text = JSON_API_ObjectToJsonString(reply);
    bytes = std::char_traits<char>::length(text);
    benchmark::DoNotOptimize(text);
    JSON_API_DestroyObject(reply);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void RefMessageList(benchmark::State& state) {
  const auto& messages = Messages();
  size_t bytes = 0;
  for (auto _ : state) {
    json_object* reply = json_object_new_object();
    json_object* list = json_object_new_array();
    for (const Message& m : messages) {
      json_object* item = json_object_new_object();
      json_object_object_add(item, "msgId", json_object_new_int(m.id));
      json_object_object_add(item, "time", json_object_new_int64(m.time));
      json_object_object_add(item, "read", json_object_new_boolean(m.read != 0));
      // The longest 32-bit value, -2147483648, needs 12 bytes with its terminator.
      char appId[20];
      snprintf(appId, sizeof appId, "%d", m.appId);
      json_object_object_add(item, "appId", json_object_new_string(appId));
      json_object_object_add(item, "title", json_object_new_string(m.title.c_str()));
      json_object_object_add(item, "content", json_object_new_string(m.content.c_str()));
      json_object_object_add(item, "url", json_object_new_string(m.url.c_str()));
      json_object_array_add(list, item);
    }
    json_object_object_add(reply, "count", json_object_new_int(kMessages));
    // The add calls hand item and list over to their parents, so the single put on reply releases
    // the whole tree, along with the text it holds.
    json_object_object_add(reply, "msgList", list);
    const char* text = json_object_to_json_string_ext(reply, kFlags);
    bytes = std::char_traits<char>::length(text);
    benchmark::DoNotOptimize(text);
    json_object_put(reply);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(OursMessageList)->Name("ours/json_message_list_100");
BENCHMARK(RefMessageList)->Name("ref/json_message_list_100");

}  // namespace

BENCHMARK_MAIN();
