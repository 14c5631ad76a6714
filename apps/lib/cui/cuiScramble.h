// Scrambled preference strings: a text encrypted and authenticated with the user's own key,
// stored as Base64. The key lives in "koru.dat" in the user's preferences folder and is made
// on first use; it is read from the file on every call. Every failure gives an empty text.
// An empty key-file path means the default key file. Main thread only.
#pragma once

#include "utfString.h"

struct CryptoKey;

namespace cui {

utf::string ScrambleString(const utf::string &text, const utf::string &keyFilePath);
utf::string UnscrambleString(const utf::string &stored, const utf::string &keyFilePath);
// The key of the key file, made and saved when no key file exists; free it with
// CryptoKey_Free. Null when no key can be had: a key file that cannot be read is kept as it is
// (with a warning), since it may hold the key of values stored earlier.
CryptoKey *GetScrambleKey(const utf::string &keyFilePath);

}  // namespace cui
