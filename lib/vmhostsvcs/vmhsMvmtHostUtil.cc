// Managed-VM commands of the host utility table: management-server sessions, hot-fix files
// and the conversion of a master configuration back into an ordinary VM.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "crypto.h"
#include "dictionary.h"
#include "dudovmcfg.h"
#include "err.h"
#include "file.h"
#include "hotfix.h"
#include "koruscSession.h"
#include "koruscCalls.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyKeys.h"
#include "posix.h"
#include "util.h"
#include "utilSafeTmp.h"
#include "vmhsCmdInput.h"
#include "vmhsKoru.h"
#include "vmhsMvmtHostUtil.h"

namespace {

const char kServerName[] = "KORU Management Server";
const char kProductName[] = "Trestle";

std::string Join(const char *base, const char *rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    return Dudo_JoinPath(base, rel, path) < 0 ? std::string() : std::string(path);
}

// A catalogue format filled with args, localised.
template <typename... Args>
std::string Format(const char *format, Args... args)
{
    char *text = Msg_Format(format, args...);
    std::string out = text != NULL ? text : "";
    free(text);
    return out;
}

// The server client's message for code, localised, so that no catalogue id shows inside
// another message.
std::string ServerReason(KoruScError code)
{
    const char *message = KoruSc_Err2MsgString(code);
    char *text = VMHSLocalize(message != NULL ? message : "");
    std::string out = text != NULL ? text : "";
    free(text);
    return out;
}

/*
 * openSession.
 */

// Puts the server's certificate text, with its terminating zero byte, in file's place through
// the durable replace (a link there is replaced, never followed). The file is named by an
// absolute path: a relative one would land wherever the services happen to run.
bool SaveCertificate(const char *file, const char *certs)
{
    static const char func[] = "VMHSUtilSaveCertificate";
    if (file[0] != '/') {
        Log("%s: %s: FileIO_Open failed: %s\n", func, file, "the path is not absolute");
        return false;
    }
    if (!File_ReplaceContents(file, certs, strlen(certs) + 1)) {
        Log("%s: %s: FileIO_Write failed: %s\n", func, file, Err_Errno2String(errno));
        return false;
    }
    return true;
}

// A session trusting certFile alone when it exists and its digest can be made.
KoruScError CreateSession(const char *host, int32 port, Bool secure, const char *certFile,
                          KoruScSession **session)
{
    uint8 *digest = NULL;
    size_t digestLen = 0;
    if (secure && certFile[0] != '\0' && File_Exists(certFile)) {
        PolicyError err = Policy_SHA1HashOfFile(certFile, &digest, &digestLen);
        if (err != 0) {
            Warning("%s: Failed to compute hash: %d.\n", "VMHSCbUtilKORUOpenSession", err);
            digest = NULL;
        }
    }
    KoruScError code = KORUSC_INTERNAL;
    if (KoruSc_LoadLibraries(NULL)) {
        code = KoruSc_SessionCreate(digest != NULL ? certFile : NULL, digest, (int32_t)digestLen,
                                    NULL, NULL, NULL, host, port, secure, session);
    }
    free(digest);
    return code;
}

// Opens the session; the message of a refusal.
const char *OpenSession(KoruScSession *session)
{
    static const char func[] = "VMHSCbUtilKORUOpenSession";
    KoruScProtocolVersion version = KORUSC_PROTOCOL_VERSION_10;
    KoruScError code = KoruSc_OpenSession(session, &version);
    if (code == KORUSC_OK) {
        return NULL;
    }
    if (code == KORUSC_UNSUPPORTED_PROTOCOL) {
        Log("%s: Unsupported protocol. %s\n", func, KoruSc_Err2String(code));
        return "@&!*@*@(msg.vmhs.UnsupportedProtocol)The %s you are trying to connect to does "
               "not support this version of %s.  Contact your system administrator for the "
               "proper version to use.";
    }
    Log("%s: KoruSc_OpenSession failed: %s\n", func, KoruSc_Err2String(code));
    if (code == KORUSC_SERVER_DID_NOT_START) {
        return "@&!*@*@(msg.vmhs.notConfigured)The %s you are trying to connect to has not been "
               "configured. Contact your system administrator for the proper server to connect "
               "to.";
    }
    return "@&!*@*@(msg.vmhs.OpenFailed)The %s you are trying to connect to could not be "
           "contacted. Verify the server address and port number.";
}

const char kCertsRetrieveFailed[] =
    "@&!*@*@(msg.vmhs.certsRetrieveFailed)The %s you are trying to connect to could not be "
    "contacted because the SSL certificate could not be retrieved. Consult the documentation "
    "for more information.";

// First contact over TLS: the server's certificate is stored, and the session handed out is
// a new one that trusts that certificate alone, so later credentials go to this server only.
const char *PinFirstContact(KoruScSession **session, const char *host, int32 port,
                            const char *certFile)
{
    char *certs = NULL;
    KoruScError code = KoruSc_SslCertsRetrieve(*session, &certs);
    if (code != KORUSC_OK) {
        Log("%s: KoruSc_SslCertsRetrieve failed: %s\n", "VMHSCbUtilKORUOpenSession",
            KoruSc_Err2String(code));
        return kCertsRetrieveFailed;
    }
    bool saved = SaveCertificate(certFile, certs);
    free(certs);
    if (!saved) {
        return kCertsRetrieveFailed;
    }
    if (KoruSc_SessionIsPinned(*session)) {
        return NULL;
    }
    KoruScSession *pinned = NULL;
    if (CreateSession(host, port, TRUE, certFile, &pinned) != KORUSC_OK ||
        !KoruSc_SessionIsPinned(pinned)) {
        KoruSc_FreeSession(pinned);
        return kCertsRetrieveFailed;
    }
    const char *message = OpenSession(pinned);
    if (message != NULL) {
        KoruSc_FreeSession(pinned);
        return message;
    }
    KoruSc_FreeSession(*session);
    *session = pinned;
    return NULL;
}

DudoRet WriteSessionOut(DudoCtxH ctx, KoruScSession *session)
{
    char *text = KoruSc_SessionToImportString(session);
    DudoRet ret = text != NULL ? Dudo_Set(ctx, "out/session/", text) : DUDO_E_NO_MEMORY;
    VMHSWipeFree(text);
    const KoruScServerInfo *info = KoruSc_ServerInfo(session);
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "out/protocolVersion/", info->protocol);
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, "out/usesLDAP/", info->ldap.enabled != 0);
    if (ret >= 0 && info->ldap.base_dn != NULL) {
        ret = Dudo_Set(ctx, "out/domain/", info->ldap.base_dn);
    }
    return ret;
}

}  // namespace

