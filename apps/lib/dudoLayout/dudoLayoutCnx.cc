#include "dudoLayoutCnx.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cuiGlobal.h"
#include "dudoCnx.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "preference.h"
#include "ssl.h"
#include "str.h"
#include "vm_assert.h"
#include "vmclient.h"

namespace dudoLayout {

namespace {

const int kSamePrincipalAndPoll = 9;
const int kCloneForReconnect = 15;  // principal, callbacks, current path and poll
const uint32 kDefaultPort = 902;
const char *const kSpace = " \t\n\v\f\r";
const char kMountState[] = "type/sub/mountState/";
const char kMountPaths[] = "val/path/#/";  // below kMountState
const char *const kVMSubtrees[] = {"cfgPath/", "rux/",  "msg/", "led/",     "guest/",
                                   "status/",  "user/", "cmd/", "snapshot/"};

// The VM's main subtrees, not the VM's path itself: the database refuses a mount that covers
// another one of the same request.
std::vector<utf::string> VMSubtreePaths(const utf::string &vmPath)
{
    std::vector<utf::string> paths;
    for (const char *subtree : kVMSubtrees) {
        paths.push_back(vmPath + subtree);
    }
    return paths;
}

// The error of a failed VM-client call; its text is freed here. Made only on failure: an
// error of a success code is logged as an internal error.
dudo::Error TakeError(DudoRet ret, char *errorText)
{
    dudo::Error e(ret, utf::string(errorText != nullptr ? errorText : ""));
    free(errorText);
    return e;
}

// The port of a server text's last ":" part: one decimal number from 1 to 65535, white space
// around it allowed.
bool ParsePort(const char *text, uint32 *port)
{
    const char *digits = text + strspn(text, kSpace);
    if (!isdigit((unsigned char)*digits)) {
        return false;  // also a sign, which a port does not have
    }
    errno = 0;
    char *end = nullptr;
    unsigned long value = strtoul(digits, &end, 10);
    if (errno != 0 || value < 1 || value > 65535 || end[strspn(end, kSpace)] != '\0') {
        return false;
    }
    *port = (uint32)value;
    return true;
}

}  // namespace

Cnx::Cnx(const cui::ServerKey &key, rpc::Mgr *mgr, const dudo::Ctx &ctx)
    : mMgr(mgr), mCtx(ctx->Clone(kSamePrincipalAndPoll)), mKey(key)
{
    Init();
}

Cnx::Cnx(rpc::Mgr *mgr, const dudo::Ctx &ctx) : mMgr(mgr), mCtx(ctx->Clone(kSamePrincipalAndPoll))
{
    Init();
}

Cnx::Cnx(const Cnx &other)
    : sigc::trackable(),
      mMgr(other.mMgr),
      mCtx(other.mCtx->Clone(kSamePrincipalAndPoll)),
      mKey(other.mKey)
{
    Init();
}

void Cnx::Init()
{
    mFd = -1;
    mCtx->SetCurrentPath("/");
    mPoll = Dudo_GetPollInterface(mCtx.GetDudoCtx());  // with a reference for us
    if (mPoll == nullptr && mMgr != nullptr) {
        mPoll = mMgr->GetPoll();
    }
}

Cnx::~Cnx()
{
    mClosing = true;
    closed.emit();
    closed.clear();
    if (!mCnxPath.empty()) {
        std::vector<utf::string> locals = MountLocals();
        DudoRet ret = DudoCnx_RemoveConnection(Dudo_GetDb(mCtx.GetDudoCtx()), mCnxPath.c_str());
        if (ret < 0) {
            // The link may be gone already; the local tree is cleaned all the same.
            Warning("dudoLayout::Cnx: removing the connection %s failed: %s\n", mCnxPath.c_str(),
                    Dudo_GetErrorText(ret));
        }
        for (const utf::string &local : locals) {
            Dudo_Unset(mCtx.GetDudoCtx(), local.c_str());
        }
        if (!mRmtDbPath.empty()) {
            Dudo_Unset(mCtx.GetDudoCtx(), mRmtDbPath.c_str());
        }
    }
    if (mPoll != nullptr) {
        mPoll->Release(mPoll);
    }
    if (mFd != -1) {
        close(mFd);
    }
}

void Cnx::SetServer(const utf::string &server, const utf::string &user, const utf::string &password)
{
    mKey.mRemote = true;
    std::string text = server.c_str();
    size_t colon = text.rfind(':');
    uint32 port = 0;
    if (colon != std::string::npos && ParsePort(text.c_str() + colon + 1, &port)) {
        mKey.mHost = utf::string(text.substr(0, colon).c_str());
        mKey.mPort = port;
    } else {
        mKey.mHost = server;
        mKey.mPort = kDefaultPort;
    }
    mKey.mUser = user;
    mKey.SetPassword(password);
}

bool Cnx::CertParams(SSLVerifyParam *params) const
{
    if (mKey.mThumbprint.empty()) {
        return false;
    }
    if (mKey.mHost.bytes() >= sizeof params->hostName ||
        mKey.mThumbprint.bytes() >= sizeof params->thumbprintString) {
        dudo::ThrowError(dudo::Error(DUDO_E_INVALID_ARG,
                                     utf::string("The host name or the certificate thumbprint "
                                                 "of the server is too long.")));
    }
    memset(params, 0, sizeof *params);
    Str_Strcpy(params->hostName, mKey.mHost.c_str(), sizeof params->hostName);
    Str_Strcpy(params->thumbprintString, mKey.mThumbprint.c_str(), sizeof params->thumbprintString);
    return true;
}

utf::string Cnx::ConsoleArgs(int logLevel) const
{
    std::string args;
    char *libdir = Preference_GetString(nullptr, "libdir");
    if (libdir != nullptr) {
        args = std::string("-s libdir=") + libdir;
        free(libdir);
    }
    if (logLevel != 0) {
        args += (args.empty() ? "-l " : " -l ") + std::to_string(logLevel);
    }
    args += cui::GetClientInfo().c_str();
    return utf::string(args.c_str());
}

void Cnx::Connect(const utf::string &rmksPath, int rmksFlag, const utf::string &cfgPath,
                  const utf::string &vmPath, bool useDuDo, int logLevel)
{
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    char *errorText = nullptr;
    utf::string password = mKey.GetPassword();
    DudoRet ret;
    if (!mKey.mRemote && useDuDo) {
        ret = VMClient_ConnectRUX(nullptr, 0, nullptr, cfgPath.c_str(), mKey.mUser.c_str(),
                                  password.c_str(), nullptr, mCtx.GetDudoCtx(), mPoll, cnxPath,
                                  &errorText);
    } else {
        SSLVerifyParam params;
        bool withCert = CertParams(&params);
        utf::string args = ConsoleArgs(logLevel);
        ret =
            VMClient_ConnectMKS(mKey.mHost.c_str(), mKey.mPort, withCert ? &params : nullptr,
                                cfgPath.c_str(), mKey.mUser.c_str(), password.c_str(),
                                rmksPath.c_str(), vmPath.c_str(), cnxPath, nullptr, &mRmksHandle,
                                &mFd, rmksFlag, mCtx.GetDudoCtx(), mPoll, args.c_str(), &errorText);
    }
    password.wipe();
    if (ret < 0) {
        dudo::ThrowError(TakeError(ret, errorText));
    }
    free(errorText);
    SetCnxPath(utf::string(cnxPath));
    mSecure = true;
}

void Cnx::ReconnectMKS(const cui::ServerKey &key, const utf::string &cfgPath,
                       const utf::string &vmPath)
{
    dudo::Ctx vmCtx = mCtx->Clone(kCloneForReconnect);
    vmCtx->SetCurrentPath(vmPath);
    mKey = key;
    SSLVerifyParam params;
    bool withCert = CertParams(&params);
    if (!mKey.mRemote) {
        NOT_IMPLEMENTED();  // only a remote console can be reconnected
    }
    char *errorText = nullptr;
    utf::string password = mKey.GetPassword();
    DudoRet ret = VMClient_ReconnectRemoteMKS(
        mKey.mHost.c_str(), mKey.mPort, withCert ? &params : nullptr, cfgPath.c_str(),
        mKey.mUser.c_str(), password.c_str(), vmCtx.GetDudoCtx(), mRmksHandle, mFd, &errorText);
    password.wipe();
    if (ret < 0) {
        dudo::ThrowError(TakeError(ret, errorText));
    }
    free(errorText);
}

void Cnx::SetCnxPath(const utf::string &path)
{
    mCnxPath = path;
    mMountStatePath = path + kMountState;
    mCtx[path + "lastError/"].Register(sigc::mem_fun(*this, &Cnx::OnLastError), false);
}

void Cnx::OnLastError()
{
    // The dispatch holds the context until this returns.
    delete this;
}

void Cnx::ConnectServer(const DoneSlot &done, const ErrorSlot &error)
{
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    char *errorText = nullptr;
    Bool usesSSL = FALSE;
    DudoRet ret;
    if (mKey.mRemote) {
        std::string server = std::string(mKey.mHost.c_str()) + ":" + std::to_string(mKey.mPort);
        utf::string password = mKey.GetPassword();
        ret = VMClient_ConnectServer(mCtx.GetDudoCtx(), mPoll, server.c_str(), mKey.mUser.c_str(),
                                     password.c_str(), cnxPath, &usesSSL, &errorText);
        password.wipe();
    } else {
        ret = VMClient_ConnectServer(mCtx.GetDudoCtx(), mPoll, nullptr, nullptr, nullptr, cnxPath,
                                     &usesSSL, &errorText);
    }
    if (ret < 0) {
        error(TakeError(ret, errorText));
        return;
    }
    free(errorText);
    try {
        SetCnxPath(utf::string(cnxPath));
        mSecure = !mKey.mRemote || usesSSL;
        mRmtDbPath = mCtx->GetAbsPath(mCtx->NewArrayIndex("/rmtDb/#/"));
        Mount(utf::string("/db/info/"), mRmtDbPath + "info/", done, error);
    } catch (const dudo::Error &failure) {
        error(failure);
    }
}

void Cnx::Mount(const std::vector<utf::string> &remotePaths,
                const std::vector<utf::string> &localPaths, const DoneSlot &done,
                const ErrorSlot &error)
{
    try {
        rpc::Req req = mMgr->NewDbReq(mMountStatePath + "req/#/");
        for (size_t i = 0; i < localPaths.size(); i++) {
            utf::string element = req.In("val/path/#/").NewArrayIndex();
            req.In(element + "remote/") = remotePaths[i];
            req.In(element + "local/") = localPaths[i];
        }
        req->mDoneSignal.connect(done);
        req->mErrorSignal.connect(error);
        void (Cnx::*again)(const std::vector<utf::string> &, const std::vector<utf::string> &,
                           const DoneSlot &, const ErrorSlot &) = &Cnx::Mount;
        req->mRetrySignal.connect(
            sigc::bind(sigc::mem_fun(*this, again), remotePaths, localPaths, done, error));
        req->Invoke();
    } catch (const dudo::Error &e) {
        error(e);
    }
}

void Cnx::Mount(const utf::string &remotePath, const utf::string &localPath, const DoneSlot &done,
                const ErrorSlot &error)
{
    Mount(std::vector<utf::string>{remotePath}, std::vector<utf::string>{localPath}, done, error);
}

void Cnx::Mount(const utf::string &path, const DoneSlot &done, const ErrorSlot &error)
{
    Mount(path, path, done, error);
}

void Cnx::Unmount(const std::vector<utf::string> &localPaths, const DoneSlot &done,
                  const ErrorSlot &error)
{
    try {
        rpc::Req req = mMgr->NewDbReq(mMountStatePath + "req/#/");
        for (const utf::string &local : localPaths) {
            std::string element = FindMount(local).c_str();
            if (element.empty()) {
                Log("dudoLayout::Cnx::Unmount: nothing is mounted at %s\n", local.c_str());
                continue;
            }
            std::string relative = element.substr(strlen(mMountStatePath.c_str()));
            req.In(utf::string(relative.c_str()) + "present/") = false;
        }
        req->mDoneSignal.connect(done);
        req->mErrorSignal.connect(error);
        req->mRetrySignal.connect(
            sigc::bind(sigc::mem_fun(*this, &Cnx::Unmount), localPaths, done, error));
        req->Invoke();
    } catch (const dudo::Error &e) {
        error(e);
    }
}

void Cnx::MountVM(const utf::string &vmPath, const DoneSlot &done, const ErrorSlot &error)
{
    std::vector<utf::string> paths = VMSubtreePaths(vmPath);
    Mount(paths, paths, done, error);
}

void Cnx::UnmountVM(const utf::string &vmPath, const DoneSlot &done, const ErrorSlot &error)
{
    Unmount(VMSubtreePaths(vmPath), done, error);
}

void Cnx::SetLaunchArgs(const utf::string &rmksPath, int rmksOption, const utf::string &cfgPath,
                        const utf::string &vmPath, bool productLineTrq, int launchOption)
{
    mLaunch = LaunchArgs{rmksPath, rmksOption, cfgPath, vmPath, productLineTrq, launchOption};
}

void Cnx::MountMKS(const utf::string &vmPath, const DoneSlot &done, const ErrorSlot &error)
{
    if (mLaunch && mCnxPath.empty()) {
        try {
            Connect(mLaunch->rmksPath, mLaunch->launchOption != 0, mLaunch->cfgPath,
                    mLaunch->vmPath, !mLaunch->productLineTrq, mLaunch->rmksOption);
        } catch (const dudo::Error &e) {
            error(e);
            return;
        }
    }
    utf::string local = vmPath + "mks/";
    Mount(mKey.mRemote ? local : utf::string("/vm/#_RUX/mks/"), local, done, error);
}

void Cnx::UnmountMKS(const utf::string &vmPath, const DoneSlot &done, const ErrorSlot &error)
{
    Unmount(std::vector<utf::string>{vmPath + "mks/"}, done, error);
}

utf::string Cnx::FindMount(const utf::string &localPath)
{
    for (dudo::ChildIterator it(mCtx, mMountStatePath + kMountPaths); it.IsValid(); ++it) {
        utf::string element = mCtx->GetAbsPath(*it);
        if (mCtx[element + "local/"] == localPath) {
            return element;
        }
    }
    return utf::string();
}

std::vector<utf::string> MountedLocals(const dudo::Ctx &ctx, const utf::string &cnxPath)
{
    std::vector<utf::string> locals;
    try {
        for (dudo::ChildIterator it(ctx, cnxPath + kMountState + kMountPaths); it.IsValid(); ++it) {
            locals.push_back(ctx[ctx->GetAbsPath(*it) + "local/"]);
        }
    } catch (const dudo::Error &e) {
        Warning("dudoLayout::Cnx: reading the mounts of %s failed: %s\n", cnxPath.c_str(),
                e.what());
    }
    return locals;
}

std::vector<utf::string> Cnx::MountLocals()
{
    return MountedLocals(mCtx, mCnxPath);
}

void Cnx::QueryHosts(const HostsSlot &done, const ErrorSlot &error)
{
    try {
        rpc::Cmd cmd = mMgr->NewCmd(mRmtDbPath + "info/cmd/##/", utf::string("query"));
        cmd.In("searchPath/") = utf::string("/host2/#/");
        cmd->mDoneSignal.connect(sigc::bind(sigc::mem_fun(*this, &Cnx::OnQueryDone), done, error));
        cmd->mErrorSignal.connect(error);
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        error(e);
    }
}

void Cnx::OnQueryDone(const Glib::RefPtr<rpc::CmdImpl> &cmd, const HostsSlot &done,
                      const ErrorSlot &error)
{
    std::list<utf::string> hosts;
    try {
        dudo::ProxyContext matches = cmd->Out(utf::string("match/#/"));
        for (dudo::ChildIterator it(mCtx, matches.GetAbsPath()); it.IsValid(); ++it) {
            utf::string path = mCtx[mCtx->GetAbsPath(*it) + "path/"];
            // Text from the server: only host elements may become mount points later.
            if (VMClientIsHostPath(path.c_str())) {
                hosts.push_back(path);
            } else {
                Log("dudoLayout::Cnx::QueryHosts: ignoring the host path '%s'\n", path.c_str());
            }
        }
    } catch (const dudo::Error &e) {
        error(e);
    }
    done(hosts);
}

}  // namespace dudoLayout
