#include "cuiStreamMgr.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "cuiDeviceMgr.h"
#include "cuiVMDeviceMgr.h"
#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiHostSettings.h"
#include "cuiHttpDownload.h"
#include "cuiScheduler.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMMgr.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dudoLayoutMgr.h"
#include "dudovmcfg.h"
#include "file.h"
#include "httpUtil.h"
#include "log.h"
#include "utilSafeTmp.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceHardDisk.h"

namespace cui {

namespace {

const char kBadURL[] =
    "@&!*@*@(msg.cui.streamMgr.errorBadURL)Unable to open remote virtual "
    "machine: \"%s\" is not a valid network address.";
const char kDownloadFailed[] =
    "@&!*@*@(msg.cui.streamMgr.errorDownloadFailed)Cannot download the remote virtual machine "
    "location. Please check your network access and try again.";
const unsigned kStreamChangeDelayMs = 1500;
const int kHardDiskType = 16;

// What one opening carries from one step to the next.
struct Opening {
    int fd = -1;
    utf::string tempPath;
    utf::string url;
    Host *host = nullptr;
    AbortSlot abort;
    StreamMgr::PathDoneSlot done;
    dudoLayout::rpc::Cmd cmd;
    utf::string defaultVMPath;
    utf::string fileName;

    // The download's own file goes; descriptor 0 is a descriptor like any other.
    void ReleaseTemp()
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
        if (!tempPath.empty()) {
            File_UnlinkNoFollowIfExists(tempPath.c_str());
            tempPath = utf::string();
        }
    }
    ~Opening() { ReleaseTemp(); }
};
using OpeningRef = std::shared_ptr<Opening>;

bool StartsWith(const utf::string &text, const char *prefix)
{
    return text.bytes() >= strlen(prefix) && strncmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

utf::string AfterLastSlash(const utf::string &url)
{
    const char *slash = strrchr(url.c_str(), '/');
    return slash == nullptr ? url : utf::string(slash + 1);
}

utf::string UpToLastSlash(const utf::string &url)
{
    const std::string text = url.c_str();
    size_t slash = text.rfind('/');
    return utf::string(slash == std::string::npos ? "" : text.substr(0, slash).c_str());
}

struct ParsedUrl {
    bool ok = false;
    std::string scheme;
    std::string host;
    uint16 port = 0;
    std::string path;
};

ParsedUrl ParseUrl(const utf::string &url)
{
    ParsedUrl parsed;
    char *scheme = nullptr;
    char *host = nullptr;
    char *path = nullptr;
    parsed.ok = HttpUtil_ParseUrl(url.c_str(), &scheme, &host, &parsed.port, &path, nullptr);
    if (parsed.ok) {
        parsed.scheme = scheme != nullptr ? scheme : "";
        parsed.host = host != nullptr ? host : "";
        parsed.path = path != nullptr ? path : "";
    }
    free(scheme);
    free(host);
    free(path);
    return parsed;
}

bool SameOrigin(const utf::string &existing, const utf::string &url)
{
    if (existing.empty()) {
        return false;
    }
    if (existing == url) {
        return true;
    }
    ParsedUrl a = ParseUrl(existing);
    ParsedUrl b = ParseUrl(url);
    return a.ok && b.ok && a.port == b.port &&
           strcasecmp(a.scheme.c_str(), b.scheme.c_str()) == 0 &&
           strcasecmp(a.host.c_str(), b.host.c_str()) == 0 &&
           strcasecmp(a.path.c_str(), b.path.c_str()) == 0;
}

// The text of a downloaded node; an unreadable one counts as empty.
utf::string ReadOrEmpty(const dudo::Ctx &ctx, const utf::string &path)
{
    try {
        return ctx[path];
    } catch (const dudo::Error &e) {
        Warning("StreamMgr: unreadable value %s: %s\n", path.c_str(), e.what());
        return utf::string();
    }
}

// A name of several path components, or "." or "..", as one component.
utf::string OneComponent(const utf::string &name)
{
    std::string text = name.c_str();
    for (char &c : text) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    if (text == "." || text == "..") {
        text = std::string(text.size(), '_');
    }
    return utf::string(text.c_str());
}

void Unplug(const dudo::Ctx &ctx, const utf::string &device, const utf::string &backing)
{
    ctx[device + "present/"] = false;
    if (!backing.empty()) {
        ctx[backing] = "";
    }
}

// A device the downloaded configuration backs with a host file, pipe or device.
void UnplugHostBacked(const dudo::Ctx &ctx, const utf::string &device, const utf::string &cls)
{
    utf::string node = device + "class/" + cls + "/";
    if (cls == "serial" || cls == "parallel") {
        utf::string hostif = ctx[node + "hostif/"];
        if (hostif == "file" || hostif == "pipe") {
            Unplug(ctx, device, node + "hostif/" + hostif + "/filePath/");
        } else if (hostif == "device") {
            Unplug(ctx, device, node + "hostif/device/hostdev/");
        }
    } else if (cls == "floppy") {
        utf::string hostif = ctx[node + "hostif/"];
        if (hostif == "image") {
            Unplug(ctx, device, node + "hostif/image/filePath/");
        } else if (hostif == "device") {
            Unplug(ctx, device, node + "hostif/device/hostdev/");
        }
    } else if (cls == "ideDev" || cls == "scsiDev") {
        utf::string subclass = ctx[node + "subclass/"];
        utf::string sub = node + "subclass/" + subclass + "/";
        if (subclass == "cdrom") {
            utf::string hostif = ctx[sub + "hostif/"];
            if (hostif == "image") {
                Unplug(ctx, device, sub + "hostif/image/filePath/");
            } else if (hostif == "device") {
                Unplug(ctx, device, sub + "hostif/device/hostdev/");
            }
        } else if (subclass == "passthru") {
            Unplug(ctx, device, sub + "hostdev/");
        }
    }
}

void StreamDisk(const dudo::Ctx &ctx, const utf::string &device, const utf::string &disk,
                const utf::string &folderUrl)
{
    if (ctx[disk + "hostif/"] != "file") {
        ctx[device + "present/"] = false;
        return;
    }
    utf::string file = ctx[disk + "file/"];
    if (!file.empty()) {
        ctx[disk + "baseUrl/"] = folderUrl + file;
        ctx[disk + "file/"] = "";
    }
    utf::string backing = ctx[disk + "bcFileName/"];
    if (!backing.empty()) {
        ctx[disk + "bcUrl/"] = folderUrl + backing;
        ctx[disk + "bcFileName/"] = "";
    }
    ctx[disk + "rcFileName/"] = "";
    ctx[disk + "wcFileName/"] = "";
}

void DownloadFailed(const AbortSlot &abort)
{
    CallAbort(abort, false, Error(GetLocalString(kDownloadFailed)));
}

void OnDownloadFailed(bool, const Error &, OpeningRef opening)
{
    opening->ReleaseTemp();
    DownloadFailed(opening->abort);
}

void CreateNewLocation(utf::string chosen, OpeningRef opening)
{
    FilePath *paths = opening->host->GetFilePath();
    utf::string path = paths->Join(paths->Join(opening->defaultVMPath, chosen), opening->fileName);
    Warning("Creating new download location: %s\n", path.c_str());
    try {
        dudoLayout::rpc::Cmd cmd = opening->cmd;
        cmd.In("file/") = path;
        cmd.In("createDir/") = true;
        StreamMgr::ConfigureStreamedVM(cmd->GetInCtx(), cmd.In("cfgVal/").GetAbsPath(),
                                       opening->url);
        StreamMgr::PathDoneSlot done = opening->done;
        cmd->mDoneSignal.connect(sigc::hide(sigc::bind(done, path)));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(opening->abort));
        opening->cmd = dudoLayout::rpc::Cmd();
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(opening->abort, false, e);
    }
}

void CreateNewLocationStart(OpeningRef opening, utf::string displayName)
{
    opening->host->GetHostFS()->FindAvailable(
        opening->defaultVMPath, displayName, utf::EscapeFormat(displayName) + " %d",
        sigc::bind(sigc::ptr_fun(&CreateNewLocation), opening), opening->abort, 2);
}

void CheckOrigin(dudoLayout::rpc::CmdImpl::Ref readCmd, OpeningRef opening, utf::string location,
                 utf::string displayName)
{
    utf::string existing;
    try {
        existing = readCmd->Out("cfgVal/config/baseUrl/");
    } catch (const dudo::Error &e) {
        Warning("StreamMgr: unreadable base URL at %s: %s\n", location.c_str(), e.what());
    }
    if (!SameOrigin(existing, opening->url)) {
        CreateNewLocationStart(opening, displayName);
        return;
    }
    Warning("Using existing download location: %s\n", location.c_str());
    opening->cmd = dudoLayout::rpc::Cmd();
    opening->done(location);
}

void OnConfigDownloaded(OpeningRef opening)
{
    Host *host = opening->host;
    utf::string displayName;
    utf::string location;
    try {
        opening->cmd = GetRpcMgr()->NewCmd(host->GetDUDOPath() + "util/vm/cmd/##/", "createVMCfg");
        const dudo::Ctx &input = opening->cmd->GetInCtx();
        utf::string cfgPath = opening->cmd.In("cfgVal/").GetAbsPath();
        utf::string current = input->GetCurrentPath();
        uint32 cfgVersion = 0;
        uint32 hwVersion = 0;
        char *text = nullptr;
        DudoRet ret = DudoVmCfg_ReadConfigFile(input.GetDudoCtx(), opening->tempPath.c_str(),
                                               nullptr, nullptr, cfgPath.c_str(), nullptr,
                                               &cfgVersion, &hwVersion, &text);
        input->SetCurrentPath(current);
        opening->ReleaseTemp();
        if (ret < 0) {
            utf::string reason = text != nullptr ? text : Dudo_GetErrorText(ret);
            free(text);
            CallAbort(opening->abort, false,
                      Error(Format(GetLocalString("@&!*@*@(msg.cui.streamMgr.errorCantReadRUX)The "
                                                  "downloaded configuration file is invalid: %s")
                                       .c_str(),
                                   reason.c_str())));
            return;
        }
        free(text);
        // The host services complete a configuration without versions with their own.
        input[cfgPath + "cfgVersion/"] = (int)cfgVersion;
        input[cfgPath + "hwVersion/"] = (int)hwVersion;
        displayName = StreamMgr::MakeDisplayName(input, cfgPath, opening->url);
        opening->fileName = AfterLastSlash(opening->url);
        opening->defaultVMPath = host->GetHostSettings()->GetDefaultVMPath();
        FilePath *paths = host->GetFilePath();
        location = paths->Join(paths->Join(opening->defaultVMPath, displayName), opening->fileName);
    } catch (const dudo::Error &e) {
        opening->ReleaseTemp();
        CallAbort(opening->abort, false, e);
        return;
    }
    DoneSlot fallback = sigc::bind(sigc::ptr_fun(&CreateNewLocationStart), opening, displayName);
    try {
        dudoLayout::rpc::Cmd read =
            GetRpcMgr()->NewCmd(host->GetDUDOPath() + "util/vm/cmd/##/", "readVMCfg");
        read.In("file/") = location;
        read->mDoneSignal.connect(
            sigc::bind(sigc::ptr_fun(&CheckOrigin), opening, location, displayName));
        read->mErrorSignal.connect(sigc::hide(fallback));
        read->Invoke();
    } catch (const dudo::Error &e) {
        Warning("StreamMgr: cannot look at %s: %s\n", location.c_str(), e.what());
        fallback();
    }
}

}  // namespace

