#include "password.h"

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

// Asks on the terminal with echo off; false when there is none.
bool Prompt(const std::string& user, std::string* out) {
  if (isatty(0) == 0) return false;
  FILE* tty = fopen("/dev/tty", "r+");
  if (tty == nullptr) return false;
  termios old{};
  const bool echoOff = tcgetattr(fileno(tty), &old) == 0;
  if (echoOff) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  fprintf(tty, "Password for %s: ", user.c_str());
  fflush(tty);
  char line[512];
  const bool got = fgets(line, sizeof line, tty) != nullptr;
  if (echoOff) tcsetattr(fileno(tty), TCSAFLUSH, &old);
  fputc('\n', tty);
  fclose(tty);
  if (!got) return false;
  *out = line;
  StripLineEnd(out);
  volatile char* wipe = line;
  for (size_t i = 0; i < sizeof line; ++i) wipe[i] = 0;
  return true;
}

}  // namespace

bool FindPassword(const std::string& user, const std::string& file, std::string* password, std::string* why) {
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *why = "cannot read password file " + file + ": " + Reason(errno);
      return false;
    }
    std::getline(in, *password);
    StripLineEnd(password);
    return true;
  }
  if (const char* env = getenv(kPasswordEnv); env != nullptr) {
    *password = env;
    return true;
  }
  if (Prompt(user, password)) return true;
  *why = std::string("no password: give --password-file FILE, set ") + kPasswordEnv + ", or run on a terminal";
  return false;
}

}  // namespace orv::cli
