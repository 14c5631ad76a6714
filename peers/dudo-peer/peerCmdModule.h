// The server role's command-query module, when the DUDO library provides one.
#pragma once

#include "dudolib.h"

// Creates the module on ctx's database, which sets "/db/info/cmdEnabled" to 1. Without a
// module in the library only the flag is set, so that clients see a configured server.
DudoRet PeerCmdModule_Enable(DudoCtxH ctx, IDudoPoll *poll);
