// Small helpers of the workspace core that the document lists rely on: the
// documents home path, line stripping of list files, and tree removal in the
// encrypted store. They live here, below the workspace core, so that the
// storage layer reaches nothing above it.
#pragma once

#include <cstddef>

inline constexpr size_t MAVLEN_HOME_PATH_LEN = 1024;
inline constexpr size_t MAVLEN_STRIP_BUFFER_LEN = 2048;

// The application's documents directory, filled once at process start before
// any document function runs; every stored document path is relative to it.
extern char g_homePath[MAVLEN_HOME_PATH_LEN];

// In place: cuts the text at its first CR and at its first LF, then removes
// leading and trailing spaces and tabs. The text must be terminated within
// MAVLEN_STRIP_BUFFER_LEN bytes; a longer text is treated as cut there.
void Mavlen_Strip_String(char* text);

// Removes a file or a whole folder tree from the encrypted store: 1 when
// removed, 0 otherwise.
int MAVLEN_RemoveEx(const char* path);
