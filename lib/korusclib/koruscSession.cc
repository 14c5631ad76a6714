// Session records, their transport set-up, credentials and the import string.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "config.h"
#include "escape.h"
#include "koruscLib.h"
#include "log.h"
#include "unicode.h"
#include "utilMem.h"

// Seconds a call may take before it counts as a failed connection.
static const int32 kDefaultTimeoutSec = 60;

static const char kImportV6[] = "Version 6";
static const char kImportV5[] = "Version 5";

void KoruScZeroFree(char *s)
{
    if (s != NULL) {
        explicit_bzero(s, strlen(s));
        free(s);
    }
}

static char *CopyOrNull(const char *s)
{
    return s != NULL ? Util_SafeStrdup(s) : NULL;
}

// The record alone, refusing inconsistent settings.
static KoruScSession *SessionCreateInt(const char *caInfo, const uint8 *caInfoFp,
                                       int32_t caInfoFpLen, const char *sslCert,
                                       const char *sslKey, const char *sslKeyPwd, const char *url)
{
    if (caInfo != NULL && caInfoFp == NULL) {
        Log("KORUSCLIB: SessionCreateInt(): CA_INFO provided, but no CA_INFO_FP\n");
        return NULL;
    }
    if (sslKeyPwd != NULL && sslKey == NULL) {
        Log("KORUSCLIB: SessionCreateInt(): SSL_KEY_PWD provided, but no SSL_KEY\n");
        return NULL;
    }
    if (url == NULL) {
        Log("KORUSCLIB: SessionCreateInt(): No URL provided\n");
        return NULL;
    }
    if (caInfoFp != NULL && caInfoFpLen < 0) {
        return NULL;
    }
    KoruScSession *session = (KoruScSession *)Util_SafeCalloc(1, sizeof *session);
    session->url = Util_SafeStrdup(url);
    session->caInfo = CopyOrNull(caInfo);
    if (caInfoFp != NULL) {
        session->caInfoFp = (uint8 *)Util_SafeMalloc(caInfoFpLen > 0 ? caInfoFpLen : 1);
        memcpy(session->caInfoFp, caInfoFp, caInfoFpLen);
    }
    session->caInfoFpLen = caInfoFpLen;
    session->sslCert = CopyOrNull(sslCert);
    session->sslKey = CopyOrNull(sslKey);
    session->sslKeyPwd = CopyOrNull(sslKeyPwd);
    return session;
}

// A path in the host's encoding; FALSE (logged) when it cannot be converted.
static Bool ToDefaultEncoding(const char *utf8, const char *what, char **out)
{
    *out = NULL;
    if (utf8 == NULL) {
        return TRUE;
    }
    *out = (char *)Unicode_GetAllocBytes(utf8, STRING_ENCODING_DEFAULT);
    if (*out == NULL) {
        Log("KORUSCLIB: Error converting to DEFAULT encoding: %s\n", "invalid text");
        Log("KORUSCLIB: Error converting %s from utf8 to current enc: %s\n", what, "invalid text");
        return FALSE;
    }
    return TRUE;
}

static Bool IsSecureUrl(const char *url)
{
    return url != NULL && strncmp(url, "https://", 8) == 0;
}