utf::string StreamMgr::MapStreamUrl(const utf::string &url)
{
    utf::string mapped;
    if (StartsWith(url, "http://") || StartsWith(url, "https://")) {
        mapped = url;
    } else if (StartsWith(url, "vm://")) {
        mapped = utf::string("http://") + (url.c_str() + 5);
    } else if (StartsWith(url, "vms://")) {
        mapped = utf::string("https://") + (url.c_str() + 6);
    }
    utf::string name = AfterLastSlash(mapped);
    if (name.empty() || name == "." || name == "..") {
        return utf::string();
    }
    return mapped;
}

void StreamMgr::Open(const utf::string &url, Host *host, const AbortSlot &abort,
                     const PathDoneSlot &done)
{
    utf::string mapped = MapStreamUrl(url);
    if (mapped.empty()) {
        CallAbort(abort, false, Error(Format(GetLocalString(kBadURL).c_str(), url.c_str())));
        return;
    }
    auto opening = std::make_shared<Opening>();
    opening->url = mapped;
    opening->host = host;
    opening->abort = abort;
    opening->done = done;
    Unicode path = nullptr;
    opening->fd = Util_MakeSafeTemp("stream", &path);
    if (opening->fd < 0 || path == nullptr) {
        free(path);
        opening->ReleaseTemp();
        DownloadFailed(abort);
        return;
    }
    opening->tempPath = path;
    free(path);
    HttpDownload(mapped, opening->tempPath, sigc::bind(sigc::ptr_fun(&OnDownloadFailed), opening),
                 sigc::bind(sigc::ptr_fun(&OnConfigDownloaded), opening));
}

