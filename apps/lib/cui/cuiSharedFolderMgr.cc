#include "cuiSharedFolderMgr.h"

#include <errno.h>
#include <glib.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <glibmm/miscutils.h>

#include <memory>
#include <string>

#include "castrelVMEvents.h"
#include "castrelWrappers.h"
#include "cuiDlg.h"
#include "file.h"
#include "cuiGlobal.h"
#include "cuiPrefs.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "log.h"
#include "utilMisc.h"

namespace cui {

namespace {

const char kFolders[] = "rux/cfgState/val/sharedFolder/#/";
const char kShellFolders[] = "rux/cfgState/val/hgfsUsability/redirectShellFolder/#/";
const char kHgfsDisable[] = "rux/cfgState/val/guestIsolation/hgfsDisable/";
const char kLinkRootShare[] = "rux/cfgState/val/hgfsUsability/linkRootShare";
const char kMapRootShare[] = "rux/cfgState/val/hgfsUsability/mapRootShare";
const char kRunTimeEnabled[] = "rux/guestTools/currentStatus/hgfsEnabled/";
const char kScheme[] = "x-ombrix-share";
const int32 kEnableOptions = 8;
const int kPoweredOn = 1;

utf::string Escape(const utf::string &text, const char *allowed)
{
    std::unique_ptr<char, decltype(&g_free)> escaped(
        g_uri_escape_string(text.c_str(), allowed, TRUE), &g_free);
    return utf::string(escaped.get());
}

// False for a malformed escape or an escaped NUL: the result would not be the text the
// sender meant.
bool Unescape(const char *text, std::string *out)
{
    std::unique_ptr<char, decltype(&g_free)> plain(g_uri_unescape_string(text, NULL), &g_free);
    if (!plain) {
        return false;
    }
    *out = plain.get();
    return true;
}

std::string Canonical(const std::string &path)
{
    char *real = Util_GetCanonicalPath(path.c_str());
    if (real == NULL) {
        return std::string();
    }
    std::string result = real;
    free(real);
    return result;
}

// The path with every existing part resolved (links followed) and the missing trailing parts
// appended as they are; "" when an existing part cannot be resolved, such as a link to
// nowhere, whose target could be created later.
std::string ResolveExistingPart(const std::string &path)
{
    std::string head = path;
    std::string tail;
    for (;;) {
        std::string real = Canonical(head);
        if (!real.empty()) {
            if (tail.empty()) {
                return real;
            }
            return real == "/" ? "/" + tail : real + "/" + tail;
        }
        struct stat info;
        if (lstat(head.c_str(), &info) == 0 || errno != ENOENT) {
            return std::string();
        }
        size_t slash = head.find_last_of('/');
        if (slash == std::string::npos || head == "/") {
            return std::string();
        }
        std::string part = head.substr(slash + 1);
        tail = tail.empty() ? part : part + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

// Whether path lies strictly below folder: it starts with folder and goes on with "/".
bool IsBelow(const std::string &path, const std::string &folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The folder's host path joined with rest, when the folder may be read and the joined path,
// links resolved, stays strictly inside it; else "". The guest names the path, so a disabled
// folder or a link out of the share must not lead anywhere.
std::string PathInsideFolder(const SharedFolder &folder, const std::string &rest)
{
    if (!folder.enabled || !folder.readAccess) {
        return std::string();
    }
    std::string joined = Glib::build_filename(std::string(folder.hostPath.c_str()), rest);
    std::string root = Canonical(folder.hostPath.c_str());
    std::string resolved = ResolveExistingPart(joined);
    if (root.empty() || resolved.empty()) {
        return std::string();
    }
    bool inside = root == "/" ? resolved.size() > 1 : IsBelow(resolved, root);
    return inside ? joined : std::string();
}

}  // namespace

SharedFolderMgr::SharedFolderMgr(VM *vm)
    : mVM(vm),
      mCtx(NewCtx()),
      mNoticeTitle(GetLocalString("@&!*@*@(msg.cui.SharedFolderMgr.notifyText)Shared folders are "
                                  "disabled")),
      mNoticeDetail(GetLocalString(
          "@&!*@*@(msg.cui.SharedFolderMgr.notifyDetail)This virtual machine has one or more "
          "shared folders configured. Shared folders are disabled by default. You can enable "
          "them in VM > Settings > Options > Shared Folders."))
{
    mCtx->SetCurrentPath(vm->GetDUDOPath());
}

SharedFolderMgr::~SharedFolderMgr() = default;

bool SharedFolderMgr::IsEnabledAtRunTime()
{
    GetVM();
    return mCtx[kRunTimeEnabled];
}

bool SharedFolderMgr::IsEnabledInConfig()
{
    GetVM();
    return !mCtx[kHgfsDisable];
}

bool SharedFolderMgr::GetLinkRootShare()
{
    GetVM();
    return mCtx[kLinkRootShare];
}

bool SharedFolderMgr::GetMapRootShare()
{
    GetVM();
    return mCtx[kMapRootShare];
}

std::list<SharedFolder> SharedFolderMgr::GetSharedFolders()
{
    GetVM();
    std::list<SharedFolder> folders;
    for (dudo::ChildIterator it(mCtx, kFolders); it.IsValid(); ++it) {
        utf::string entry = *it;
        if (!mCtx[entry + "present/"]) {
            continue;
        }
        SharedFolder folder;
        folder.guestName = mCtx[entry + "guestName/"];
        folder.hostPath = mCtx[entry + "hostPath/"];
        folder.enabled = mCtx[entry + "enabled/"];
        folder.readAccess = mCtx[entry + "readAccess/"];
        folder.writeAccess = mCtx[entry + "writeAccess/"];
        folder.shareTags = utf::string(mCtx[entry + "shareTags/"]).split(",");
        folder.expiresWithSession = mCtx[entry + "expiration/"] == "session";
        folders.push_back(folder);
    }
    return folders;
}

std::list<SharedFolderMapping> SharedFolderMgr::GetShellFolderMappings()
{
    GetVM();
    std::list<SharedFolderMapping> mappings;
    for (dudo::ChildIterator it(mCtx, kShellFolders); it.IsValid(); ++it) {
        utf::string entry = *it;
        SharedFolderMapping mapping;
        mapping.name = mCtx[entry + "name/"];
        mapping.enabled = mCtx[entry + "enabled/"];
        mappings.push_back(mapping);
    }
    return mappings;
}

utf::string SharedFolderMgr::GetEnabledState()
{
    VM *vm = GetVM();
    if (IsEnabledInConfig()) {
        return "alwaysEnabled";
    }
    bool poweredOn = vm->GetPower() != nullptr && vm->GetPower()->GetState() == kPoweredOn;
    return poweredOn && IsEnabledAtRunTime() ? "onetimeEnabled" : "disabled";
}

void SharedFolderMgr::SetEnabledState(const utf::string &state)
{
    VM *vm = GetVM();
    if (vm->GetPower() == nullptr || vm->GetPower()->GetState() != kPoweredOn) {
        return;
    }
    SetEnabledAtRunTime(state != "disabled");
}

void SharedFolderMgr::SetEnabledAtRunTime(bool enable)
{
    VM *vm = GetVM();
    if (IsEnabledAtRunTime() == enable) {
        return;
    }
    castrel::Handle handle = vm->GetHandle();
    if (handle.Get() == 0) {
        return;
    }
    auto *job = new castrel::Callback();
    job->ConnectAbort(sigc::mem_fun(*this, &SharedFolderMgr::OnEnableAtRunTimeError));
    QuibHandle started = QuibVM_EnableSharedFolders(handle.Get(), enable, kEnableOptions,
                                                    castrel::Callback::EventProc, job);
    if (started == 0) {
        delete job;
        OnEnableAtRunTimeError(false, castrel::Error(QUIB_E_OUT_OF_MEMORY));
    }
}

void SharedFolderMgr::OnEnableAtRunTimeError(bool cancelled, const Error &error)
{
    (void)cancelled;
    VM *vm = mVM.Get();
    if (vm == nullptr) {
        return;
    }
    const auto *automation = dynamic_cast<const castrel::Error *>(&error);
    QuibError code = automation != nullptr ? automation->GetCode() : QUIB_E_FAIL;
    if (code == QUIB_E_VM_NOT_RUNNING) {
        return;
    }
    DlgMgr *dialogs = vm->GetDlgMgr();
    if (dialogs == nullptr) {
        Warning("SharedFolderMgr: run-time sharing failed: %s\n", error.what());
        return;
    }
    dialogs->NewError(Format(GetLocalString("@&!*@*@(msg.cui.SharedFolderMgr."
                                            "quibEnableSharedFolderError)Unable to update "
                                            "run-time folder sharing status: %s")
                                 .c_str(),
                             castrel::GetErrorText(code).c_str()),
                      utf::string());
}

void SharedFolderMgr::DisableSharing(const AbortSlot &abort, const DoneSlot &done)
{
    VM *vm = GetVM();
    std::unique_ptr<VMEditable> editable(vm->NewEditable());
    editable->Load();
    editable->SetSharedFoldersState("disabled");
    vm->BeginCuiBusy();
    WeakPtr<VM> weakVM(vm);
    auto endBusy = [weakVM] {
        if (VM *owner = weakVM.Get()) {
            owner->EndCuiBusy();
        }
    };
    // The editable deletes itself once the save has ended, before either slot runs; a save
    // that throws at once reaches the abort slot too.
    editable.release()->SaveAndDelete(
        [endBusy, abort](bool cancelled, const Error &error) {
            endBusy();
            abort(cancelled, error);
        },
        [endBusy, done] {
            endBusy();
            done();
        });
}

void SharedFolderMgr::RememberFolderStates(VMEditable *editable)
{
    VM *vm = GetVM();
    std::list<SharedFolder> folders = editable->GetSharedFolders();
    for (const SharedFolder &folder : folders) {
        Prefs::SharedFolder record{vm->GetDUDOPath(), folder.guestName, folder.hostPath};
        GetPrefs()->SetSharedFolderEnabled(record, folder.enabled);
    }
}

void SharedFolderMgr::SetNotificationTexts(const utf::string &title, const utf::string &detail)
{
    mNoticeTitle = title;
    mNoticeDetail = detail;
}

void SharedFolderMgr::MapHostPaths(const std::deque<utf::string> &paths,
                                   std::deque<utf::string> &uris, std::deque<utf::string> &unshared)
{
    std::list<SharedFolder> folders = GetSharedFolders();
    for (const utf::string &path : paths) {
        std::string canonical = Canonical(path.c_str());
        if (canonical.empty()) {
            unshared.push_back(path);
            continue;
        }
        const SharedFolder *folder = FindFolderForPath(canonical.c_str(), folders);
        if (folder != nullptr) {
            uris.push_back(MakeShareURI(canonical.c_str(), *folder));
        } else {
            unshared.push_back(canonical.c_str());
        }
    }
}

bool SharedFolderMgr::SplitShareURI(const utf::string &uri, std::string *shareName,
                                    std::string *rest)
{
    gchar **parts = g_regex_split_simple("([^:]+)://([^/]+)/(.*)", uri.c_str(),
                                         (GRegexCompileFlags)0, (GRegexMatchFlags)0);
    std::unique_ptr<gchar *, decltype(&g_strfreev)> owned(parts, &g_strfreev);
    int count = parts != NULL ? (int)g_strv_length(parts) : 0;
    if (count != 5) {
        Log("URI regex split yielded %d parts instead of 5\n", count);
        return false;
    }
    // Text around the match (a line break stops it) is no part of one URI.
    if (parts[0][0] != '\0' || parts[4][0] != '\0') {
        return false;
    }
    if (strcmp(parts[1], kScheme) != 0) {
        Log("URL %s isn't a x-ombrix-share uri\n", uri.c_str());
        return false;
    }
    return Unescape(parts[2], shareName) && Unescape(parts[3], rest);
}

utf::string SharedFolderMgr::GetHostPathFromURI(const utf::string &uri)
{
    std::string shareName;
    std::string rest;
    if (!SplitShareURI(uri, &shareName, &rest) || rest.empty()) {
        return utf::string();
    }
    if (File_HasDotDotComponent(rest.c_str())) {
        return utf::string();
    }
    std::list<SharedFolder> folders = GetSharedFolders();
    for (const SharedFolder &folder : folders) {
        if (shareName == folder.guestName.c_str()) {
            return PathInsideFolder(folder, rest).c_str();
        }
    }
    return utf::string();
}

utf::string SharedFolderMgr::MakeShareURI(const utf::string &path, const SharedFolder &folder)
{
    std::string full = path.c_str();
    size_t skip = std::string(folder.hostPath.c_str()).size() + 1;
    utf::string relative = skip < full.size() ? utf::string(full.substr(skip).c_str()) : "";
    return Format("%s://%s/%s", kScheme, Escape(folder.guestName, NULL).c_str(),
                  Escape(relative, "/").c_str());
}

const SharedFolder *SharedFolderMgr::FindFolderForPath(const utf::string &path,
                                                       const std::list<SharedFolder> &folders)
{
    const SharedFolder *best = nullptr;
    int bestScore = 0;
    for (const SharedFolder &folder : folders) {
        if (!folder.enabled || !IsBelow(path.c_str(), folder.hostPath.c_str())) {
            continue;
        }
        int score = (folder.readAccess ? 1 : 0) + (folder.writeAccess ? 1 : 0);
        if (score > bestScore) {
            best = &folder;
            bestScore = score;
        }
    }
    return best;
}

void SharedFolderMgr::PrePowerOn(const AbortSlot &abort, const ContinueSlot &next)
{
    next(abort);
}

void SharedFolderMgr::PrePowerOff(const AbortSlot &abort, const ContinueSlot &next)
{
    next(abort);
}

}  // namespace cui
