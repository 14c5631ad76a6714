// The command module: runs the queries that peers write as command elements under
// "/db/info/cmd/##/" with the rights of the user behind each command's connection, and
// answers in the same element.
#pragma once

#include "dudolib.h"

struct DudoCmdModule {
    DudoCtxH ctx;  // acts for the creating context's principal; its callback data is the module
};

// One module per database: DUDO_E_EXISTS when "/db/info/cmdEnabled" is already set. The
// commands are handled on the event loop of poll.
DudoRet Dudo_AllocCmdModule(DudoCtxH ctx, IDudoPoll *poll, DudoCmdModule **module);
// Stops serving commands and clears "/db/info/cmdEnabled"; NULL is ignored.
void Dudo_FreeCmdModule(DudoCmdModule *module);
