// The issuer of one VM's file-transfer commands, shared by copy/paste and drag and drop: the
// VM process copies host files into the guest ("sendFiles") and guest files into a host
// staging directory ("getData"); "addBlock" and "removeBlock" hand it a staging directory.
#pragma once

#include <sigc++/sigc++.h>

#include <vector>

#include "cuiError.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"
#include "vm_basic_types.h"

class DnDFileList;

class DnDFileTransfer : public sigc::trackable {
public:
    // The command queues, host to guest and guest to host.
    static const utf::string kHostToGuest;
    static const utf::string kGuestToHost;

    explicit DnDFileTransfer(const utf::string &vmPath);
    virtual ~DnDFileTransfer();

    // Whether the VM process is running a transfer.
    bool IsTransferring();
    // The directory to receive files in, ending in "/": requested when it exists, else a new
    // staging directory; empty when none can be made.
    utf::string GetStagingDir(const utf::string &requested);
    // True for an empty path.
    bool DeleteStagingFiles(const utf::string &dir, bool onReboot);
    void AddBlock(const utf::string &stagingDir);
    void RemoveBlock(const utf::string &stagingDir);
    // Both are true when the command was issued, and only then does done or abort follow
    // (abort also on a DUDO error while it is made). False while a transfer runs.
    bool SendFiles(const DnDFileList &list, const std::vector<uint8> &guestFileRoot,
                   const cui::DoneSlot &done, const cui::AbortSlot &abort);
    // Also false for an empty staging directory and for a list with a name that would leave
    // it.
    bool GetData(const DnDFileList &list, bool isDnD, const utf::string &stagingDir,
                 const cui::DoneSlot &done, const cui::AbortSlot &abort);

private:
    dudoLayout::rpc::Cmd NewCmd(const utf::string &queue, const char *op);
    void IssueBlockCmd(const char *op, const utf::string &stagingDir);

    dudo::Ctx mCtx;
};
