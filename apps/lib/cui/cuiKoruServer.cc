#include "cuiKoruServer.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "castrelGuestLogin.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostMgr.h"
#include "cuiKoruInstance.h"
#include "cuiKoruInstanceQuery.h"
#include "cuiKoruServerMgr.h"
#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "err.h"
#include "file.h"
#include "koruscCalls.h"
#include "locations.h"
#include "log.h"

namespace cui {

namespace {

using CmdRef = dudoLayout::rpc::CmdImpl::Ref;

const int kCustomFields = 9;

utf::string Text(const char *s)
{
    return s != nullptr ? utf::string(s) : utf::string();
}

utf::string Trimmed(const utf::string &text)
{
    std::string s = text.c_str();
    const char *blanks = " \t\r\n\f\v";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return utf::string();
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1).c_str();
}

utf::string CodeMessage(KoruScError code)
{
    const char *msg = KoruSc_Err2MsgString(code);
    return msg != nullptr ? GetLocalString(msg) : utf::string();
}

// Session texts are bearer credentials: wiped before they are freed.
void WipeAndFree(char *text)
{
    CastrelWipeCredential(&text);
}

// Indices 0 to 8 name the nine custom fields; another is the caller's mistake, refused.
bool CheckIndex(int index)
{
    if (index >= 0 && index < kCustomFields) {
        return true;
    }
    Log("KORUServerImpl: custom field index %d is out of range.\n", index);
    return false;
}

dudoLayout::rpc::Cmd NewCmd(const utf::string &arrayPath, const char *op, const AbortSlot &abort)
{
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(arrayPath, op);
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    return cmd;
}

utf::string LocalCmdArray()
{
    Host *host = GetLocalHost();
    if (host == nullptr) {
        throw NullPointerError();
    }
    return host->GetDUDOPath() + "util/KORU/cmd/##/";
}

// Runs what builds and invokes a command; a failure to issue it reaches abort.
void Issue(const AbortSlot &abort, const std::function<void()> &issue)
{
    try {
        issue();
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

}  // namespace

utf::string KoruServerCertificateFolder()
{
    char *path = Location_UserPath(LOCATION_USER_APP_SUPPORT "/Server Certificates");
    utf::string folder = path;
    free(path);
    return folder;
}

bool KoruServerIsPlainHostName(const utf::string &hostName)
{
    std::string name = Trimmed(hostName).c_str();
    if (name.empty() || name.find("..") != std::string::npos) {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ' ' || c == '\t') {
            return false;
        }
    }
    return true;
}

KORUServer::~KORUServer() = default;

KORUServerImpl::KORUServerImpl(const utf::string &hostName, int port, bool secure)
    : mHostName(hostName), mPort(port), mSecure(secure)
{
}

KORUServerImpl::~KORUServerImpl()
{
    destroyed.emit(GetURL());
    destroyed.clear();
    if (mSession != nullptr) {
        KoruSc_SessionClose(mSession);
        KoruSc_FreeSession(mSession);
    }
}

utf::string KORUServerImpl::GetURL()
{
    return KoruServerMakeURL(mHostName, mPort, mSecure);
}

void KORUServerImpl::Authenticate(const utf::string &password, const AbortSlot &abort,
                                  const DoneSlot &done)
{
    Issue(abort, [&] {
        dudoLayout::rpc::Cmd cmd = NewCmd(LocalCmdArray(), "authenticateSession", abort);
        cmd.In("koruSession/") = GetSessionString();
        cmd.In("password/") = password;
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->Invoke();
    });
}

void KORUServerImpl::Authenticate(const utf::string &userName, const utf::string &password,
                                  const utf::string &domain, const AbortSlot &abort,
                                  const DoneSlot &done)
{
    Issue(abort, [&] {
        dudoLayout::rpc::Cmd cmd = NewCmd(LocalCmdArray(), "authenticateSession", abort);
        cmd.In("koruSession/") = GetSessionString();
        cmd.In("username/") = userName;
        cmd.In("password/") = password;
        cmd.In("domain/") = domain;
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->Invoke();
    });
}

void KORUServerImpl::GetConnectionInfo(utf::string &hostName, int &port, bool &secure)
{
    hostName = mHostName;
    port = mPort;
    secure = mSecure;
}

utf::string KORUServerImpl::GetDisplayName()
{
    if ((mSecure && mPort == 443) || (!mSecure && mPort == 80)) {
        return mHostName;
    }
    return Format("%s:%d", mHostName.c_str(), mPort);
}

void KORUServerImpl::CheckKORUExists(const utf::string &mvmtid, const utf::string &objectPath,
                                     const AbortSlot &abort, const ExistsSlot &done)
{
    Issue(abort, [&] {
        dudoLayout::rpc::Cmd cmd = NewCmd(objectPath + "cmd/##/", "checkKORUExists", abort);
        cmd.In("koruSession/") = GetSessionString();
        cmd.In("mvmtid/") = mvmtid;
        cmd->mDoneSignal.connect([done](CmdRef finished) { done(bool(finished->Out("exists/"))); });
        cmd->Invoke();
    });
}

void KORUServerImpl::OpenSession(const AbortSlot &abort, const OpenDoneSlot &done)
{
    // The host services name the certificate file after the host.
    if (!KoruServerIsPlainHostName(mHostName)) {
        CallAbort(abort, false, Error(KoruServerBadHostText()));
        return;
    }
    // An absolute path in a folder of the user's own, which the host services fill through
    // the durable replace.
    utf::string certFile;
    if (mSecure) {
        utf::string folder = KoruServerCertificateFolder();
        if (!File_EnsurePrivateDirectoryHierarchy(folder.c_str(), 0700, 0755)) {
            CallAbort(abort, false, Error(Format("Cannot create the folder \"%s\": %s",
                                                 folder.c_str(), Err_ErrString())));
            return;
        }
        certFile = folder + "/" + Trimmed(mHostName) + ".crt";
    }
    Issue(abort, [&] {
        dudoLayout::rpc::Cmd cmd = NewCmd(LocalCmdArray(), "openSession", abort);
        cmd.In("hostname/") = mHostName;
        cmd.In("port/") = mPort;
        cmd.In("secure/") = mSecure;
        cmd.In("certFilename/") = certFile;
        cmd->mDoneSignal.connect(sigc::track_obj(
            [this, abort, done](CmdRef finished) { OnSessionOpened(finished, abort, done); },
            *this));
        cmd->Invoke();
    });
}

// Every output is read before the object changes; a value that does not convert fails the
// command as a whole.
void KORUServerImpl::OnSessionOpened(const dudoLayout::rpc::CmdImpl::Ref &cmd,
                                     const AbortSlot &abort, const OpenDoneSlot &done)
{
    int protocolVersion = int(cmd->Out("protocolVersion/"));
    bool usesLDAP = bool(cmd->Out("usesLDAP/"));
    utf::string domain = usesLDAP ? utf::string(cmd->Out("domain/")) : utf::string();
    utf::string text = cmd->Out("session/");
    KoruScSession *session = KoruSc_SessionFromImportString(text.c_str());
    CastrelWipeBytes(const_cast<char *>(text.c_str()), text.bytes());
    if (session == nullptr) {
        CallAbort(abort, false,
                  Error(GetLocalString("@&!*@*@(msg.cui.koruServer.badSession)The KORU "
                                       "Management Server's session could not be read.")));
        return;
    }
    if (mSession != nullptr) {
        KoruSc_FreeSession(mSession);
    }
    mSession = session;
    mProtocolVersion = protocolVersion;
    mUsesLDAP = usesLDAP;
    mDomain = domain;
    done(mUsesLDAP ? 1 : 2);
}

void KORUServerImpl::CloseSession(const AbortSlot &abort, const DoneSlot &done)
{
    KoruScError code = KoruSc_SessionClose(mSession);
    if (code != KORUSC_OK) {
        CallAbort(abort, false, Error(CodeMessage(code)));
        return;
    }
    KoruSc_FreeSession(mSession);
    mSession = nullptr;
    done();
}

utf::string KORUServerImpl::GetSessionString()
{
    char *text = mSession != nullptr ? KoruSc_SessionToImportString(mSession) : nullptr;
    utf::string out = Text(text);
    if (text != nullptr) {
        WipeAndFree(text);
    }
    return out;
}

utf::string KORUServerImpl::GetCertificateFile()
{
    if (!KoruServerIsPlainHostName(mHostName)) {
        return utf::string();
    }
    utf::string name = KoruServerCertificateFolder() + "/" + Trimmed(mHostName) + ".crt";
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? name : utf::string();
}

int KORUServerImpl::Count(const KoruScInstanceQuery &query)
{
    int32_t count = 0;
    KoruScError code = KoruSc_InstanceQueryCount(mSession, &query, &count);
    if (code != KORUSC_OK) {
        const char *text = KoruSc_Err2String(code);
        Log("KORUServerImpl::GetInstancesCount failed: %s\n", text != nullptr ? text : "");
        return 0;
    }
    return count;
}

int KORUServerImpl::GetInstancesCount(const InstanceQuery *query)
{
    KoruScInstanceQuery translated;
    memset(&translated, 0, sizeof translated);
    if (query != nullptr) {
        translated = KoruServerBuildInstanceQuery(*query);
    }
    int count = Count(translated);
    KoruServerFreeInstanceQuery(translated);
    return count;
}

int KORUServerImpl::GetInstancesCount(const utf::string &mvmtid)
{
    InstanceQuery query;
    query.koruUuid = mvmtid;
    query.koruUuidExact = true;
    KoruScInstanceQuery translated = KoruServerBuildInstanceQuery(query);
    translated.previewClause.type = KORUSC_CLAUSE_EQUALS;
    translated.previewClause.val0 = 0;
    int count = Count(translated);
    KoruServerFreeInstanceQuery(translated);
    return count;
}

void KORUServerImpl::GetInstances(const InstanceQuery *query, const AbortSlot &abort,
                                  const InstancesSlot &done)
{
    KoruScInstanceQuery translated;
    memset(&translated, 0, sizeof translated);
    translated.limit = 50;
    if (query != nullptr) {
        translated = KoruServerBuildInstanceQuery(*query);
    }
    KoruScInstance *records = nullptr;
    int32_t count = 0;
    KoruScError code = KoruSc_InstanceQueryExt(mSession, &translated, &records, &count);
    KoruServerFreeInstanceQuery(translated);
    if (code != KORUSC_OK) {
        CallAbort(abort, false,
                  Error(Format(GetLocalString("@&!*@*@(msg.cui.koruServer.getInstancesFail)Failed "
                                              "to fetch instances from the server: %s")
                                   .c_str(),
                               CodeMessage(code).c_str())));
        return;
    }
    std::vector<KORUInstance *> instances;
    for (int32_t i = 0; i < count; i++) {
        instances.push_back(new KORUInstanceImpl(this, records[i]));
    }
    KoruSc_FreeInstanceInfoArray(records, count);
    done(instances);
}

KORUInstance *KORUServerImpl::GetInstance(const utf::string &uuid)
{
    KoruScInstance record;
    memset(&record, 0, sizeof record);
    if (!GetInstanceInfo(uuid, &record)) {
        return nullptr;
    }
    KORUInstance *instance = new KORUInstanceImpl(this, record);
    KoruSc_FreeInstanceInfo(&record);
    return instance;
}

bool KORUServerImpl::GetInstanceInfo(const utf::string &uuid, KoruScInstance *record)
{
    return KoruSc_InstanceInfo(mSession, uuid.c_str(), record) == KORUSC_OK;
}

utf::string KORUServerImpl::GetKORUName(const utf::string &mvmtid)
{
    KoruScKoru koru = {};
    if (KoruSc_KoruInfo(mSession, mvmtid.c_str(), &koru) != KORUSC_OK) {
        return utf::string();
    }
    utf::string name = Text(koru.name);
    KoruSc_FreeKoruInfo(&koru);
    return name;
}

bool KORUServerImpl::SetKORUName(const utf::string &mvmtid, const utf::string &name)
{
    KoruScKoru koru = {};
    if (KoruSc_KoruInfo(mSession, mvmtid.c_str(), &koru) != KORUSC_OK) {
        return false;
    }
    free(koru.name);
    koru.name = strdup(name.c_str());
    bool ok = KoruSc_KoruUpdate(mSession, &koru) == KORUSC_OK;
    KoruSc_FreeKoruInfo(&koru);
    return ok;
}

bool KORUServerImpl::PackageExists(const utf::string &packageId)
{
    KoruScPackage package = {};
    bool ok = KoruSc_PackageInfo(mSession, packageId.c_str(), &package) == KORUSC_OK;
    if (ok) {
        KoruSc_FreePackageInfo(&package);
    }
    return ok;
}

utf::string KORUServerImpl::GetPackageName(const utf::string &packageId)
{
    KoruScPackage package = {};
    if (KoruSc_PackageInfo(mSession, packageId.c_str(), &package) != KORUSC_OK) {
        return utf::string();
    }
    utf::string name = Text(package.name);
    KoruSc_FreePackageInfo(&package);
    return name;
}

bool KORUServerImpl::DeleteInstance(const utf::string &uuid)
{
    return KoruSc_InstanceDelete(mSession, uuid.c_str()) == KORUSC_OK;
}

bool KORUServerImpl::SetInstanceRevoked(const utf::string &uuid, bool revoke)
{
    KoruScError code = revoke ? KoruSc_InstanceRevoke(mSession, uuid.c_str())
                              : KoruSc_InstanceEnable(mSession, nullptr, nullptr, uuid.c_str());
    return code == KORUSC_OK;
}

bool KORUServerImpl::SetInstancePassword(const utf::string &uuid, const utf::string &password)
{
    return KoruSc_InstanceSetPassword(mSession, uuid.c_str(), password.c_str()) == KORUSC_OK;
}

bool KORUServerImpl::SetInstanceCustomField(const utf::string &uuid, int index,
                                            const utf::string &text)
{
    return CheckIndex(index) &&
           KoruSc_InstanceSetCustomField(mSession, uuid.c_str(), index, text.c_str()) == KORUSC_OK;
}

std::map<int, utf::string> KORUServerImpl::GetCustomFieldNames()
{
    std::map<int, utf::string> names;
    char **array = nullptr;
    if (KoruSc_InstanceGetAllCustomFieldNames(mSession, &array) == KORUSC_OK && array != nullptr) {
        for (int i = 0; i < kCustomFields; i++) {
            names[i] = Text(array[i]);
        }
    }
    KoruSc_FreeCustomFieldNames(array);
    return names;
}

utf::string KORUServerImpl::GetCustomFieldName(int index)
{
    char *name = nullptr;
    if (!CheckIndex(index) ||
        KoruSc_InstanceGetCustomFieldName(mSession, index, &name) != KORUSC_OK) {
        return utf::string();
    }
    utf::string out = Text(name);
    free(name);
    return out;
}

bool KORUServerImpl::SetCustomFieldName(int index, const utf::string &name)
{
    return CheckIndex(index) &&
           KoruSc_InstanceSetCustomFieldName(mSession, index, name.c_str()) == KORUSC_OK;
}

bool KORUServerImpl::ClearCustomField(int index)
{
    return CheckIndex(index) && KoruSc_InstanceClearCustomField(mSession, index) == KORUSC_OK;
}

int KORUServerImpl::GetAuthType(const utf::string &mvmtid)
{
    KoruScServerPolicy *policy = nullptr;
    if (KoruSc_PolicyAdminRetrieve(mSession, mvmtid.c_str(), 0, nullptr, nullptr, &policy) !=
            KORUSC_OK ||
        policy == nullptr) {
        return 0;
    }
    int type = 0;
    switch (policy->authType) {
        case KORUSC_AUTH_NONE:
            type = 1;
            break;
        case KORUSC_AUTH_USERDIRECTORY:
            type = 2;
            break;
        case KORUSC_AUTH_PASSWORD:
            type = 3;
            break;
        case KORUSC_AUTH_SCRIPT:
            type = 4;
            break;
        default:
            break;
    }
    KoruSc_FreePolicyBlob(policy);
    return type;
}

}  // namespace cui