KoruScSession *VMHSKoruSessionAt(DudoCtxH ctx, const char *path)
{
    KoruScSession *session = NULL;
    if (KoruSc_LoadLibraries(NULL)) {
        VMHSGetKoruScSession(ctx, path, &session);
    }
    return session;
}

void VMHSCbUtilKORUOpenSession(DudoCtxH ctx, const char *opPath)
{
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput host(ctx, "in/hostname");
    VMHSCmdInput certFile(ctx, "in/certFilename");
    int32 port = 0;
    Bool secure = FALSE;
    Dudo_GetInt(ctx, "in/port", &port);
    Dudo_GetBool(ctx, "in/secure", &secure);
    KoruScSession *session = NULL;
    const char *message = NULL;
    if (CreateSession(host.c_str(), port, secure, certFile.c_str(), &session) != KORUSC_OK) {
        Warning("%s: Failed to create KORU SC session.\n", "VMHSCbUtilKORUOpenSession");
        message = "@&!*@*@(msg.vmhs.sessionCreateFailed)The %s you are trying to connect to "
                  "could not be contacted. Verify the server address and port number.";
    } else {
        message = OpenSession(session);
    }
    if (message == NULL && secure) {
        message = PinFirstContact(&session, host.c_str(), port, certFile.c_str());
    }
    if (message != NULL) {
        if (strstr(message, "(msg.vmhs.UnsupportedProtocol)") != NULL) {
            VMHSCmdAnswer(ctx, opPath, DUDO_E_MESSAGE,
                          Format(message, kServerName, kProductName).c_str());
        } else {
            VMHSCmdAnswer(ctx, opPath, DUDO_E_MESSAGE, Format(message, kServerName).c_str());
        }
    } else {
        VMHSCmdAnswer(ctx, opPath, WriteSessionOut(ctx, session), NULL);
    }
    KoruSc_FreeSession(session);
}

