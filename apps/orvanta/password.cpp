/*
 * Finds the password by trying three sources in a fixed order: the first line of a named file, the
 * environment variable, then a prompt on the terminal. A named file is final, so when it cannot be
 * used the other two are not tried. The prompt reports three outcomes, which lets the caller tell
 * a run without a terminal from input that ended.
 */
#include "password.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "explain.h"

namespace orv::cli {
namespace {

void StripLineEnd(std::string* s) {
  while (!s->empty() && (s->back() == '\n' || s->back() == '\r')) s->pop_back();
}

enum class Prompted { kNoTerminal, kEndOfInput, kTyped };

// Asks on the terminal with echo off.
Prompted Prompt(const std::string& user, std::string* out) {
  // Standard input decides whether to ask at all: with piped input there is no prompt, even if
  // /dev/tty could be opened.
  if (isatty(0) == 0) return Prompted::kNoTerminal;
  FILE* tty = fopen("/dev/tty", "r+");
  if (tty == nullptr) return Prompted::kNoTerminal;
  termios old{};
  const bool echoOff = tcgetattr(fileno(tty), &old) == 0;
  if (echoOff) {
    // The old settings are kept whole so that they can be put back after the read. TCSAFLUSH also
    // drops whatever was typed before the prompt.
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  fprintf(tty, "Password for %s: ", user.c_str());
  // A stream open for both needs a flush between writing and reading.
  fflush(tty);
  char line[512];
  const bool got = fgets(line, sizeof line, tty) != nullptr;
  if (echoOff) tcsetattr(fileno(tty), TCSAFLUSH, &old);
  fputc('\n', tty);
  fclose(tty);
  if (!got) return Prompted::kEndOfInput;
  *out = line;
  StripLineEnd(out);
  // Writes through a volatile pointer may not be optimised away, though the buffer is not read
  // again.
  volatile char* wipe = line;
  for (size_t i = 0; i < sizeof line; ++i) wipe[i] = 0;
  return Prompted::kTyped;
}

}  // namespace

bool FindPassword(const std::string& user, const std::string& file, std::string* password, std::string* why) {
  if (!file.empty()) {
    // A folder opens like a file and reads as nothing: say what it is.
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      *why = "cannot read password file " + file + ": " + Reason(EISDIR);
      return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *why = "cannot read password file " + file + ": " + Reason(errno);
      return false;
    }
    std::getline(in, *password);
    if (in.bad()) {
      *why = "cannot read password file " + file + ": " + Reason(errno);
      return false;
    }
    StripLineEnd(password);
    // An empty password is never what the user meant to send.
    if (password->empty()) {
      *why = "password file " + file + " holds no password (its first line is empty)";
      return false;
    }
    return true;
  }
  if (const char* env = getenv(kPasswordEnv); env != nullptr) {
    *password = env;
    return true;
  }
  switch (Prompt(user, password)) {
    case Prompted::kTyped: return true;
    case Prompted::kEndOfInput:
      *why = "no password: the input ended at the prompt";
      return false;
    case Prompted::kNoTerminal: break;
  }
  *why = std::string("no password: give --password-file FILE (a piped one: --password-file /dev/stdin), set ") +
         kPasswordEnv + ", or run on a terminal";
  return false;
}

}  // namespace orv::cli
