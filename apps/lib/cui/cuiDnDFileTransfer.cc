/*
 * Issues the file-transfer commands of one VM on two queues below the VM's path. SendFiles and
 * GetData first check that no transfer runs, then pack the list's blocks into a command, connect
 * the caller's slots and invoke it, so the outcome arrives later through those slots. The staging
 * directory given to GetData, AddBlock and RemoveBlock is chosen by the caller, for which
 * GetStagingDir is meant. DUDO errors reach the abort slot for transfers and are dropped for block
 * commands.
 */
#include "cuiDnDFileTransfer.h"

#include <stdlib.h>

#include <string>

#include "cuiDnDFileList.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "dnd.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "file.h"

namespace {

// The VM process puts each file below the staging directory under its name.
bool NamesStayBelow(const DnDFileList &list)
{
    // One refused name refuses the whole list; an empty list passes.
    for (const std::string &name : list.GetRelPaths()) {
        if (!DnDFileList::IsSafeRelPath(name)) {
            return false;
        }
    }
    return true;
}

}  // namespace

const utf::string DnDFileTransfer::kHostToGuest("rux/dnd/hg/cmd/##/");
const utf::string DnDFileTransfer::kGuestToHost("rux/dnd/gh/cmd/##/");

DnDFileTransfer::DnDFileTransfer(const utf::string &vmPath) : mCtx(cui::NewCtx())
{
    // Relative node paths used through mCtx, such as the one in IsTransferring, resolve below this
    // VM from here on.
    mCtx->SetCurrentPath(vmPath);
}

DnDFileTransfer::~DnDFileTransfer() = default;

dudoLayout::rpc::Cmd DnDFileTransfer::NewCmd(const utf::string &queue, const char *op)
{
    // The absolute path of "" is the current path, which puts the queue under this VM.
    return cui::GetRpcMgr()->NewCmd(mCtx->GetAbsPath("") + queue, op);
}

bool DnDFileTransfer::IsTransferring()
{
    // Errors are not caught here; SendFiles and GetData call this inside their try blocks, so that
    // a failed read ends in abort.
    return bool(mCtx["rux/dnd/fileTransferring/"]);
}

utf::string DnDFileTransfer::GetStagingDir(const utf::string &requested)
{
    std::string dir;
    if (!requested.empty() && File_Exists(requested.c_str())) {
        dir = requested.c_str();
    } else {
        char *made = DnD_CreateStagingDirectory();
        if (made == nullptr) {
            return utf::string();
        }
        dir = made;
        // The returned C string belongs to the caller and is freed once dir holds a copy.
        free(made);
    }
    size_t slash = dir.find('/');
    if (slash != std::string::npos && dir.back() != '/') {
        dir.push_back('/');
    }
    return utf::string(dir.c_str());
}

bool DnDFileTransfer::DeleteStagingFiles(const utf::string &dir, bool onReboot)
{
    return dir.empty() || DnD_DeleteStagingFiles(dir.c_str(), onReboot);
}

void DnDFileTransfer::IssueBlockCmd(const char *op, const utf::string &stagingDir)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd(kGuestToHost, op);
        cmd.In("hostStagingDir/") = stagingDir;
        cmd->Invoke();
    } catch (const dudo::Error &) {
        // Nobody waits for the block.
    }
}

void DnDFileTransfer::AddBlock(const utf::string &stagingDir)
{
    IssueBlockCmd("addBlock", stagingDir);
}

void DnDFileTransfer::RemoveBlock(const utf::string &stagingDir)
{
    IssueBlockCmd("removeBlock", stagingDir);
}

bool DnDFileTransfer::SendFiles(const DnDFileList &list, const std::vector<uint8> &guestFileRoot,
                                const cui::DoneSlot &done, const cui::AbortSlot &abort)
{
    // False has two forms: a running transfer returns it without calling abort, while a DUDO error
    // calls abort first, before this method returns.
    try {
        if (IsTransferring()) {
            return false;
        }
        std::string local = list.GetFullPathsStr(true);
        std::string remote = list.GetRelPathsStr();
        dudoLayout::rpc::Cmd cmd = NewCmd(kHostToGuest, "sendFiles");
        // The blocks contain NULs, so they go as binary with explicit lengths. For /h/a named a,
        // localSize is 5 and remoteSize is 2.
        cmd.In("localFiles/").SetBinary(local.data(), local.size());
        cmd.In("remoteFiles/").SetBinary(remote.data(), remote.size());
        cmd.In("localSize/") = (unsigned int)local.size();
        cmd.In("remoteSize/") = (unsigned int)remote.size();
        // Without a root, neither of its two fields is set.
        if (!guestFileRoot.empty()) {
            cmd.In("guestFileRootSize/") = (unsigned int)guestFileRoot.size();
            cmd.In("guestFileRoot/").SetBinary(guestFileRoot);
        }
        // The slots are connected before Invoke so that no outcome can be missed; hide drops the
        // signal's argument, which done does not take.
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->mErrorSignal.connect(cui::MakeCmdErrorSlot(abort));
        cmd->Invoke();
        return true;
    } catch (const dudo::Error &e) {
        abort(false, e);
        return false;
    }
}

bool DnDFileTransfer::GetData(const DnDFileList &list, bool isDnD, const utf::string &stagingDir,
                              const cui::DoneSlot &done, const cui::AbortSlot &abort)
{
    try {
        // These refusals return before a command exists and do not call abort.
        if (IsTransferring() || stagingDir.empty() || !NamesStayBelow(list)) {
            return false;
        }
        // For a list received from the guest this is the guest's own full-path block, returned
        // byte for byte.
        std::string remote = list.GetFullPathsStr(false);
        dudoLayout::rpc::Cmd cmd = NewCmd(kGuestToHost, "getData");
        cmd.In("hostStagingDir/") = stagingDir;
        cmd.In("isDnD/") = isDnD;
        cmd.In("remoteFiles/").SetBinary(remote.data(), remote.size());
        cmd.In("remoteSize/") = (unsigned int)remote.size();
        cmd->mDoneSignal.connect(sigc::hide(done));
        cmd->mErrorSignal.connect(cui::MakeCmdErrorSlot(abort));
        cmd->Invoke();
        return true;
    } catch (const dudo::Error &e) {
        abort(false, e);
        return false;
    }
}
