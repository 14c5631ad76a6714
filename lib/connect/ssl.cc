/*
 * Passes reads and writes straight to the descriptor without encryption, while both handshake
 * calls fail, so a caller that insists on SSL stops there. A socket object lives from SSL_New
 * until SSL_Shutdown frees it.
 */
#include "ssl.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "str.h"
#include "utilMem.h"

struct SSLSockStruct {
    int fd;
    Bool closeFdOnShutdown;
};

SSLSock SSL_New(int fd, Bool closeFdOnShutdown)
{
    SSLSock sock = (SSLSock)Util_SafeCalloc(1, sizeof *sock);
    sock->fd = fd;
    sock->closeFdOnShutdown = closeFdOnShutdown;
    return sock;
}

Bool SSL_ConnectAndVerify(SSLSock, SSLVerifyParam *verifyParam)
{
    if (verifyParam != NULL) {
        verifyParam->hasError = TRUE;
        Str_Strcpy(verifyParam->errorText, "SSL is not available", sizeof verifyParam->errorText);
    }
    return FALSE;
}

Bool SSL_Connect(SSLSock)
{
    return FALSE;
}

ssize_t SSL_Read(SSLSock sock, char *buf, size_t num)
{
    return read(sock->fd, buf, num);
}

ssize_t SSL_Write(SSLSock sock, const char *buf, size_t num)
{
    return write(sock->fd, buf, num);
}

int SSL_Pending(SSLSock)
{
    return 0;
}

// Ends the object's life, so sock must not be used afterwards. The descriptor stays open unless
// SSL_New was told otherwise.
int SSL_Shutdown(SSLSock sock)
{
    if (sock->closeFdOnShutdown) {
        close(sock->fd);
    }
    free(sock);
    return 0;
}

int SSL_GetFd(SSLSock sock)
{
    return sock->fd;
}
