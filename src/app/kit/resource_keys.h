// The resource names a screen component reads by a name it picks at run
// time (an image per kind, a model's message, a colour group handed to a
// helper), which no reader of the sources can see at the call. The names
// written at the call itself are found by the shipped-resource test's scan
// of src/app/; together they must all exist in resources/app/.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orv::app {

struct ResourceKeys {
  std::vector<std::string> images;  // bundle image names (Image::named, pathForResource with "png")
  std::vector<std::string> texts;   // keys of en.lproj/Localizable.strings
  // Entries of colors.config: {group, entry}, or {"", entry} at the top.
  std::vector<std::pair<std::string, std::string>> colors;
};

// The kit's.
const ResourceKeys& kitResourceKeys();

}  // namespace orv::app
