// The connection key carried by command elements that arrived from a peer: a command path's
// first "##" element is named "##<connection key>_<peer counter>".
#pragma once

#include "dudolib.h"

struct MemPool;

// Who issued a command: the principal authenticated on the connection it came through and
// the user named in the command's own "user" node. Both are copies owned by the caller.
struct DudoAuthInfo {
    char *user;
    char *cmdUser;
};

// Fills info for the command at path, the copies in heap (or the C heap when NULL): 0,
// DUDO_S_NO_SCHEMA (2) when the command did not come through a connection of the database
// (user NULL), DUDO_E_INVALID_ARG without "/##" element, or the error of reading the
// command's "user" node.
DudoRet Dudo_GetCmdAuthInfo(DudoCtxH ctx, MemPool *heap, const char *path, DudoAuthInfo *info);
// Makes info->user the principal of the command's connection and of the context it works
// through; the context's policy decisions are forgotten. DUDO_E_NO_SCHEMA (-2) without
// connection; a NULL user leaves both without principal.
DudoRet Dudo_SetCmdAuthInfo(DudoCtxH ctx, const char *path, const DudoAuthInfo *info);
// Removes every connection of the database; 0 or the first failure.
DudoRet Dudo_RemoveAllConnections(DudoDbH db);

// Copies the connection key into buf (DUDO_PATH_BUF_SIZE bytes): 0, 1 when the element has
// no key (buf empty), DUDO_E_INVALID_ARG when the path has no "/##" element.
DudoRet DudoCmdCnxId(const char *path, char *buf);
// 0 when the first "##" element has a connection key, 1 when not, DUDO_E_INVALID_ARG when
// the path has no "/##" element.
DudoRet DudoCmdIsCnxElement(const char *path);
