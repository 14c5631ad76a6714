// The conversions of preference node texts. The texts come from the user's preferences file,
// so each conversion takes the whole text or refuses it; nothing wraps, nothing is guessed.
#pragma once

#include "utfString.h"

namespace cui::prefsvalue {

// Decimal, an optional sign, within 32 bits.
bool ParseInt(const utf::string &text, int &out);
// Decimal digits, within 32 bits; no sign.
bool ParseUnsigned(const utf::string &text, unsigned int &out);
bool ParseUInt64(const utf::string &text, unsigned long &out);
// An integer, true when not 0.
bool ParseBool(const utf::string &text, bool &out);
// The index of text in tags (null-terminated), -1 when absent.
int FindTag(const utf::string &text, const char *const *tags);
// Three numbers "%i,%i,%i"; false unless all three are read.
bool ParseLaunchMenuHotkey(const utf::string &text, int &keyCode, int &mask, int &flag);

}  // namespace cui::prefsvalue
