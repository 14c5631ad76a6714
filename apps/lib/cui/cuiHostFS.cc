#include "cuiHostFS.h"

#include <set>

#include "cuiConfirm.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiSnapshotTree.h"
#include "cuiTeam.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dudoError.h"
#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

namespace cui {

namespace {

// Suffixes of a VM's files, in the order they are tested.
const char *const kVMFileSuffixes[] = {".rux", ".vmdk", ".ruxa", ".vmpl"};
// The highest index FindAvailable tries.
constexpr unsigned kMaxFindIndex = 2147483646u;

}  // namespace

Error HostFS::PoweredOnError(VM *vm, const utf::string &cfgPath)
{
    return Error(Format(GetLocalString("@&!*@*@(msg.cui.Host.DeleteVM.poweredOn)The virtual "
                                       "machine %s (%s) cannot be deleted because it is still "
                                       "powered on.")
                            .c_str(),
                        vm->GetStatus()->GetName().c_str(), cfgPath.c_str()));
}

Error HostFS::ClosedVMError(const utf::string &cfgPath)
{
    return Error(Format(GetLocalString("@&!*@*@(msg.cui.Host.vmClosed)The virtual machine (%s) "
                                       "closed before information necessary for deletion could "
                                       "be fetched.")
                            .c_str(),
                        cfgPath.c_str()));
}

namespace {

bool IsPoweredOn(VM *vm)
{
    return vm->GetPower() != nullptr && vm->GetPower()->GetState() == 1;
}

}  // namespace

utf::string HostFS::DeletionText(VM *vm, const utf::string &cfgPath)
{
    SnapshotTree *tree = vm->GetSnapshotTree();
    if (tree != nullptr && tree->HasClones()) {
        return Format(
            GetLocalString(
                "@&!*@*@(msg.cui.Host.DeleteVM.cloned.confirm)Warning! The virtual machine %s "
                "(%s) has linked clones dependent on it.  Deleting this virtual machine will "
                "destroy the linked virtual machines, and you will no longer be able to use "
                "them.\n\nThis action is irreversible!\nAre you sure you want to delete this "
                "virtual machine permanently?")
                .c_str(),
            vm->GetStatus()->GetName().c_str(), cfgPath.c_str());
    }
    return Format(GetLocalString("@&!*@*@(msg.cui.Host.DeleteVM.confirm)Warning! This action is "
                                 "irreversible!\nAre you sure you want to delete the virtual "
                                 "machine \"%s\" permanently?")
                      .c_str(),
                  cfgPath.c_str());
}

namespace {

bool EndsWith(const utf::string &name, const char *suffix)
{
    size_t len = strlen(suffix);
    return name.size() >= len && name.compare(name.size() - len, len, suffix) == 0;
}

}  // namespace

bool HostFS::RefuseOnRemoteHost(const AbortSlot &abort) const
{
    // A remote host has no tree of its own in this database.
    if (mHost == nullptr || !mHost->GetDUDOPath().empty()) {
        return false;
    }
    CallAbort(abort, false,
              Error(GetLocalString("@&!*@*@(msg.cui.hostFS.remoteUnavailable)This operation is "
                                   "not available for a virtual machine or file on a remote "
                                   "host.")));
    return true;
}

bool HostFS::IsWindowsHost() const
{
    return mHost->GetHostInfo()->GetOSType() == HostInfo::OS_WINDOWS;
}

utf::string HostFS::GetRootPath() const
{
    return IsWindowsHost() ? "C:\\" : "/";
}

utf::string HostFS::GetInvalidFileNameChars(bool forPath) const
{
    if (!IsWindowsHost()) {
        return "";
    }
    return forPath ? "\"*?<>|" : "\"\\/:*?<>|";
}

utf::string HostFS::GetRemoteMKSPath() const
{
    if (!mRemoteMKSPath.empty()) {
        return mRemoteMKSPath;
    }
    char *modulePath = Hostinfo_GetModulePath(0);
    utf::string self = modulePath != nullptr ? modulePath : "";
    free(modulePath);
    try {
        FilePath *syntax = mHost->GetFilePath();
        return syntax->Resolve(syntax->GetParent(self), "ombrix-remotemks");
    } catch (const Error &e) {
        // This program's own path is absolute, and every host's syntax (the host chooses
        // it) resolves a name beside an absolute path: only a fault here gets this far.
        Warning("%s\n", e.what());
        NOT_IMPLEMENTED();
    }
}

bool HostFS::IsEncryptedConfigFile(const utf::string &cfgPath) const
{
    if (cfgPath.empty()) {
        Warning("HostFS::IsEncryptedConfigFile: Invalid cfgPath.\n");
        return false;
    }
    Dictionary *dict = Dictionary_Create();
    if (dict == nullptr) {
        Warning("HostFS::IsEncryptedConfigFile: Failed to create dictionary.\n");
        return false;
    }
    if (!Dictionary_Load(dict, cfgPath.c_str(), 0)) {
        const char *messages = Msg_GetMessagesAndReset();
        Warning("HostFS::IsEncryptedConfigFile: Failed to load dictionary. %s\n",
                messages != nullptr ? messages : "");
        Dictionary_Free(dict);
        return false;
    }
    bool encrypted = Dictionary_IsEncrypted(dict);
    Dictionary_Free(dict);
    return encrypted;
}

void HostFS::CheckVMDir(const utf::string &dir, const CheckVMDirDoneSlot &done)
{
    // An unreadable directory holds no VM files.
    AbortSlot none = sigc::hide(sigc::hide(sigc::bind(done, true, utf::string())));
    ListDir(dir, "", sigc::bind(sigc::mem_fun(*this, &HostFS::OnCheckVMDirListed), done), none);
}

void HostFS::OnCheckVMDirListed(const std::vector<DirEntry> &entries,
                                const CheckVMDirDoneSlot &done)
{
    for (const DirEntry &entry : entries) {
        for (const char *suffix : kVMFileSuffixes) {
            if (EndsWith(entry.path, suffix)) {
                done(false, Format(GetLocalString("@&!*@*@(msg.cui.host.checkruxdir)Existing "
                                                  "%s files were found")
                                       .c_str(),
                                   suffix));
                return;
            }
        }
    }
    done(true, "");
}

void HostFS::FindAvailable(const utf::string &dir, const utf::string &baseName,
                           const utf::string &nameFormat, const NameDoneSlot &done,
                           const AbortSlot &abort, unsigned startIndex)
{
    ListDir(dir, "",
            sigc::bind(sigc::mem_fun(*this, &HostFS::OnFindAvailableListed), baseName, nameFormat,
                       done, abort, startIndex),
            abort);
}

void HostFS::OnFindAvailableListed(const std::vector<DirEntry> &entries,
                                   const utf::string &baseName, const utf::string &nameFormat,
                                   const NameDoneSlot &done, const AbortSlot &abort,
                                   unsigned startIndex)
{
    // The host services list entries by name.
    std::set<utf::string> taken;
    for (const DirEntry &entry : entries) {
        taken.insert(entry.path);
    }
    if (taken.count(baseName) == 0) {
        done(baseName);
        return;
    }
    for (unsigned index = startIndex; index <= kMaxFindIndex; index++) {
        utf::string candidate = Format(nameFormat.c_str(), index);
        if (taken.count(candidate) == 0) {
            done(candidate);
            return;
        }
    }
    CallAbort(abort, false,
              Error(Format(GetLocalString("@&!*@*@(msg.cui.Host.FindAvailableFailed)Unable to "
                                          "find available directory; giving up after trying %d "
                                          "times.")
                               .c_str(),
                           2147483647)));
}

void HostFS::ValidateExistence(const utf::string &path, const utf::string &basePath,
                               const PathKindDoneSlot &done, const AbortSlot &abort)
{
    if (RefuseOnRemoteHost(abort)) {
        return;
    }
    try {
        FilePath *syntax = mHost->GetFilePath();
        utf::string full = syntax->GetPathType(path) == FilePath::PATH_TYPE_ABSOLUTE
                               ? syntax->Normalize(path)
                               : syntax->Resolve(basePath, path);
        if (IsWindowsHost() && FilePathWin32().IsUNC(full)) {
            done(PATH_SHARE);
            return;
        }
        Stat(full, sigc::bind(sigc::mem_fun(*this, &HostFS::OnValidateExistenceStat), done, abort),
             sigc::bind(sigc::mem_fun(*this, &HostFS::OnValidateExistenceStatFailed), done));
    } catch (const dudo::Error &e) {
        CallAbort(abort, false,
                  Error(Format(GetLocalString("@&!*@*@(msg.cui.validate.existence.status)Unable "
                                              "to collect status information with the given "
                                              "paths: %s")
                                   .c_str(),
                               e.what())));
    } catch (const Error &e) {
        if (*e.what() != '\0') {
            CallAbort(abort, false, e);
        } else {
            CallAbort(abort, false,
                      Error(GetLocalString("@&!*@*@(msg.cui.validate.existence.badPaths)Could "
                                           "not determine existence with the given paths.")));
        }
    }
}

void HostFS::OnValidateExistenceStat(const StatInfo &info, const PathKindDoneSlot &done,
                                     const AbortSlot &abort)
{
    if (info.isDir) {
        done(PATH_DIR);
    } else if (info.isReg) {
        done(PATH_FILE);
    } else if (info.isLnk) {
        done(PATH_LINK);
    } else {
        CallAbort(abort, false,
                  Error(GetLocalString("@&!*@*@(msg.cui.validate.existence.unknown_type)The "
                                       "path specifies an unknown filesystem type.")));
    }
}

void HostFS::OnValidateExistenceStatFailed(bool, const Error &, const PathKindDoneSlot &done)
{
    done(PATH_NONE);
}

void HostFS::DeleteVM(const utf::string &cfgPath, DlgMgr *dlgMgr, bool skipConfirm,
                      const AbortSlot &abort, const DoneSlot &done)
{
    DeleteVM(cfgPath, utf::string(), dlgMgr, skipConfirm, abort, done);
}

void HostFS::DeleteVM(const utf::string &cfgPath, const utf::string &exportedKeyCache,
                      DlgMgr *dlgMgr, bool skipConfirm, const AbortSlot &abort,
                      const DoneSlot &done)
{
    if (RefuseOnRemoteHost(abort)) {
        return;
    }
    if (skipConfirm) {
        DeleteVMAfterClose(cfgPath, exportedKeyCache, abort, done);
        return;
    }
    try {
        VM *vm = GetVMMgr()->GetVM(cfgPath);
        // Nothing to ask about nor to close: refuse before anything is deleted.
        if (vm == nullptr) {
            CallAbort(abort, false, ClosedVMError(cfgPath));
            return;
        }
        if (vm->GetStatus()->GetInVMTeam()) {
            Team *team = vm->GetTeam();
            if (team == nullptr) {
                CallAbort(abort, false, ClosedVMError(cfgPath));
                return;
            }
            team->DeleteVM(vm, abort, done);
            return;
        }
        if (IsPoweredOn(vm)) {
            CallAbort(abort, false, PoweredOnError(vm, cfgPath));
            return;
        }
        ConfirmDeletion(DeletionText(vm, cfgPath), dlgMgr, abort,
                        sigc::bind(sigc::mem_fun(*this, &HostFS::DeleteVMAfterClose), cfgPath,
                                   exportedKeyCache, abort, done));
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

void HostFS::ConfirmDeletion(const utf::string &text, DlgMgr *dlgMgr, const AbortSlot &abort,
                             const DoneSlot &next)
{
    auto *confirm = new Confirm("", dlgMgr, text, Confirm::yesNoButtons, 0, 0);
    confirm->accepted.connect(next);
    confirm->declined.connect(MakeCancelSlot(abort));
    confirm->Show();
}

void HostFS::DeleteVMAfterClose(const utf::string &cfgPath, const utf::string &exportedKeyCache,
                                const AbortSlot &abort, const DoneSlot &done)
{
    if (RefuseOnRemoteHost(abort)) {
        return;
    }
    VMMgr *vmMgr = GetVMMgr();
    VM *vm = vmMgr->GetVM(cfgPath);
    if (vm == nullptr) {
        DeleteVMFiles(cfgPath, exportedKeyCache, abort, done);
        return;
    }
    if (IsPoweredOn(vm)) {
        CallAbort(abort, false, PoweredOnError(vm, cfgPath));
        return;
    }
    vm->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &HostFS::DeleteVMFiles), cfgPath,
                                     exportedKeyCache, abort, done));
    vmMgr->ReleaseVM(vm, DoneSlot(), AbortSlot());
}

