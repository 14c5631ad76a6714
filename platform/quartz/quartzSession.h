// The current login session as the window server tells it, read from the system's login
// manager (org.freedesktop.login1) over the system bus, and the buses' addresses.
#pragma once

#include <string>

#include "cfCollections.h"

// The session dictionary's key: a CFBoolean, whether this process's session is the one in
// front on its seat (the others are switched away from).
#define kCGSSessionOnConsoleKey CFSTR("kCGSSessionOnConsoleKey")

// A new dictionary (the caller releases it) holding kCGSSessionOnConsoleKey; NULL when no
// login manager answers for this process's session. Blocks for at most a second.
CFDictionaryRef CGSessionCopyCurrentDictionary(void);
// The session dictionary of the login manager's answer ("(v)") to the session's "Active"
// property, or NULL when its value is no boolean.
typedef struct _GVariant GVariant;
CFDictionaryRef Quartz_SessionDictionaryFromActive(GVariant *reply);

// The system's or the user's session bus address: the environment's, else the standard socket
// when it exists; empty, with the reason, when there is none. A session bus is never
// launched for us.
std::string Quartz_BusAddress(bool system, std::string *reason);