static KoruScError CreateClient(KoruScSession *session, const char *caInfo, const char *sslCert,
                                const char *sslKey)
{
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    // With a pinned file the server must present that certificate under the name it was
    // reached by; TLS below 1.2 is refused by the system's OpenSSL security level.
    struct xmlrpc_curl_xportparms curl = {};
    curl.no_ssl_verifypeer = caInfo == NULL;
    curl.no_ssl_verifyhost = caInfo == NULL;
    curl.ssl_cert = sslCert;
    curl.sslkey = sslKey;
    curl.sslkeypasswd = session->sslKeyPwd;
    curl.sslversion = XMLRPC_SSLVERSION_TLSv1;
    curl.cainfo = caInfo;
    int32 timeoutSec = Config_GetLong(kDefaultTimeoutSec, "korusc.timeoutSec");
    curl.timeout = timeoutSec > 0 ? (unsigned int)timeoutSec * 1000u : 0;
    struct xmlrpc_clientparms params = {};
    params.transport = "curl";
    params.transportparmsP = &curl;
    params.transportparm_size = XMLRPC_CXPSIZE(timeout);

    KoruScError code = KORUSC_OK;
    koruscXmlrpc.client_setup_global_const(&env);
    if (env.fault_occurred) {
        Log("KORUSCLIB: Error in xmlrpc_client_setup_global(): %s\n", env.fault_string);
        koruscXmlrpc.env_clean(&env);
        return KORUSC_INTERNAL;
    }
    xmlrpc_client *client = NULL;
    koruscXmlrpc.client_create(&env, 0, "KoruScClient Lib", "1.0", &params,
                               XMLRPC_CPSIZE(transportparm_size), &client);
    if (env.fault_occurred) {
        Log("KORUSCLIB: Error in xmlrpc_client_create(): %s\n", env.fault_string);
        koruscXmlrpc.client_teardown_global_const();
        code = KORUSC_INTERNAL;
    } else {
        session->client = (struct _xmlrpc_client *)client;
    }
    koruscXmlrpc.env_clean(&env);
    return code;
}

KoruScError KoruScSessionInit(KoruScSession *session)
{
    if (koruscXmlrpc.env_init == NULL) {
        Log("KORUSCLIB: the XML-RPC libraries are not loaded\n");
        return KORUSC_INTERNAL;
    }
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    xmlrpc_server_info *server = koruscXmlrpc.server_info_new(&env, session->url);
    if (env.fault_occurred) {
        Log("KORUSCLIB: Error in xmlrpc xmlrpc_server_info(): %s\n", env.fault_string);
        koruscXmlrpc.env_clean(&env);
        return KORUSC_INTERNAL;
    }
    koruscXmlrpc.env_clean(&env);

    char *caInfo = NULL;
    char *sslCert = NULL;
    char *sslKey = NULL;
    KoruScError code = KORUSC_INTERNAL;
    if (ToDefaultEncoding(session->caInfo, "CA_INFO", &caInfo) &&
        ToDefaultEncoding(session->sslCert, "SSL_CERT", &sslCert) &&
        ToDefaultEncoding(session->sslKey, "SSL_KEY", &sslKey)) {
        // A pinned file on a plain URL protects nothing; it still must not turn checks off.
        code = CreateClient(session, caInfo, sslCert, sslKey);
    }
    free(caInfo);
    free(sslCert);
    free(sslKey);
    if (code != KORUSC_OK) {
        koruscXmlrpc.server_info_free(server);
        return code;
    }
    session->serverInfo = (struct _xmlrpc_server_info *)server;
    session->initialized = TRUE;
    return KORUSC_OK;
}

KoruScError KoruSc_SessionCreate(const char *caInfo, const uint8 *caInfoFp, int32_t caInfoFpLen,
                                 const char *sslCert, const char *sslKey, const char *sslKeyPwd,
                                 const char *server, int32_t port, Bool secure,
                                 KoruScSession **session)
{
    if (session == NULL) {
        return KORUSC_INVALID_PARAMETER;
    }
    *session = NULL;
    if (server == NULL || port <= 0) {
        return KORUSC_INVALID_PARAMETER;
    }
    char url[1024];
    int length = snprintf(url, sizeof url, "%s://%s:%d/RPC2", secure ? "https" : "http", server,
                          port);
    if (length < 0 || (size_t)length >= sizeof url) {
        return KORUSC_INVALID_PARAMETER;
    }
    KoruScSession *created =
        SessionCreateInt(caInfo, caInfoFp, caInfoFpLen, sslCert, sslKey, sslKeyPwd, url);
    if (created == NULL) {
        Log("KORUSCLIB: SessionCreate(): Error creating session.\n");
        return KORUSC_INVALID_PARAMETER;
    }
    KoruScError code = KoruScSessionInit(created);
    if (code != KORUSC_OK) {
        Log("KORUSCLIB: SessionCreate(): Failed to initialize XMLRPC for session.\n");
        KoruSc_FreeSession(created);
        return code;
    }
    *session = created;
    return KORUSC_OK;
}