void HostFS::DeleteKoruVM(const utf::string &cfgPath, DlgMgr *dlgMgr, bool skipConfirm,
                          const AbortSlot &abort, const DoneSlot &done)
{
    if (RefuseOnRemoteHost(abort)) {
        return;
    }
    if (skipConfirm) {
        DeleteKoruVMStep(cfgPath, false, dlgMgr, abort, done);
        return;
    }
    try {
        VM *vm = GetVMMgr()->GetVM(cfgPath);
        if (vm == nullptr) {
            CallAbort(abort, false, ClosedVMError(cfgPath));
            return;
        }
        if (IsPoweredOn(vm)) {
            CallAbort(abort, false, PoweredOnError(vm, cfgPath));
            return;
        }
        ConfirmDeletion(DeletionText(vm, cfgPath), dlgMgr, abort,
                        sigc::bind(sigc::mem_fun(*this, &HostFS::DeleteKoruVMStep), cfgPath, true,
                                   dlgMgr, abort, done));
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

void HostFS::DeleteKoruVMStep(const utf::string &cfgPath, bool, DlgMgr *, const AbortSlot &abort,
                              const DoneSlot &done)
{
    if (RefuseOnRemoteHost(abort)) {
        return;
    }
    if (GetVMMgr()->GetVM(cfgPath) == nullptr) {
        CallAbort(abort, false, ClosedVMError(cfgPath));
        return;
    }
    DeleteKoruPackage(cfgPath, abort, done);
}

}  // namespace cui
