// Shared set-up of the message database tests: the file store started (its
// steady key is the database key), a fresh home per test, the signed-in user,
// and the independent view of a database file: a decrypted copy read by the
// sqlite3 shell.
#pragma once

#include <string>

namespace dbmtest {

// A fresh home folder with the store started; the keyed open uses the
// store's steady key.
std::string FreshHome(const std::string& name);
// Sets the login context's user name.
void SetUser(const std::string& user);
// "<home>/Orvanta/Platform/<user>_dat" and its "msgdata.dat".
std::string UserDir(const std::string& home, const std::string& user);
std::string DbFile(const std::string& home, const std::string& user);

// Decrypts a copy of the database (and of its "-wal" when present) with the
// page converter and runs `sql` on it with the sqlite3 shell.
std::string ShellOnCopy(const std::string& path, const std::string& sql);
// Builds a plain database with the shell and encrypts it page-wise with the
// steady key into `path`; false when a tool failed.
bool MakeEncryptedFixture(const std::string& path, const std::string& sql);

// With the database open: checkpoints its log into the file, closes it and
// overwrites the start of the page holding the version table's index, so the
// next open finds the file malformed. False when a step failed.
bool DamageOpenDatabase(const std::string& path);

}  // namespace dbmtest