void VMHSCbUtilKORUAuthenticateSession(DudoCtxH ctx, const char *opPath)
{
    static const char func[] = "VMHSCbUtilKORUAuthenticateSession";
    Dudo_SetCurrentPath(ctx, opPath);
    KoruScSession *session = VMHSKoruSessionAt(ctx, "in/koruSession/");
    if (session == NULL) {
        Log("%s: Failed to get KORU session.\n", func);
        VMHSCmdAnswer(ctx, opPath, DUDO_E_FAIL, NULL);
        return;
    }
    VMHSCmdInput domain(ctx, "in/domain");
    VMHSCmdInput user(ctx, "in/username");
    VMHSCmdInput password(ctx, "in/password");
    KoruScCreds *creds =
        user.empty() ? KoruSc_CreatePasswordCredentials(password.c_str())
                     : KoruSc_CreateLdapCredentials(user.c_str(), password.c_str(), domain.c_str());
    KoruScError code = creds != NULL ? KoruSc_AuthenticateManager(session, creds)
                                     : KORUSC_INVALID_PARAMETER;
    KoruSc_FreeCredentials(creds);
    KoruSc_FreeSession(session);
    if (code == KORUSC_OK) {
        VMHSCmdAnswer(ctx, opPath, DUDO_S_OK, NULL);
        return;
    }
    Log("%s: KoruSc_AuthenticateManager failed: %s\n", func, KoruSc_Err2String(code));
    if (code == KORUSC_AUTHENTICATION_FAILED) {
        VMHSCmdAnswer(ctx, opPath, DUDO_E_MESSAGE,
                      "@&!*@*@(msg.vmhs.roleAuth.failed)Failed to authenticate these "
                      "credentials. Enter the credentials for the KORU Management Server "
                      "administrators.");
    } else {
        VMHSCmdAnswer(ctx, opPath, DUDO_E_FAIL, KoruSc_Err2MsgString(code));
    }
}

/*
 * Master configurations back into VMs.
 */

namespace {

DudoRet ConvertMaster(const char *master, std::string *newName)
{
    static const char func[] = "VMHSCbUtilKORUConvertKORUMasterToVM";
    if (!File_IsFullPath(master)) {
        Log("%s: KORU master file path is not absolute: %s\n", func, master);
        return DUDO_E_FAIL;
    }
    if (!File_Exists(master)) {
        Log("%s: KORU master file does not exist: %s\n", func, master);
        return DUDO_E_FAIL;
    }
    char *renamed = File_ReplaceExtension(master, ".rux", 1, ".ruxa");
    if (renamed == NULL) {
        Log("%s: Failed to replace extension: %s\n", func, master);
        return DUDO_E_FAIL;
    }
    // Another VM's configuration is never replaced by the converted master, which then stays
    // as it was.
    if (File_Exists(renamed)) {
        Log("%s: Failed to rename KORU master file: %s: %s exists\n", func, master, renamed);
        free(renamed);
        return DUDO_E_FAIL;
    }
    Dictionary *dict = Dictionary_Create();
    DudoRet ret = DUDO_E_FAIL;
    if (dict == NULL) {
        Log("%s: Failed to create dictionary: %s\n", func, master);
    } else if (!Dictionary_Load(dict, master, 0)) {
        Log("%s: Failed to load dictionary: %s\n", func, master);
    } else {
        Dict_SetString(dict, "FALSE", "policy.vm.managedVM");
        Dict_SetString(dict, "", "uuid.bios");
        Dict_SetString(dict, "", "uuid.location");
        if (!Dictionary_Write(dict, master)) {
            Log("%s: Failed to write dictionary: %s\n", func, master);
        } else if (!File_Rename(master, renamed)) {
            Log("%s: Failed to rename KORU master file: %s\n", func, master);
        } else {
            *newName = renamed;
            ret = DUDO_S_OK;
        }
    }
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    free(renamed);
    return ret;
}

}  // namespace