void StreamMgr::ConfigureStreamedVM(const dudo::Ctx &ctx, const utf::string &cfgVal,
                                    const utf::string &url)
{
    utf::string folderUrl = UpToLastSlash(url) + "/";
    ctx[cfgVal + "config/baseUrl/"] = url;
    ctx[cfgVal + "uuid/action/"] = "create";
    ctx[cfgVal + "stream/persistReadCaches/"] = false;
    ctx[cfgVal + "stream/deleteAtPowerOff/"] = true;
    for (dudo::ChildIterator it = ctx[cfgVal + "dev/#/"].Iterate(); it.IsValid(); ++it) {
        utf::string device = *it;
        if (!ctx[device + "present/"]) {
            continue;
        }
        utf::string cls = ctx[device + "class/"];
        UnplugHostBacked(ctx, device, cls);
        if (cls != "ideDev" && cls != "scsiDev") {
            continue;
        }
        utf::string controller = device + "class/" + cls + "/";
        if (!ctx[device + "present/"] || ctx[controller + "subclass/"] != "disk") {
            continue;
        }
        StreamDisk(ctx, device, controller + "subclass/disk/", folderUrl);
    }
    for (dudo::ChildIterator it = ctx[cfgVal + "sharedFolder/#/"].Iterate(); it.IsValid(); ++it) {
        utf::string folder = *it;
        ctx[folder + "enabled/"] = false;
        Unplug(ctx, folder, folder + "hostPath/");
    }
}

