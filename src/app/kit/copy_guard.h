// The copy guard of the data-isolation policy: once installed, every text
// field and text view of the application (the platform's alert fields and
// the SDK's included) refuses "_addShortcut:" and "_define:", so their text
// cannot leave through those panels; every other edit action keeps the
// platform's answer.
//
// Owner: main (installed during start-up).
#pragma once

#include <string>

namespace orv::app {

struct TextFieldValidCopy {
  // Installs the guard on every text field; at most once per runtime.
  static void validCopy();
};

struct TextViewValidCopy {
  // Installs the guard on every text view; at most once per runtime.
  static void validCopy();
};

}  // namespace orv::app
