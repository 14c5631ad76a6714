// What the DUDO stand-ins share: their database on the default event loop, publishing it on
// a connected stream, and the record of their argument vector.
#pragma once

#include "dudolib.h"

struct PeerDb {
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    IDudoPoll *poll = NULL;
};

// A database, a context and the main-class poll of the default event loop. FALSE on failure.
bool PeerServe_OpenDb(PeerDb *peer);
// Publishes the database on fd (made non-blocking and close-on-exec); the connection's entry
// path goes to cnxPath (DUDO_PATH_BUF_SIZE bytes).
DudoRet PeerServe_Publish(PeerDb *peer, int fd, char *cnxPath);
// The whole argument vector, one argument per line, written whole under a temporary name
// first so that a reader never sees half of it.
void PeerServe_WriteArgv(const char *path, int argc, char **argv);
