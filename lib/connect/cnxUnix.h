// The host-local conventions of the connection library: the sockets of the server daemon
// (linked from the shared run folder) and of each running VM process of the user (linked from
// the user's scope, Location_UserScope), descriptor passing, the "configFile" link and the
// per-configuration locks (beside the links).
#pragma once

#include "vm_basic_types.h"

#define CNXUNIX_HASH_LEN 32
#define CNXUNIX_SERVERD_NAME "ombrix-serverd"
// Most bytes of connection data sent after a passed descriptor.
#define CNXUNIX_CONNECTION_DATA_MAX 1024

// The MD5 of the configuration's canonical path as 32 lower-case hexadecimal characters into
// out (33 bytes); an empty string when the canonical path cannot be found.
void CnxUnixHashCfg(const char *cfgPath, char *out);
// The link of the configuration for mode 0 or 1 (new), or NULL.
char *CnxUnix_CfgDir(const char *cfgPath, int mode);
// dir + "/configFile" into out (at least dir's length plus 12 bytes).
void CnxUnix_ConfigFilePath(const char *dir, char *out);

// A non-blocking stream socket connecting to the socket named name of the configuration's
// directory: the descriptor, -1 (no link or connect failed) or -2 (bad arguments).
int CnxUnixConnectToSocket(const char *cfgPath, const char *name, int mode, int family);
// TRUE when the connected socket's peer runs as root or as this process's user.
Bool CnxUnix_PeerIsTrusted(int sock);
// Connects and waits up to timeoutSec for the peer's process id; the descriptor or -2. A
// peer of another user is refused (-2) before anything is read or sent.
int CnxUnix_ConnectPathEx(const char *cfgPath, const char *name, int mode, int timeoutSec);
int CnxUnix_ConnectPath(const char *cfgPath, const char *name, int timeoutSec);
// Connects in mode 0 without waiting for the peer's process id.
int CnxUnix_ConnectSocket(const char *cfgPath, const char *name);

// Passes fd over sock with the connection data; 0 or -1.
int CnxUnix_PassFD(int sock, int fd, const char *peer, Bool ssl, Bool proxy, const char *extra);
// A connected non-blocking AF_UNIX stream pair; both -1 on failure.
Bool CnxUnix_SocketPair(int *fd0, int *fd1);

// Creates or removes the "configFile" link in the configuration's socket directory.
Bool CnxUnix_SetConfigLink(const char *cfgPath, Bool create);

void *CnxUnix_LockConfig(const char *cfgPath, int timeoutSec);
Bool CnxUnix_UnlockConfig(const char *cfgPath, void *token);
