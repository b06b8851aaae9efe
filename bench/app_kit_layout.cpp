// The message view's placement: a 2,000-character message with 200 face
// codes placed piece by piece, beside measuring the same characters alone
// with the same measurer. The ratio is the placement model's own cost (face
// lookup, line breaks, the piece list).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "app/kit/message_layout.h"
#include "platform/ui/text_measurer.h"

namespace {

using orv::platform::ui::FixedTextMeasurer;
using orv::platform::ui::Font;
using orv::platform::ui::LineBreakMode;
using orv::platform::ui::Size;

struct Message {
  std::vector<std::string> tokens;
  std::map<std::string, std::string> faces;
};

Message Make() {
  Message m;
  for (int i = 0; i < 40; ++i) m.faces["face_" + std::to_string(i)] = "/s" + std::to_string(i);
  for (int i = 0; i < 200; ++i) {
    m.tokens.push_back("word " + std::to_string(100000 + i).substr(1));  // 10 characters
    m.tokens.push_back("/s" + std::to_string(i % 40));
  }
  return m;
}

double Measure(const FixedTextMeasurer& measurer, std::string_view ch, double maxWidth) {
  static const Font font = Font::systemFont(16);
  return measurer.size(ch, font, Size{maxWidth, 36}, LineBreakMode::kWordWrap).width;
}

void OursPlacement(benchmark::State& state) {
  const Message m = Make();
  FixedTextMeasurer measurer;
  orv::app::MessageLayoutInput in;
  in.tokens = &m.tokens;
  in.faceMap = m.faces;
  in.imageExists = [](const std::string&) { return true; };
  in.width = [&](std::string_view ch, double maxWidth) { return Measure(measurer, ch, maxWidth); };
  in.viewHeight = 400;
  for (auto _ : state) {
    auto placed = orv::app::layoutMessage(in);
    benchmark::DoNotOptimize(placed.pieces.data());
  }
}

void RefMeasureOnly(benchmark::State& state) {
  const Message m = Make();
  FixedTextMeasurer measurer;
  for (auto _ : state) {
    double total = 0;
    for (const auto& token : m.tokens) {
      if (token.starts_with("/s")) continue;
      for (std::size_t i = 0; i < token.size(); ++i) total += Measure(measurer, std::string_view(token).substr(i, 1), 280);
    }
    benchmark::DoNotOptimize(total);
  }
}

}  // namespace

BENCHMARK(OursPlacement)->Name("ours/kit_message_2000_chars_200_faces");
BENCHMARK(RefMeasureOnly)->Name("ref/kit_message_2000_chars_200_faces");

BENCHMARK_MAIN();