utf::string StreamMgr::MakeDisplayName(const dudo::Ctx &ctx, const utf::string &cfgVal,
                                       const utf::string &url)
{
    utf::string name = ReadOrEmpty(ctx, cfgVal + "applianceView/coverPage/name/");
    if (name.empty()) {
        name = ReadOrEmpty(ctx, cfgVal + "name/");
    }
    if (name.empty()) {
        name = GetBaseName(url, true);
    }
    if (name.empty()) {
        name = GetLocalString("@&!*@*@(msg.cui.streamMgr.unknownStreamVm)Stream VM");
    }
    ParsedUrl parsed = ParseUrl(url);
    if (parsed.ok && !parsed.host.empty()) {
        name = Format(GetLocalString("@&!*@*@(msg.cui.streamMgr.createDirHost)%s (%s)").c_str(),
                      name.c_str(), parsed.host.c_str());
    }
    return OneComponent(name);
}

StreamMgr::StreamMgr(VM *vm) : mVM(vm), mCtx(NewCtx())
{
    mCtx->SetCurrentPath(vm->GetDUDOPath());
    mCtx["rux/stream/buffered/"].Register(sigc::mem_fun(*this, &StreamMgr::UpdateStreamState),
                                          false);
    vm->powerStateChanged.connect(sigc::mem_fun(*this, &StreamMgr::UpdateStreamState));
    vm->devicesChanged.connect(sigc::mem_fun(*this, &StreamMgr::UpdateStreamState));
    UpdateStreamState();
    mCtx["rux/stream/rcDownloadRate/"].Register(
        sigc::mem_fun(streamChanged, &sigc::signal<void>::emit), false);
    streamChanged.emit();
}

