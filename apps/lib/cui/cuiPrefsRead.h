// Typed reads of preference nodes through a context. A value the node holds that the reader
// cannot use (a preferences file may hold anything) gives the default and one log line naming
// the key, never the value; a read the tree refuses (an undeclared key) stops the process.
#pragma once

#include "dudoError.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui::prefsread {

// Why a DUDO error in the preferences code is a fault of that code (DUDO_FAULT's reason).
inline constexpr char kFault[] =
    "the preference schema declares every key named here and types every value (the "
    "preferences file is converted on load), and a request's failures arrive on its signals";

utf::string Text(const dudo::Ctx &ctx, const char *key);
bool Bool(const dudo::Ctx &ctx, const char *key, bool def);
int Int(const dudo::Ctx &ctx, const char *key, int def);
unsigned int Unsigned(const dudo::Ctx &ctx, const char *key, unsigned int def);
// The index of the node's text in tags (null-terminated), def for any other text.
int Tag(const dudo::Ctx &ctx, const char *key, const char *const *tags, int def);

}  // namespace cui::prefsread
