// Connections, the disk paths they give, the ticket library and NFC sessions.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "quibDiskLibInt.h"
#include "quibDiskLibNfc.h"
#include "str.h"

namespace {

char *CopyText(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

void FreeParams(QuibDiskLibConnectParams *p)
{
    free(p->ruxSpec);
    free(p->serverName);
    if (p->credType == QUIBDISKLIB_CRED_TICKET && p->cred1 != NULL) {
        auto *record = (QuibDiskLibTicketRecord *)p->cred1;
        free(record->serviceName);
        free(record->sessionId);
        free(record);
    } else {
        free(p->cred1);
    }
    free(p->cred2);
    free(p->cred3);
    *p = QuibDiskLibConnectParams();
}

QuibError CopyCredentials(const QuibDiskLibConnectParams *in, QuibDiskLibConnectParams *out)
{
    switch (in->credType) {
        case QUIBDISKLIB_CRED_USER_PASSWORD:
            if (in->cred1 == NULL || in->cred2 == NULL) {
                return QUIB_E_INVALID_ARG;
            }
            out->cred1 = strdup((const char *)in->cred1);
            out->cred2 = strdup(in->cred2);
            return QUIB_OK;
        case QUIBDISKLIB_CRED_SESSION:
            if (in->cred1 == NULL || in->cred2 == NULL || in->cred3 == NULL) {
                return QUIB_E_INVALID_ARG;
            }
            out->cred1 = strdup((const char *)in->cred1);
            out->cred2 = strdup(in->cred2);
            out->cred3 = strdup(in->cred3);
            return QUIB_OK;
        case QUIBDISKLIB_CRED_TICKET: {
            auto *record = (const QuibDiskLibTicketRecord *)in->cred1;
            if (record == NULL || record->serviceName == NULL || record->sessionId == NULL) {
                return QUIB_E_INVALID_ARG;
            }
            auto *copy =
                (QuibDiskLibTicketRecord *)gQuibDiskLibCalloc(1, sizeof(QuibDiskLibTicketRecord));
            if (copy == NULL) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            copy->serviceName = strdup(record->serviceName);
            copy->sessionId = strdup(record->sessionId);
            out->cred1 = copy;
            return QUIB_OK;
        }
        case QUIBDISKLIB_CRED_NONE:
            return QUIB_OK;
        default:
            return QUIB_E_INVALID_ARG;
    }
}

// The ticket library, loaded anew for every fetch.
struct TicketLibrary {
    void *handle = NULL;
    QuibDiskLibGetTicketFn get = NULL;
    QuibDiskLibFreeTicketFn release = NULL;
    QuibDiskLibTicket *ticket = NULL;

    ~TicketLibrary()
    {
        if (ticket != NULL && release != NULL) {
            release(ticket);
        }
        if (handle != NULL) {
            dlclose(handle);
        }
    }

    QuibError Fetch(const QuibDiskLibConnectParams *params, const char *path, Bool readOnly)
    {
        // Only from the library folder given at start, never through the loader's search.
        static const char kLibrary[] = "libquibDiskLibQor.so";
        if (gQuibDiskLib.libDir == NULL || gQuibDiskLib.libDir[0] != '/') {
            QuibDiskLibWarning("QuibDiskLib: Failed to load %s : Error = %s.", kLibrary,
                               "no absolute library folder was given");
            return QUIB_E_FAIL;
        }
        std::string library = std::string(gQuibDiskLib.libDir) + "/" + kLibrary;
        handle = dlopen(library.c_str(), RTLD_GLOBAL | RTLD_LAZY);
        if (handle == NULL) {
            QuibDiskLibWarning("QuibDiskLib: Failed to load %s : Error = %s.", library.c_str(),
                               dlerror());
            return QUIB_E_FAIL;
        }
        static const char *const kSymbols[] = {"QuibDiskLibQor_GetNfcTicket",
                                               "QuibDiskLibQor_FreeNfcTicket"};
        void *fns[2];
        for (int i = 0; i < 2; i++) {
            fns[i] = dlsym(handle, kSymbols[i]);
            if (fns[i] == NULL) {
                QuibDiskLibLog("QuibDiskLib: Failed to load %s, Error = %s\n", kSymbols[i],
                               dlerror());
                return QUIB_E_FAIL;
            }
        }
        get = (QuibDiskLibGetTicketFn)fns[0];
        release = (QuibDiskLibFreeTicketFn)fns[1];
        return get(params, path, readOnly, gQuibDiskLib.log, gQuibDiskLib.warning, &ticket);
    }
};

QuibError Formatted(char *text, char **out)
{
    *out = text;
    return text != NULL ? QUIB_OK : QUIB_E_OUT_OF_MEMORY;
}

QuibError OpenSession(const char *host, const char *user, const char *secret, int peerFlag,
                      uint32 port, const char *failure, NfcSession **session, void **authd)
{
    char *errorText = NULL;
    int err = QuibDiskLibNfc()->newAuthdConnection(host, user, secret, peerFlag, port, session,
                                                   authd, &errorText);
    if (err != 0) {
        QuibDiskLibWarning(failure, errorText != NULL ? errorText : "");
        free(errorText);
        return QUIB_E_CANNOT_CONNECT_TO_HOST;
    }
    free(errorText);
    return QUIB_OK;
}

}  // namespace

Bool QuibDiskLibConnectionIsValid(QuibDiskLibConnection connection)
{
    return connection != NULL && (connection->isRemote == 0 || connection->isRemote == 1);
}

QuibError QuibDiskLib_Connect(const QuibDiskLibConnectParams *params,
                              QuibDiskLibConnection *connection)
{
    if (connection == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    *connection = NULL;
    if (gQuibDiskLib.initCount == 0) {
        return QUIB_E_DISK_NOINIT;
    }
    auto *conn =
        (QuibDiskLibConnectionInt *)gQuibDiskLibCalloc(1, sizeof(QuibDiskLibConnectionInt));
    if (conn == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    conn->isRemote = params != NULL && params->serverName != NULL;
    if (conn->isRemote) {
        conn->params.ruxSpec = CopyText(params->ruxSpec);
        conn->params.serverName = strdup(params->serverName);
        conn->params.port = params->port;
        conn->params.credType = params->credType;
        QuibError err = CopyCredentials(params, &conn->params);
        if (err != QUIB_OK) {
            conn->params.credType = 0;
            FreeParams(&conn->params);
            free(conn);
            return err;
        }
    }
    *connection = conn;
    return QUIB_OK;
}

QuibError QuibDiskLib_ConnectEx(const QuibDiskLibConnectParams *params, Bool readOnly,
                                const char *snapshotRef, const char *transportModes,
                                QuibDiskLibConnection *connection)
{
    QuibError err = QuibDiskLib_Connect(params, connection);
    if (err != QUIB_OK) {
        return err;
    }
    QuibDiskLibConnectionInt *conn = *connection;
    const TransportPluginEntry *plugin = gQuibDiskLib.plugin;
    uint32 credType = conn->params.credType;
    if (!conn->isRemote || plugin == NULL || snapshotRef == NULL ||
        (credType != QUIBDISKLIB_CRED_USER_PASSWORD && credType != QUIBDISKLIB_CRED_NONE)) {
        return QUIB_OK;
    }
    conn->readOnly = readOnly;
    void *pluginConnection = plugin->connect(&conn->params, snapshotRef, readOnly);
    if (pluginConnection == NULL) {
        QuibDiskLibLog("QuibDiskLib:  Advanced transport modes not available for opening %s.\n",
                       conn->params.ruxSpec != NULL ? conn->params.ruxSpec : "");
        return QUIB_OK;
    }
    if (transportModes != NULL) {
        plugin->setModes(pluginConnection, transportModes);
    }
    char *available = plugin->availableModes(pluginConnection);
    if (available == NULL || available[0] == '\0') {
        QuibDiskLibLog("QuibDiskLib: No transport modes availble to access disks.\n");
        free(available);
        plugin->disconnect(pluginConnection);
        QuibDiskLib_Disconnect(conn);
        *connection = NULL;
        return QUIB_E_INVALID_ARG;
    }
    free(available);
    conn->pluginConnection = pluginConnection;
    return QUIB_OK;
}

QuibError QuibDiskLib_Disconnect(QuibDiskLibConnection connection)
{
    if (connection == NULL) {
        return QUIB_E_DISK_INVALID_CONNECTION;
    }
    if (connection->pluginConnection != NULL && gQuibDiskLib.plugin != NULL) {
        gQuibDiskLib.plugin->disconnect(connection->pluginConnection);
    }
    FreeParams(&connection->params);
    free(connection);
    return QUIB_OK;
}

QuibError QuibDiskLib_Cleanup(const QuibDiskLibConnectParams *params, uint32 *cleaned,
                              uint32 *remaining)
{
    if (params == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    if (gQuibDiskLib.plugin == NULL) {
        return QUIB_E_NOT_SUPPORTED;
    }
    QuibDiskLibConnection conn;
    QuibError err = QuibDiskLib_Connect(params, &conn);
    if (err != QUIB_OK) {
        return err;
    }
    Bool usePlugin = conn->isRemote && (conn->params.credType == QUIBDISKLIB_CRED_USER_PASSWORD ||
                                        conn->params.credType == QUIBDISKLIB_CRED_NONE);
    QuibDiskLib_Disconnect(conn);
    return usePlugin ? gQuibDiskLib.plugin->cleanup(params, cleaned, remaining) : QUIB_OK;
}

QuibError QuibDiskLibGetDiskPath(QuibDiskLibConnection connection, const char *path,
                                 Bool readOnly, char **diskPath)
{
    *diskPath = NULL;
    if (connection == NULL || !connection->isRemote) {
        return Formatted(strdup(path), diskPath);
    }
    const QuibDiskLibConnectParams *p = &connection->params;
    switch (p->credType) {
        case QUIBDISKLIB_CRED_SESSION:
        case QUIBDISKLIB_CRED_NONE:
            return QUIB_E_NOT_SUPPORTED;
        case QUIBDISKLIB_CRED_TICKET: {
            auto *record = (const QuibDiskLibTicketRecord *)p->cred1;
            if (record == NULL) {
                return QUIB_E_INVALID_ARG;
            }
            return Formatted(Str_Asprintf(NULL, "%s://%s@%s:%d!%s", record->serviceName, path,
                                          p->serverName, (int)p->port, record->sessionId),
                             diskPath);
        }
        default:
            break;
    }
    TicketLibrary tickets;
    QuibError err = tickets.Fetch(p, path, readOnly);
    if (err != QUIB_OK) {
        return err;
    }
    if (p->ruxSpec != NULL) {
        const QuibDiskLibTicket *t = tickets.ticket;
        if (t == NULL) {
            return QUIB_E_FAIL;
        }
        return Formatted(Str_Asprintf(NULL, "%s://%s@%s:%d!%s", t->serviceName, path, t->host,
                                      (int)t->port, t->sessionId),
                         diskPath);
    }
    if (p->cred1 == NULL || p->cred2 == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return Formatted(Str_Asprintf(NULL, "ha-nfc://%s@%s:%d?%s/%s", path, p->serverName,
                                  (int)p->port, (const char *)p->cred1, p->cred2),
                     diskPath);
}

int QuibDiskLibServicePeerFlag(const char *service)
{
    if (service == NULL) {
        return -1;
    }
    if (strcmp(service, "ha-nfc") == 0 || strcmp(service, "nfc") == 0) {
        return 1;
    }
    return strcmp(service, "zorva-nfc") == 0 ? 0 : -1;
}

QuibError QuibDiskLibNfcConnect(QuibDiskLibConnection connection, const char *path,
                                Bool readOnly, NfcSession **session, void **authd)
{
    const QuibDiskLibConnectParams *p = &connection->params;
    *session = NULL;
    *authd = NULL;
    if (p->ruxSpec != NULL) {
        TicketLibrary tickets;
        QuibError err = tickets.Fetch(p, path, readOnly);
        if (err != QUIB_OK) {
            return err;
        }
        const QuibDiskLibTicket *t = tickets.ticket;
        int peer = t != NULL ? QuibDiskLibServicePeerFlag(t->serviceName) : -1;
        if (peer < 0) {
            QuibDiskLibWarning("QuibDiskLib: Unknown service: %s\n",
                               t != NULL && t->serviceName != NULL ? t->serviceName : "");
            return QUIB_E_NOT_SUPPORTED;
        }
        return OpenSession(t->host, NULL, t->sessionId, peer, t->port,
                           "QuibDiskLib: NFC Error during ticket connect: %s", session, authd);
    }
    if (p->credType == QUIBDISKLIB_CRED_TICKET) {
        auto *record = (const QuibDiskLibTicketRecord *)p->cred1;
        int peer = QuibDiskLibServicePeerFlag(record->serviceName);
        if (peer < 0) {
            QuibDiskLibWarning("QuibDiskLib: Unknown service: %s\n", record->serviceName);
            return QUIB_E_NOT_SUPPORTED;
        }
        return OpenSession(p->serverName, NULL, record->sessionId, peer, p->port,
                           "QuibDiskLib: Unable to establish an NFC connection. NFC Error : %s \n",
                           session, authd);
    }
    return OpenSession(p->serverName, (const char *)p->cred1, p->cred2, 1, p->port,
                       "QuibDiskLib: NFC Error during user connect: %s", session, authd);
}

Bool QuibDiskLibRemoteFileExists(NfcSession *session, int fileType, const char *path)
{
    int status = -1;
    if (QuibDiskLibNfc()->getFileStatus(session, fileType, path, &status) != 0) {
        QuibDiskLibLog("QuibDiskLib: GetFilesInfo for %s Error: %s\n", path,
                       QuibDiskLibNfc()->errorString(session));
        return FALSE;
    }
    return status == 0;
}