void KoruSc_FreeSession(KoruScSession *session)
{
    if (session == NULL) {
        return;
    }
    KoruScZeroFree(session->sessionId);
    free(session->url);
    free(session->caInfo);
    free(session->caInfoFp);
    free(session->sslCert);
    free(session->sslKey);
    KoruScZeroFree(session->sslKeyPwd);
    if (session->client != NULL) {
        koruscXmlrpc.client_destroy((xmlrpc_client *)session->client);
        koruscXmlrpc.client_teardown_global_const();
    }
    if (session->serverInfo != NULL) {
        koruscXmlrpc.server_info_free((xmlrpc_server_info *)session->serverInfo);
    }
    free(session->info.ldap.base_dn);
    explicit_bzero(session, sizeof *session);
    free(session);
}

const KoruScServerInfo *KoruSc_ServerInfo(const KoruScSession *session)
{
    return session != NULL ? &session->info : NULL;
}

Bool KoruSc_SessionIsPinned(const KoruScSession *session)
{
    return session != NULL && session->caInfo != NULL && session->caInfoFp != NULL &&
           IsSecureUrl(session->url);
}

// Import strings.

static const char *OrEmpty(const char *s)
{
    return s != NULL ? s : "";
}

char *KoruSc_SessionToImportString(const KoruScSession *session)
{
    if (session == NULL) {
        return NULL;
    }
    char *digest = NULL;
    if (session->caInfoFp != NULL &&
        !Base64_EasyEncode(session->caInfoFp, session->caInfoFpLen, &digest)) {
        return NULL;
    }
    const KoruScServerLdapInfo &ldap = session->info.ldap;
    std::string fields[] = {
        kImportV6,
        OrEmpty(session->sessionId),
        OrEmpty(session->url),
        OrEmpty(session->caInfo),
        OrEmpty(digest),
        std::to_string(session->caInfoFpLen),
        OrEmpty(session->sslCert),
        OrEmpty(session->sslKey),
        "",  // the key password never leaves the process
        ldap.enabled ? "1" : "0",
        ldap.secure ? "1" : "0",
        OrEmpty(ldap.base_dn),
        ldap.pwdChangeCapable ? "1" : "0",
        "0",
        "0",
        std::to_string((int)session->info.protocol),
    };
    free(digest);
    std::string joined;
    for (const std::string &field : fields) {
        joined += field;
        joined.push_back('\0');
    }
    int escaped[256] = {};
    escaped[0] = 1;
    escaped[(unsigned char)'#'] = 1;
    char *text = Escape_Do('#', escaped, joined.data(), joined.size(), NULL);
    explicit_bzero(joined.data(), joined.size());
    return text;
}

// The text unescaped and split at its NUL bytes; the last field ends at the last NUL.
static std::vector<std::string> SplitImport(const char *text)
{
    size_t size = 0;
    char *raw = (char *)Escape_Undo('#', text, strlen(text), &size);
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i < size; i++) {
        if (raw[i] == '\0') {
            fields.emplace_back(raw + start, i - start);
            start = i + 1;
        }
    }
    if (start < size) {
        fields.emplace_back(raw + start, size - start);
    }
    explicit_bzero(raw, size);
    free(raw);
    return fields;
}

static const char *FieldOrNull(const std::string &field)
{
    return field.empty() ? NULL : field.c_str();
}

static char *CopyField(const std::string &field)
{
    return field.empty() ? NULL : Util_SafeStrdup(field.c_str());
}

