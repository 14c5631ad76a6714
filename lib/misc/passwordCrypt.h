// Unix password hashes for answer files of guest installations.
//
// Both return a static buffer that the next call overwrites; not for concurrent use.
#pragma once

#include "vm_basic_types.h"

// The "$1$" hash; the salt may carry the "$1$" prefix and is cut at "$" or 8 characters.
const char *Crypt_MD5(const char *password, const char *salt);
// The traditional 13-character DES hash of the password's first 8 characters. The salt is
// its first two characters (a missing second one repeats the first), from
// "./0-9A-Za-z"; NULL for any other salt.
const char *Crypt_Des(const char *password, const char *salt);
