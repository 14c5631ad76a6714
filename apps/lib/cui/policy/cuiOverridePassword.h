// The stored form of an administrator-override password: a key derived from it and the salt of
// the derivation, both as Base64 texts. New passwords get PBKDF2-HMAC-SHA-256 over the
// password, 600,000 rounds, a 16-byte random salt and a 32-byte key; the salt text then starts
// with OverrideSchemeMarker. A salt text without a marker is the older form policies made by a
// management server still carry (a key string of the password, 16 rounds of
// PBKDF2-HMAC-SHA-1, an AES-128 key), and is checked that way.
#pragma once

#include "utfString.h"

namespace cui::policy {

extern const char OverrideSchemeMarker[];

// New salt and key texts for password; false, with both left as they were, on any failure.
bool NewOverrideKey(const utf::string &password, utf::string &salt, utf::string &key);

// Whether password, or else its normalised form, derives the stored key with the stored salt.
// A salt with an unknown marker and stored values of the wrong length are refused. The
// comparison takes the same time wherever the keys differ.
bool CheckOverridePassword(const utf::string &password, const utf::string &salt,
                           const utf::string &key);

}  // namespace cui::policy
