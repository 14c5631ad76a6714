#include "cuiPackage.h"

#include <stdlib.h>

#include "cuiGlobal.h"
#include "cuiKoruServer.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "dudoLayoutCmd.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "uuid.h"

namespace cui {

namespace {

const char kRequests[] = "mvmt/mvmtConfig/mvmtConfigState/req/#/";
const char kRecords[] = "val/pkg/#/";

struct Component {
    int bit;
    // Null for the VM, which shows by the caller's name.
    const char *text;
    bool installer;
};

// In the order the components text lists them.
const Component kComponents[] = {
    {Package::kComponentVM, nullptr, false},
    {16, "@&!*@*@(msg.cui.package.componentKORUPolicyFile)KORU-enabled virtual machine Policy File",
     false},
    {Package::kComponentHostPolicy,
     "@&!*@*@(msg.cui.package.componentHostPolicyFile)Host Policy File", false},
    {64, "@&!*@*@(msg.cui.package.componentKORUResources)KORU-enabled virtual machine Resources",
     false},
    {128, "@&!*@*@(msg.cui.package.componentWindowsInstaller)Windows Installer", false},
    {256, "@&!*@*@(msg.cui.package.componentLinuxInstaller)Linux Installer", false},
    {1, "@&!*@*@(msg.cui.package.componentWindowsDrover)Windows Drover", true},
    {2, "@&!*@*@(msg.cui.package.componentLinuxDrover32)Linux 32-bit Drover", true},
    {4, "@&!*@*@(msg.cui.package.componentLinuxDrover64)Linux 64-bit Drover", true},
};

const char *const kTypeTexts[] = {
    "@&!*@*@(msg.cui.package.pkgTypeFull)Full",
    "@&!*@*@(msg.cui.package.pkgTypePocketKORU)Pocket KORU",
    "@&!*@*@(msg.cui.package.pkgTypePolicyUpdate)Policy Update",
    "@&!*@*@(msg.cui.package.pkgTypeUpgrade)Upgrade",
    "@&!*@*@(msg.cui.package.pkgTypeCustom)Custom",
};

const char *const kMediaTexts[] = {
    "@&!*@*@(msg.cui.package.pkgMediaCD)CD",
    "@&!*@*@(msg.cui.package.pkgMediaDVD)DVD",
    "@&!*@*@(msg.cui.package.pkgMediaCustom)Custom",
    "@&!*@*@(msg.cui.package.pkgMediaNetwork)Network",
};

const uint64 kUnitFactors[] = {1073741824ull, 1048576ull, 1024ull, 1ull};

template <size_t N>
utf::string TableText(const char *const (&table)[N], int value)
{
    return value >= 0 && size_t(value) < N ? GetLocalString(table[value]) : utf::string();
}

}  // namespace

Package::Package(VM *templateVM, const utf::string &recordPath) : vm(templateVM), path(recordPath)
{
    dudo::Ctx ctx = NewCtx();
    ctx->SetCurrentPath(path);
    pkgid = ctx["pkgid/"];
    name = ctx["name/"];
    outputDir = ctx["outputDir/"];
    createTime = ctx["createTime/"];
    notes = ctx["notes/"];
    cfgPath = ctx["cfgPath/"];
    compress = ctx["compress/"];
    mediaSize = ctx["mediaSize/"];
    pkgSize = ctx["pkgSize/"];
    diskLabel = ctx["diskLabel/"];
    pkgType = int(ctx["pkgType/"]);
    mediaType = int(ctx["mediaType/"]);
    pkgComponents = int(ctx["pkgComponents/"]);
    instCust = ctx["instCust/"];
    reimage = ctx["reimage/"];
    eula = ctx["eula/"];
    overrides = ctx["overrides/"];
    platform = ctx["platform/"];
}

Package::~Package() = default;

utf::string Package::RequestArrayPath() const
{
    return vm->GetDUDOPath() + kRequests;
}

utf::string Package::FindRecord(dudoLayout::rpc::Req &req, const utf::string &pkgid)
{
    for (dudo::ChildIterator it = req.In(kRecords).Iterate(); it.IsValid(); ++it) {
        if (utf::string(req.In(*it + "pkgid/")) == pkgid) {
            return *it;
        }
    }
    return utf::string();
}

void Package::Save(const AbortSlot &abort, const DoneSlot &done)
{
    if (!notesDirty) {
        done();
        return;
    }
    IssueNotes(abort, done);
}

void Package::IssueNotes(const AbortSlot &abort, const DoneSlot &done)
{
    dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(RequestArrayPath());
    // A record gone from the array changes nothing; the request still runs.
    utf::string record = FindRecord(req, pkgid);
    if (!record.empty()) {
        req.In(record + "notes/") = notes;
    }
    req->ConnectDone(done);
    req->ConnectAbort(sigc::bind(sigc::mem_fun(*this, &Package::OnNotesFailed), abort));
    req->mRetrySignal.connect(sigc::bind(sigc::mem_fun(*this, &Package::RetryNotes), abort, done));
    req->Invoke();
    notesDirty = false;
}

void Package::RetryNotes(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        IssueNotes(abort, done);
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void Package::OnNotesFailed(bool cancelled, const Error &e, const AbortSlot &abort)
{
    // The change was not stored: the next save sends it again.
    notesDirty = true;
    abort(cancelled, e);
}

void Package::SaveAndNotify(const AbortSlot &abort, const DoneSlot &done)
{
    Save(abort, sigc::bind(sigc::mem_fun(*this, &Package::NotifyThenDone), done));
}

void Package::NotifyThenDone(const DoneSlot &done)
{
    changed.emit();
    done();
}

void Package::SetNotes(const utf::string &text)
{
    if (text != notes) {
        notes = text;
        notesDirty = true;
    }
}

utf::string Package::NewPackageId()
{
    char *id = UUID_CreateRandom();
    if (id == nullptr) {
        throw Error("Could not create a package id.");
    }
    pkgid = id;
    free(id);
    return pkgid;
}

utf::string Package::GetTypeText(int type)
{
    return TableText(kTypeTexts, type);
}

utf::string Package::GetMediaText(int mediaType)
{
    return TableText(kMediaTexts, mediaType);
}

utf::string Package::GetComponentsText(int mask, int installerSuffix, const utf::string &vmName,
                                       int indent)
{
    const utf::string prefix(std::string(indent > 0 ? size_t(indent) : 0, '\t').c_str());
    const char lineEnd[] = "\r\n";
    if (mask == 0) {
        return prefix + GetLocalString("@&!*@*@(msg.cui.none)None") + lineEnd;
    }
    utf::string text;
    for (const Component &c : kComponents) {
        if ((mask & c.bit) == 0) {
            continue;
        }
        text += prefix + (c.text != nullptr ? GetLocalString(c.text) : vmName);
        if (c.installer && installerSuffix == 1) {
            text += GetLocalString("@&!*@*@(msg.cui.package.installerString) Installer");
        }
        text += lineEnd;
    }
    return text;
}

uint64 Package::GetUnitFactor(int unit)
{
    return unit >= 0 && size_t(unit) < std::size(kUnitFactors) ? kUnitFactors[unit] : 1;
}

uint64 Package::ToBytes(double value, int unit)
{
    const double bytes = value * double(GetUnitFactor(unit));
    // Also false for NaN.
    if (!(bytes > 0)) {
        return 0;
    }
    // 2^64: every double below it converts.
    if (bytes >= 18446744073709551616.0) {
        return UINT64_MAX;
    }
    return uint64(bytes);
}

double Package::FromBytes(uint64 bytes, int unit)
{
    return double(bytes) / double(GetUnitFactor(unit));
}

ManagedPackage::ManagedPackage(VM *templateVM, const utf::string &recordPath)
    : Package(templateVM, recordPath)
{
    RefreshEnabled(DoneSlot());
}

ManagedPackage::~ManagedPackage() = default;

void ManagedPackage::SetEnabled(bool flag)
{
    enabled = flag;
    dirty = true;
}

void ManagedPackage::RefreshEnabled(const DoneSlot &done)
{
    dudo::Ctx ctx = NewCtx();
    ctx->SetCurrentPath(GetPath());
    enabled = !bool(ctx["disabled/"]);
    if (done) {
        done();
    }
}

void ManagedPackage::Save(const AbortSlot &abort, const DoneSlot &done)
{
    if (!IsNotesDirty()) {
        // Runs inside the call: its errors go to the caller.
        Register(abort, done);
        return;
    }
    Package::Save(abort, sigc::bind(sigc::mem_fun(*this, &ManagedPackage::Guarded),
                                    &ManagedPackage::Register, abort, done));
}

void ManagedPackage::Guarded(void (ManagedPackage::*step)(const AbortSlot &, const DoneSlot &),
                             const AbortSlot &abort, const DoneSlot &done)
{
    try {
        (this->*step)(abort, done);
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

void ManagedPackage::Register(const AbortSlot &abort, const DoneSlot &done)
{
    if (!dirty) {
        UpdateRecord(abort, done);
        return;
    }
    VMKoru *koru = vm->GetKoru();
    if (koru == nullptr || !koru->GetUseServer()) {
        Warning("ManagedPackage::Save: not a serverful template\n");
        abort(false, Error(GetLocalString("@&!*@*@(msg.cui.managedPkg.internalSaveError)Internal "
                                          "error. Failed to save package properties.")));
        return;
    }
    if (!HasComponent(kComponentVM)) {
        Warning("ManagedPackage::Save: Only packages with the VM can be updated.\n");
        abort(false, Error(GetLocalString("@&!*@*@(msg.cui.managedPkg.internalError)Internal "
                                          "error.")));
        return;
    }
    KORUServer *server = koru->GetServer();
    if (server == nullptr) {
        Warning("ManagedPackage::Save: not connected to the management server\n");
        abort(false, Error(GetLocalString("@&!*@*@(msg.cui.managedPkg.notConnected)Not connected "
                                          "to the management server.")));
        return;
    }
    VMStatus *status = vm->GetStatus();
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(vm->GetDUDOPath() + "cmd/##/", "registerPkg");
    cmd.In("koruSession/") = server->GetSessionString();
    cmd.In("mvmtid/") = status != nullptr ? status->GetManagedVMId() : utf::string();
    cmd.In("pkgid/") = pkgid;
    cmd.In("disabled/") = !enabled;
    cmd->ConnectDone(sigc::bind(sigc::mem_fun(*this, &ManagedPackage::Guarded),
                                &ManagedPackage::UpdateRecord, abort, done));
    cmd->ConnectAbort(abort);
    cmd->Invoke();
}

void ManagedPackage::UpdateRecord(const AbortSlot &abort, const DoneSlot &done)
{
    if (!dirty) {
        RefreshEnabled(done);
        return;
    }
    IssueRecord(abort, done);
}

void ManagedPackage::IssueRecord(const AbortSlot &abort, const DoneSlot &done)
{
    dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(RequestArrayPath());
    utf::string record = FindRecord(req, pkgid);
    if (!record.empty()) {
        req.In(record + "disabled/") = !enabled;
    }
    req->ConnectDone(sigc::bind(sigc::mem_fun(*this, &ManagedPackage::Guarded),
                                &ManagedPackage::RefreshThenDone, abort, done));
    req->ConnectAbort(sigc::bind(sigc::mem_fun(*this, &ManagedPackage::OnRecordFailed), abort));
    req->mRetrySignal.connect(sigc::bind(sigc::mem_fun(*this, &ManagedPackage::Guarded),
                                         &ManagedPackage::IssueRecord, abort, done));
    req->Invoke();
    dirty = false;
}

void ManagedPackage::RefreshThenDone(const AbortSlot &, const DoneSlot &done)
{
    RefreshEnabled(done);
}

void ManagedPackage::OnRecordFailed(bool cancelled, const Error &e, const AbortSlot &abort)
{
    // The flag was not recorded: the next save sends it again.
    dirty = true;
    abort(cancelled, e);
}

}  // namespace cui
