// Where a message of text and face codes goes: each piece (one character,
// or one face image) with its rectangle, and the cursor at the end. Face
// codes ("/s…") are looked up in the "FaceMap" dictionary (image name ->
// code); the first name in sorted key order whose code matches and whose
// image exists draws the face, else the code is drawn as text.
//
// Plain values: no view types. Any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::app {

struct MessagePiece {
  std::string text;   // one character; empty for a face
  std::string image;  // the face's image name; empty for a character
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MessagePiece&) const = default;
};

struct MessageCursor {
  double upX = 16;
  double upY = 8;
  double lastPlusSize = 0;
  bool isLineReturn = false;
  bool operator==(const MessageCursor&) const = default;
};

struct MessagePlacement {
  std::vector<MessagePiece> pieces;
  MessageCursor cursor;
};

struct MessageLayoutInput {
  const std::vector<std::string>* tokens = nullptr;  // null: no data, nothing placed
  std::map<std::string, std::string> faceMap;        // image name -> face code
  // Whether an image of that name exists.
  std::function<bool(const std::string&)> imageExists;
  // Width of one character in the system font of size 16, measured within
  // `maxWidth` (and a height of 36).
  std::function<double(std::string_view character, double maxWidth)> width;
  bool pad = false;
  double viewHeight = 0;  // a character's rectangle is as high as the view
  MessageCursor start;    // where the cursor stands before the first token
};

// The message's constants: start, line step, face size, limits per idiom.
inline constexpr double kMessageStartX = 16, kMessageStartY = 8, kMessageLineStep = 24, kMessageFaceSize = 20;
inline constexpr double kMessageFontSize = 16, kMessageMeasureHeight = 36;
inline constexpr double kMessageImageLimitPhone = 280, kMessageImageLimitPad = 400;
inline constexpr double kMessageTextLimitPhone = 248, kMessageTextLimitPad = 368;

MessagePlacement layoutMessage(const MessageLayoutInput& input);

// The image name of a face code: the first key of `faceMap` in sorted key
// order whose value is `code`; nullopt when none.
std::optional<std::string> faceImageName(const std::map<std::string, std::string>& faceMap, std::string_view code);

}  // namespace orv::app
