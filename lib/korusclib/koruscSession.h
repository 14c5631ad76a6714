// The management-server client: run-time binding of the XML-RPC libraries, sessions with
// their transport, the session's text form (import string) and credentials.
#pragma once

#include <stdint.h>

#include "koruscError.h"
#include "vm_basic_types.h"

typedef int32_t KoruScBool;

enum KoruScProtocolVersion : int32_t {
    KORUSC_PROTOCOL_VERSION_INVALID = 0,
    KORUSC_PROTOCOL_VERSION_1 = 1,
    KORUSC_PROTOCOL_VERSION_2 = 2,
    KORUSC_PROTOCOL_VERSION_3 = 3,
    KORUSC_PROTOCOL_VERSION_4 = 4,
    KORUSC_PROTOCOL_VERSION_5 = 5,
    KORUSC_PROTOCOL_VERSION_6 = 6,
    KORUSC_PROTOCOL_VERSION_7 = 7,
    KORUSC_PROTOCOL_VERSION_8 = 8,
    KORUSC_PROTOCOL_VERSION_9 = 9,
    KORUSC_PROTOCOL_VERSION_10 = 10,
};

struct KoruScServerLdapInfo {
    KoruScBool pwdChangeCapable;
    KoruScBool enabled;
    KoruScBool secure;
    char *base_dn;
};

struct KoruScServerInfo {
    KoruScServerLdapInfo ldap;
    KoruScProtocolVersion protocol;
};

// The XML-RPC library's objects, opaque here.
struct _xmlrpc_client;
struct _xmlrpc_server_info;

struct KoruScSession {
    char *sessionId;  // a bearer credential: never logged
    char *url;
    char *caInfo;      // the pinned certificate file (UTF-8)
    uint8 *caInfoFp;   // its SHA-1 digest
    int32_t caInfoFpLen;
    char *sslCert;
    char *sslKey;
    char *sslKeyPwd;
    Bool initialized;
    struct _xmlrpc_client *client;
    struct _xmlrpc_server_info *serverInfo;
    KoruScServerInfo info;
};

enum KoruScCredsType : int32_t {
    KORUSC_CREDS_NULL = 0,
    KORUSC_CREDS_LDAP_SIMPLE = 1,
    KORUSC_CREDS_PASSWORD = 2,
};

struct KoruScLdapSimpleCreds {
    char *name;
    char *pwd;
    char *domain;
};

struct KoruScCreds {
    KoruScCredsType type;
    union {
        KoruScLdapSimpleCreds ldap;
        char *pwd;
    } u;
};

// Binds libcurl and the XML-RPC libraries by file name (the loader's search first, then
// below libRoot) and fills the entry-point table; TRUE at once when it is complete. libRoot
// comes from the host configuration only.
Bool KoruSc_LoadLibraries(const char *libRoot);

// Creates a session for "%s://%s:%d/RPC2" and sets up its transport. A certificate file
// (caInfo) needs its SHA-1 digest: the file is then the only trust anchor, the server's host
// name is verified, and the digest is checked again before every call.
KoruScError KoruSc_SessionCreate(const char *caInfo, const uint8 *caInfoFp, int32_t caInfoFpLen,
                                 const char *sslCert, const char *sslKey, const char *sslKeyPwd,
                                 const char *server, int32_t port, Bool secure,
                                 KoruScSession **session);
// Frees the record and what it holds; does not close the remote session. NULL accepted.
void KoruSc_FreeSession(KoruScSession *session);

// "SessionOpen": *protocol in is the client's version; on KORUSC_UNSUPPORTED_PROTOCOL it
// receives the server's.
KoruScError KoruSc_OpenSession(KoruScSession *session, KoruScProtocolVersion *protocol);
// "SessionClose": the identifier is dropped on success only.
KoruScError KoruSc_SessionClose(KoruScSession *session);

// The server information of the session; NULL for a NULL session.
const KoruScServerInfo *KoruSc_ServerInfo(const KoruScSession *session);

// The session as one line of text (caller frees), or NULL. The key password is never part
// of it.
char *KoruSc_SessionToImportString(const KoruScSession *session);
// A session read back from its text (not yet set up), or NULL.
KoruScSession *KoruSc_SessionFromImportString(const char *text);
// A copy through the import string: every setting but the key password.
KoruScSession *KoruSc_CopySession(const KoruScSession *session);

// NULL when a required string is missing; the strings are copied.
KoruScCreds *KoruSc_CreateLdapCredentials(const char *user, const char *password,
                                          const char *domain);
KoruScCreds *KoruSc_CreatePasswordCredentials(const char *password);
// Zeroes and frees the record's strings and the record. NULL accepted.
void KoruSc_FreeCredentials(KoruScCreds *creds);

// TRUE when the session may carry credentials, passwords and keys: https with a pinned
// certificate file.
Bool KoruSc_SessionIsPinned(const KoruScSession *session);