StreamMgr::~StreamMgr()
{
    mDelayedEmit.disconnect();
}

bool StreamMgr::IsBuffered() const
{
    return (int)mCtx["rux/stream/buffered/"] > 0;
}

uint64 StreamMgr::GetReadCacheSize() const
{
    return mCtx["rux/stream/rcSize/"];
}

uint64 StreamMgr::GetDownloadRate() const
{
    return mCtx["rux/stream/rcDownloadRate/"];
}

bool StreamMgr::IsKept() const
{
    return mVM && !mVM->GetStatus()->GetStreamDeleteAtPowerOff();
}

bool StreamMgr::GetPersistReadCaches() const
{
    return mVM && mVM->GetStatus()->GetStreamPersistReadCaches();
}

bool StreamMgr::IsStreaming() const
{
    if (!mVM || mVM->GetStatus()->GetConfigBaseUrl().empty()) {
        return false;
    }
    if (!GetPersistReadCaches()) {
        return true;
    }
    DeviceMgr *devices = mVM->GetDeviceMgr();
    for (int kind : {vmdevice::Device::TYPE_IDE_CTLR, vmdevice::Device::TYPE_SCSI_CTLR}) {
        vmdevice::DeviceListBase *controllers = DerefOrThrow(devices->GetDeviceList(kind));
        for (vmdevice::Device *device : controllers->GetDevices()) {
            auto *controller = dynamic_cast<vmdevice::Controller *>(device);
            if (controller == nullptr) {
                continue;
            }
            for (vmdevice::Device *attached : controller->GetDevices()) {
                auto *disk = dynamic_cast<vmdevice::HardDisk *>(attached);
                if (attached->GetType() == kHardDiskType && disk != nullptr &&
                    !disk->GetBaseUrl().empty()) {
                    return true;
                }
            }
        }
    }
    return false;
}

void StreamMgr::UpdateStreamState()
{
    mDelayedEmit.disconnect();
    if (mVM && (IsBuffered() || mVM->GetPower()->GetState() == VMPower::STATE_OFF)) {
        streamChanged.emit();
        return;
    }
    mDelayedEmit = ScheduleCallback(sigc::mem_fun(streamChanged, &sigc::signal<void>::emit),
                                    kStreamChangeDelayMs);
}

void StreamMgr::SaveStreamSettings(const sigc::slot<void, VMEditable *> &change)
{
    DoneSlot emit = sigc::mem_fun(streamChanged, &sigc::signal<void>::emit);
    VMEditable *editable = nullptr;
    try {
        editable = DerefOrThrow(mVM)->NewEditable();
        editable->Load();
        change(editable);
    } catch (const Error &e) {
        Warning("StreamMgr: the streaming settings were not saved: %s\n", e.what());
        delete editable;
        emit();
        return;
    }
    editable->SaveAndDelete(sigc::hide(sigc::hide(emit)), emit);
}

void StreamMgr::SetKept(bool keep)
{
    if (keep == IsKept()) {
        return;
    }
    SaveStreamSettings([keep](VMEditable *e) { e->SetStreamDeleteAtPowerOff(!keep); });
}

void StreamMgr::SetPersistReadCaches(bool persist)
{
    if (persist == GetPersistReadCaches()) {
        return;
    }
    bool keepToo = persist && !IsKept();
    SaveStreamSettings([persist, keepToo](VMEditable *e) {
        e->SetStreamPersistReadCaches(persist);
        if (keepToo) {
            e->SetStreamDeleteAtPowerOff(false);
        }
    });
}

utf::string StreamMgr::GetServerHost() const
{
    if (!mVM) {
        return utf::string();
    }
    ParsedUrl parsed = ParseUrl(mVM->GetStatus()->GetConfigBaseUrl());
    return parsed.ok ? utf::string(parsed.host.c_str()) : utf::string();
}

utf::string StreamMgr::GetTooltip() const
{
    utf::string host = GetServerHost();
    if (host.empty()) {
        return host;
    }
    const char *form = IsBuffered()
                           ? "@&!*@*@(msg.cui.streamMgr.tooltipBuffering)Buffering from %s"
                           : "@&!*@*@(msg.cui.streamMgr.tooltipStreaming)Streaming from %s";
    return Format(GetLocalString(form).c_str(), host.c_str());
}

