#include "cuiVNCConnection.h"

#include <stdlib.h>
#include <unistd.h>

#include "cnx.h"
#include "log.h"
#include "pollRegistry.h"
#include "ssl.h"

namespace cui {

namespace {

void OnSocketError(int, AsyncSocket *, void *clientData)
{
    static_cast<VNCConnection *>(clientData)->asockErrorSignal.emit();
}

void FreeSent(void *buf, int, AsyncSocket *, void *)
{
    free(buf);
}

// The connected descriptor of the VM's console service, or -1; *useSSL tells whether the
// daemon asks for a TLS session on it.
int ConnectToConsoleService(const utf::string &cfgPath, bool *useSSL)
{
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, cfgPath.c_str(), "mks");
    CnxConnection *conn = params != NULL ? Cnx_NewConnection() : NULL;
    int fd = -1;
    if (conn == NULL) {
        Warning("%s: CnxUtil_NewAuthParams failed unexpectedly\n", "CreateConnection");
    } else if (!Cnx_Connect(params, conn)) {
        Warning("%s: Cnx_Connect failed unexpectedly\n", "CreateConnection");
    } else {
        *useSSL = conn->useSSL;
        fd = Cnx_GetConnectionFd(conn, TRUE);
    }
    if (conn != NULL) {
        Cnx_FreeConnection(conn);
    }
    if (params != NULL) {
        CnxUtil_FreeAuthParams(params);
    }
    return fd;
}

}  // namespace

VNCConnection::~VNCConnection()
{
    CloseConnection(*this);
}

bool IsConnectionOpen(const VNCConnection &cnx)
{
    return cnx.mAsock != nullptr;
}

bool CreateConnection(VNCConnection &cnx, const utf::string &cfgPath,
                      const sigc::slot<void> &errorSlot)
{
    if (IsConnectionOpen(cnx)) {
        return true;
    }
    bool useSSL = false;
    int fd = ConnectToConsoleService(cfgPath, &useSSL);
    if (fd < 0) {
        return false;
    }
    // The socket's close shuts the SSL socket down, which must close the descriptor too.
    SSLSock ssl = SSL_New(fd, TRUE);
    if (ssl == NULL) {
        Warning("%s: SSL_New failed unexpectedly\n", "CreateConnection");
        close(fd);
        return false;
    }
    // The daemon's connection wants TLS: this end is its client.
    if (useSSL && !SSL_Connect(ssl)) {
        Warning("%s: SSL_Accept failed unexpectedly\n", "CreateConnection");
        SSL_Shutdown(ssl);
        return false;
    }
    AsyncSocketPollParams pollParams = {0, NULL, PollClassSet_Singleton(POLL_CLASS_MAIN)};
    int error = 0;
    AsyncSocket *asock = AsyncSocket_AttachToSSLSock(ssl, &pollParams, &error);
    if (asock == NULL) {
        Warning("%s AsyncSocket_AttachToSSLSock failed unexpectedly Error: %d\n",
                "CreateConnection", error);
        SSL_Shutdown(ssl);
        return false;
    }
    cnx.mAsock = asock;
    cnx.asockErrorSignal.connect(errorSlot);
    AsyncSocket_SetErrorFn(asock, OnSocketError, &cnx);
    return true;
}

void CloseConnection(VNCConnection &cnx)
{
    if (cnx.mAsock == nullptr) {
        return;
    }
    AsyncSocket *asock = cnx.mAsock;
    cnx.mAsock = nullptr;
    // The slots of this connection end with it; the next one brings its own.
    cnx.asockErrorSignal.clear();
    int ret = AsyncSocket_Flush(asock, 2000);
    if (ret != ASOCKERR_SUCCESS) {
        Log("%s: AsyncSocket_Flush error: %d\n", "CloseConnection", ret);
    }
    ret = AsyncSocket_Close(asock);
    if (ret != ASOCKERR_SUCCESS) {
        Log("%s: AsyncSocket_Close error: %d\n", "CloseConnection", ret);
    }
}

void SendOnConnection(VNCConnection &cnx, void *buf, int len)
{
    if (cnx.mAsock == nullptr ||
        AsyncSocket_Send(cnx.mAsock, buf, len, FreeSent, NULL) != ASOCKERR_SUCCESS) {
        free(buf);
    }
}

int RecvOnConnection(VNCConnection &cnx, void *buf, int len, AsyncSocketRecvFn cb, void *clientData)
{
    if (cnx.mAsock == nullptr) {
        return 0;
    }
    return AsyncSocket_Recv(cnx.mAsock, buf, len, (void *)cb, clientData);
}

}  // namespace cui