void VMHSCbUtilKORUConvertKORUMasterToVM(DudoCtxH ctx, const char *opPath)
{
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput master(ctx, "in/korumFile");
    std::string newName;
    DudoRet ret = master.ret() < 0 ? master.ret() : ConvertMaster(master.c_str(), &newName);
    ret = ret < 0 ? ret : Dudo_Set(ctx, "out/configFile/", newName.c_str());
    if (ret < 0) {
        std::string text =
            Format("@&!*@*@(msg.vmhs.failedToConvertKORUMaster)Could not convert KORU master to "
                   "KORU virtual machine: %s\n",
                   master.c_str());
        VMHSCmdAnswer(ctx, opPath, ret, text.c_str());
        return;
    }
    VMHSCmdAnswer(ctx, opPath, DUDO_S_OK, NULL);
}

/*
 * Hot-fix files.
 */

namespace {

DudoRet PackHotFix(DudoCtxH ctx, const char *opPath, const char *metadataFile)
{
    static const char func[] = "VMHSCbUtilKORUCreateHotFix";
    VMHSCmdInput file(ctx, "in/file");
    VMHSCmdInput keyFile(ctx, "in/keyFile");
    VMHSCmdInput configPath(ctx, "in/configPath");
    VMHSCmdInput hotfixMDPath(ctx, "in/hotfixMDPath");
    DudoRet ret = DudoVmCfgUtil_WriteFile(ctx, Join(opPath, "in/metadata/").c_str(),
                                          metadataFile, FALSE, NULL, NULL, TRUE, NULL);
    if (ret >= 0 && !hotfixMDPath.empty()) {
        ret = DudoVmCfgUtil_ReadFile(ctx, hotfixMDPath.c_str(), metadataFile, NULL, NULL, TRUE);
        Dudo_SetCurrentPath(ctx, opPath);
    }
    if (ret < 0) {
        return ret;
    }
    CryptoKey *key = NULL;
    if (!Obfuskey_LoadKey(keyFile.c_str(), &key)) {
        Log("%s: Error loading obfuscation key for %s: %s\n", func, keyFile.c_str(),
            Msg_GetMessages());
        return DUDO_E_FAIL;
    }
    HotfixError err = Hotfix_PackHotfixFile(file.c_str(), metadataFile, configPath.c_str(), key);
    CryptoKey_Free(key);
    return err == 0 ? DUDO_S_OK : DUDO_E_FAIL;
}

}  // namespace

void VMHSCbUtilKORUCreateHotFix(DudoCtxH ctx, const char *opPath)
{
    Dudo_SetCurrentPath(ctx, opPath);
    // A metadata file of its own: a file the user keeps beside the hot fix is never touched.
    char *metadataFile = NULL;
    int fd = Util_MakeSafeTemp("hotfixMetaData", &metadataFile);
    DudoRet ret = DUDO_E_FAIL;
    if (fd >= 0) {
        close(fd);
        ret = PackHotFix(ctx, opPath, metadataFile);
    }
    std::string messages;
    if (ret < 0) {
        const char *pending = Msg_GetMessagesAndReset();
        messages = pending != NULL ? pending : "";
    }
    if (metadataFile != NULL) {
        File_UnlinkNoFollowIfExists(metadataFile);
        free(metadataFile);
    }
    VMHSCmdAnswer(ctx, opPath, ret, messages.empty() ? NULL : messages.c_str());
}

/*
 * Template deletion and the policies of an instance.
 */

void VMHSCbUtilKORUDeleteKORU(DudoCtxH ctx, const char *opPath)
{
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput cfgPath(ctx, "in/cfgPath/");
    VMHSCmdInput mvmtid(ctx, "in/mvmtid/");
    VMHSCmdInput sessionText(ctx, "in/koruSession");
    KoruScSession *session = NULL;
    DudoRet ret = cfgPath.ret() < 0 ? cfgPath.ret() : mvmtid.ret();
    if (ret >= 0 && sessionText.empty()) {
        Log("%s: No session, treating it as standalone.\n", "VMHSCbUtilKORUDeleteKORU");
    } else if (ret >= 0 && (session = VMHSKoruSessionAt(ctx, "in/koruSession")) == NULL) {
        ret = DUDO_E_FAIL;
    }
    char *detail = NULL;
    if (ret >= 0) {
        ret = VMHSCleanupMVMT(cfgPath.c_str(), mvmtid.c_str(), session, &detail);
    }
    KoruSc_FreeSession(session);
    if (ret < 0) {
        std::string text =
            detail != NULL
                ? Format("@&!*@*@(msg.vmhsProjCb.failedToDeleteVMMsg)Could not delete virtual "
                         "machine: %s",
                         detail)
                : std::string("@&!*@*@(msg.vmhsProjCb.failedToDeleteVM)Could not delete "
                              "virtual machine.");
        VMHSCmdAnswer(ctx, opPath, ret, text.c_str());
    } else {
        VMHSCmdAnswer(ctx, opPath, DUDO_S_OK, NULL);
    }
    free(detail);
}

