/*
 * Turns message tokens into placed pieces, faces as images and other text character by character,
 * by moving a cursor rightwards and down a line once it has passed a limit. It starts at the
 * caller's cursor and returns the moved one, so a further call can carry on from there.
 */
#include "app/kit/message_layout.h"

namespace orv::app {
namespace {

// The code points of UTF-8 text (an invalid lead byte counts as one).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xE4 means 3 bytes. A stray continuation byte
    // counts as 1, so the loop always advances.
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is shortened to the bytes left.
    if (i + n > text.size()) n = text.size() - i;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

void breakLine(MessageCursor& c) {
  c.isLineReturn = true;
  c.upX = kMessageStartX;
  c.upY += kMessageLineStep;
}

}  // namespace

std::optional<std::string> faceImageName(const std::map<std::string, std::string>& faceMap, std::string_view code) {
  // The map runs from name to code, so this searches by value; if names share a code, the first in
  // key order wins.
  for (const auto& [name, value] : faceMap) {
    if (value == code) return name;
  }
  return std::nullopt;
}

MessagePlacement layoutMessage(const MessageLayoutInput& in) {
  MessagePlacement out;
  if (in.tokens == nullptr) return out;
  std::size_t bytes = 0;
  for (const auto& token : *in.tokens) bytes += token.size();
  // Each piece uses up at least one byte, so the byte total is enough room for all of them.
  out.pieces.reserve(bytes);
  out.cursor = in.start;
  MessageCursor& c = out.cursor;
  const double imageLimit = in.pad ? kMessageImageLimitPad : kMessageImageLimitPhone;
  const double textLimit = in.pad ? kMessageTextLimitPad : kMessageTextLimitPhone;
  const double measureWidth = imageLimit;
  for (const auto& token : *in.tokens) {
    // A code with no known name or no image falls through and is set as plain characters.
    if (token.starts_with("/s")) {
      const auto name = faceImageName(in.faceMap, token);
      if (name && in.imageExists && in.imageExists(*name)) {
        if (c.upX > imageLimit) breakLine(c);
        out.pieces.push_back({{}, *name, c.upX, c.upY, kMessageFaceSize, kMessageFaceSize});
        c.upX += kMessageFaceSize;
        c.lastPlusSize = kMessageFaceSize;
        continue;
      }
    }
    for (std::string_view ch : characters(token)) {
      const double w = in.width ? in.width(ch, measureWidth) : 0;
      // Tests where the character starts, not where it ends, so one starting exactly at the limit
      // stays on the line.
      if (c.upX > textLimit) breakLine(c);
      out.pieces.push_back({std::string(ch), {}, c.upX, c.upY, w, in.viewHeight});
      c.upX += w;
      c.lastPlusSize = w;
    }
  }
  return out;
}

}  // namespace orv::app
