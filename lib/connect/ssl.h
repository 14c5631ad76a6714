// Interim stand-in for the SSL layer: plain sockets only. Replaced by lib/ssl.
#pragma once

#include <sys/types.h>

#include "vm_basic_types.h"

struct SSLSockStruct;
typedef struct SSLSockStruct *SSLSock;

struct SSLVerifyParam {
    char hostName[512];
    char thumbprintString[61];
    // Set together with errorText when SSL_ConnectAndVerify fails; a caller may pass NULL instead
    // of this struct.
    Bool hasError;
    Bool selfSigned;
    char errorText[512];
};

SSLSock SSL_New(int fd, Bool closeFdOnShutdown);
Bool SSL_ConnectAndVerify(SSLSock sock, SSLVerifyParam *verifyParam);
Bool SSL_Connect(SSLSock sock);
ssize_t SSL_Read(SSLSock sock, char *buf, size_t num);
ssize_t SSL_Write(SSLSock sock, const char *buf, size_t num);
// Plain sockets keep no bytes back in the process, so this is 0 and polling the descriptor
// suffices.
int SSL_Pending(SSLSock sock);
int SSL_Shutdown(SSLSock sock);
int SSL_GetFd(SSLSock sock);