namespace {

DudoRet WriteInstancePolicies(DudoCtxH ctx, const char *opPath, KoruScSession *session,
                              const KoruScInstance &instance, std::string *message)
{
    char *client = NULL;
    char *host = NULL;
    KoruScServerPolicy *record = NULL;
    KoruScError code = KoruSc_PolicyRetrieve(session, instance.package_uuid, NULL, &client,
                                             &host, &record);
    DudoRet ret = DUDO_E_FAIL;
    if (code != KORUSC_OK) {
        *message = Format("@&!*@*@(msg.vmhsKORUUtil.getPolicyFail)Failed to retrieve the policy "
                          "set: %s.\n",
                          ServerReason(code).c_str());
    } else if (client == NULL) {
        *message = "@&!*@*@(msg.vmhsKORUUtil.invalidClientPolicySet)The client policy set "
                   "retrieved is invalid.";
    } else if (host == NULL) {
        *message = "@&!*@*@(msg.vmhsKORUUtil.invalidHostPolicySet)The host policy set retrieved "
                   "is invalid.";
    } else {
        std::string clientPath = Join(opPath, "out/policy/policyState/val/policySet/");
        std::string serverPath = Join(opPath, "out/policy/serverPolicyState/");
        ret = VMHSWritePolicyBufferToDUDO(ctx, clientPath.c_str(), client);
        ret = ret < 0 ? ret
                      : VMHSWritePolicyBufferToDUDO(
                            ctx, Join(opPath, "out/policy/hostPolicyState/policySet/").c_str(),
                            host);
        ret = ret < 0 ? ret
                      : VMHSWriteServerPolicySet(ctx, clientPath.c_str(), serverPath.c_str(),
                                                 record);
        char *text = NULL;
        ret = ret < 0 ? ret
                      : VMHSMVMTCbLoadPolicy(ctx, serverPath.c_str(), instance.koru_uuid, session,
                                             &text);
        if (text != NULL) {
            *message = text;
            free(text);
        }
    }
    VMHSWipeFree(client);
    VMHSWipeFree(host);
    KoruSc_FreePolicyBlob(record);
    return ret;
}

}  // namespace

void VMHSCbUtilKORUGetInstancePolicies(DudoCtxH ctx, const char *opPath)
{
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput instanceId(ctx, "in/instanceUUID");
    KoruScSession *session = VMHSKoruSessionAt(ctx, "in/koruSession");
    if (session == NULL) {
        Log("VMHSCbUtilKORUGetInstancePolicies: Failed to get KORU session.\n");
        VMHSCmdAnswer(ctx, opPath, DUDO_E_FAIL, NULL);
        return;
    }
    KoruScInstance instance = {};
    std::string message;
    DudoRet ret = DUDO_E_FAIL;
    KoruScError code = KoruSc_InstanceInfo(session, instanceId.c_str(), &instance);
    if (code != KORUSC_OK) {
        message = Format("@&!*@*@(msg.vmhsKORUUtil.getInfoFail)Failed to get instance "
                         "information: %s.\n",
                         ServerReason(code).c_str());
    } else {
        ret = WriteInstancePolicies(ctx, opPath, session, instance, &message);
        Dudo_SetCurrentPath(ctx, opPath);
    }
    KoruSc_FreeInstanceInfo(&instance);
    KoruSc_FreeSession(session);
    VMHSCmdAnswer(ctx, opPath, ret, message.empty() ? NULL : message.c_str());
}