KoruScSession *KoruSc_SessionFromImportString(const char *text)
{
    if (text == NULL || *text == '\0') {
        return NULL;
    }
    std::vector<std::string> fields = SplitImport(text);
    const std::string tag = fields.empty() ? "" : fields[0];
    size_t expected;
    if (tag == kImportV6) {
        expected = 16;
    } else if (tag == kImportV5) {
        expected = 15;
    } else {
        // Only the head of the tag: a garbled text may hold the session identifier.
        Log("Invalid import string has '%.12s' version tag\n", tag.c_str());
        return NULL;
    }
    if (fields.size() != expected) {
        Log("Invalid import string has %d tokens, expected %d tokens\n", (int)fields.size(),
            (int)expected);
        return NULL;
    }
    uint8 *digest = NULL;
    size_t digestLen = 0;
    int32_t fpLen = atoi(fields[5].c_str());
    if (!fields[4].empty()) {
        if (!Base64_EasyDecode(fields[4].c_str(), &digest, &digestLen) || digestLen > INT32_MAX) {
            Log("Error decoding cert fingerpring during import\n");
            free(digest);
            return NULL;
        }
        fpLen = (int32_t)digestLen;
    }
    KoruScSession *session =
        SessionCreateInt(FieldOrNull(fields[3]), digest, fpLen, FieldOrNull(fields[6]),
                         FieldOrNull(fields[7]), FieldOrNull(fields[8]), FieldOrNull(fields[2]));
    free(digest);
    if (session != NULL) {
        session->sessionId = CopyField(fields[1]);
        session->info.ldap.enabled = atoi(fields[9].c_str());
        session->info.ldap.secure = atoi(fields[10].c_str());
        session->info.ldap.base_dn = CopyField(fields[11]);
        session->info.ldap.pwdChangeCapable = atoi(fields[12].c_str());
        session->info.protocol = expected == 16
                                     ? (KoruScProtocolVersion)atoi(fields[15].c_str())
                                     : KORUSC_PROTOCOL_VERSION_10;
    }
    for (std::string &field : fields) {
        explicit_bzero(field.data(), field.size());
    }
    return session;
}

KoruScSession *KoruSc_CopySession(const KoruScSession *session)
{
    char *text = KoruSc_SessionToImportString(session);
    if (text == NULL) {
        return NULL;
    }
    KoruScSession *copy = KoruSc_SessionFromImportString(text);
    KoruScZeroFree(text);
    return copy;
}

// Credentials.

KoruScCreds *KoruSc_CreateLdapCredentials(const char *user, const char *password,
                                          const char *domain)
{
    if (user == NULL || password == NULL) {
        return NULL;
    }
    KoruScCreds *creds = (KoruScCreds *)Util_SafeCalloc(1, sizeof *creds);
    creds->type = KORUSC_CREDS_LDAP_SIMPLE;
    creds->u.ldap.name = Util_SafeStrdup(user);
    creds->u.ldap.pwd = Util_SafeStrdup(password);
    creds->u.ldap.domain = CopyOrNull(domain);
    return creds;
}

KoruScCreds *KoruSc_CreatePasswordCredentials(const char *password)
{
    if (password == NULL) {
        return NULL;
    }
    KoruScCreds *creds = (KoruScCreds *)Util_SafeCalloc(1, sizeof *creds);
    creds->type = KORUSC_CREDS_PASSWORD;
    creds->u.pwd = Util_SafeStrdup(password);
    return creds;
}

void KoruSc_FreeCredentials(KoruScCreds *creds)
{
    if (creds == NULL) {
        return;
    }
    switch (creds->type) {
    case KORUSC_CREDS_LDAP_SIMPLE:
        KoruScZeroFree(creds->u.ldap.name);
        KoruScZeroFree(creds->u.ldap.pwd);
        KoruScZeroFree(creds->u.ldap.domain);
        break;
    case KORUSC_CREDS_PASSWORD:
        KoruScZeroFree(creds->u.pwd);
        break;
    default:
        printf("Invalid credential type: %d\n", (int)creds->type);
        break;
    }
    explicit_bzero(creds, sizeof *creds);
    free(creds);
}
