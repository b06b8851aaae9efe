// Replacing texts inside a text, and the five XML entities turned back into
// their characters (names of the workspace's app lists, profile texts).
#pragma once

// A new text with every occurrence of `pattern` replaced (the caller frees
// it), or null for a null argument, an empty pattern or no memory. When the
// replacement is not longer than the pattern and the result is not empty,
// the result is also copied over `text`, which then holds it.
char* MDM_ReplaceSymbol(char* text, const char* pattern, const char* replacement);
// In place, in this order: "&amp;", "&lt;", "&gt;", "&quot;", "&apos;". The
// ampersand goes first, so "&amp;lt;" ends as "<".
void MDM_RevertSpecialSymbol(char* text);