utf::string StreamMgr::GetStatusText() const
{
    if (!IsStreaming()) {
        return utf::string();
    }
    utf::string host = GetServerHost();
    if (host.empty()) {
        return GetLocalString("@&!*@*@(msg.cui.streamMgr.streaming)Streaming");
    }
    return Format(GetLocalString("@&!*@*@(msg.cui.streamMgr.streamingStatus)%s (%s/sec)").c_str(),
                  host.c_str(), FormatSize(GetDownloadRate()).c_str());
}

void StreamMgr::PromptSave(const AbortSlot &abort, const DoneSlot &done)
{
    bool streaming = IsStreaming();
    if (streaming && !IsKept()) {
        VM *vm = DerefOrThrow(mVM);
        utf::string text = Format(
            GetLocalString("@&!*@*@(msg.cui.streamMgr.savePrompt)Save this virtual machine for "
                           "future use?\n\nIf you choose to discard, any changes you made to this "
                           "virtual machine will be permanently lost.\n\nLocation: %s")
                .c_str(),
            vm->GetDefaultPath().c_str());
        std::vector<utf::string> labels = {GetLocalString("@&!*@*@(button.save)_Save"),
                                           GetLocalString("@&!*@*@(button.discard)_Discard"),
                                           GetLocalString("@&!*@*@(button.cui.cancel)_Cancel")};
        Dlg *dlg = vm->GetDlgMgr()->NewQuestion(text, labels, 2, 0, utf::string(), 1);
        if (dlg == nullptr) {
            CallAbort(abort, true, Error("User Cancelled"));
            return;
        }
        dlg->response.connect(sigc::bind_return(
            sigc::bind(sigc::mem_fun(*this, &StreamMgr::OnSavePromptReply), dlg, abort, done),
            (int)Dlg::DESTROY));
        dlg->Show();
        return;
    }
    if (streaming) {
        keepConfirmed.emit();
    }
    done();
}

void StreamMgr::OnSavePromptReply(Dlg *dlg, AbortSlot abort, DoneSlot done)
{
    auto *choice = dynamic_cast<DlgChoice *>(dlg);
    int reply = choice != nullptr ? choice->GetChoice() : -1;
    if (reply == 0) {
        SetKept(true);
        keepConfirmed.emit();
        done();
    } else if (reply == 1) {
        VM *vm = DerefOrThrow(mVM);
        DlgMgr *dlgMgr = vm->GetDlgMgr();
        HostFS *hostFS = vm->GetHost()->GetHostFS();
        vm->destroyed.connect(sigc::bind(
            sigc::mem_fun(
                *hostFS,
                static_cast<void (HostFS::*)(const utf::string &, DlgMgr *, bool, const AbortSlot &,
                                             const DoneSlot &)>(&HostFS::DeleteVM)),
            vm->GetCfgPath(), dlgMgr, true, DlgMgr::MakeErrorSlot(dlgMgr, "%s"), DoneSlot()));
        vm->GetPower()->closeRequested.connect(
            sigc::bind(sigc::ptr_fun(&StreamMgr::CloseVM), vm->GetDUDOPath(), dlgMgr));
        done();
    } else {
        // Cancel, and any reply outside the three buttons.
        CallAbort(abort, true, Error("User Cancelled"));
    }
}

void StreamMgr::CloseVM(const utf::string &dudoPath, DlgMgr *dlgMgr)
{
    VMMgr *vmMgr = GetVMMgr();
    VM *vm = vmMgr != nullptr ? vmMgr->FindVM(dudoPath) : nullptr;
    if (vm == nullptr) {
        return;
    }
    vmMgr->ReleaseVM(
        vm, DoneSlot(),
        DlgMgr::MakeErrorSlot(dlgMgr, GetLocalString("@&!*@*@(msg.cui.streamMgr.errorClosingVM)"
                                                     "Error closing VM: %s")));
}

}  // namespace cui
