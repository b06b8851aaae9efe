// When a message arrived, as the conversation list and the message page show
// it: the time alone for today, the yesterday label and the time, a weekday
// name and the time within the last week (or for a later day), else month,
// day and time.
//
// Owner: main (reads the clock, the user defaults and the main bundle).
#pragma once

#include <string>

namespace orv::app {

// The input form, as the list and the page write message dates.
inline constexpr const char* kMsgTimeFormat = "yyyy-MM-dd HH:mm";

// `text` in the input form, against the platform clock's wall time in local
// time; text not in that form comes back unchanged (logged).
std::string getDisplayTime(const std::string& text);

}  // namespace orv::app
