// Streamed VMs: a configuration on a web server whose disks are read over the network
// through local caches. Open makes a local VM folder for a stream URL; a manager per open VM
// reports the streaming state and asks, before a power operation, whether to keep a VM that
// would otherwise be deleted. Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "cuiWeakPtr.h"
#include "dudoProxy.h"
#include "dudoLayoutCmd.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class Dlg;
class DlgMgr;
class Host;
class VM;
class VMEditable;

class StreamMgr : public sigc::trackable {
public:
    using PathDoneSlot = sigc::slot<void, const utf::string &>;

    // Downloads the configuration at url, writes a streaming copy of it below the host's
    // default VM folder (or reuses one of the same origin) and gives its path to done.
    static void Open(const utf::string &url, Host *host, const AbortSlot &abort,
                     const PathDoneSlot &done);
    // The URL with "vm://" and "vms://" mapped to "http://" and "https://"; empty when the
    // URL has none of the four schemes or names no file after its last "/".
    static utf::string MapStreamUrl(const utf::string &url);
    // Rewrites the configuration below the absolute path cfgVal of ctx for streaming from
    // url, and leaves devices and folders that reach into the host not present.
    static void ConfigureStreamedVM(const dudo::Ctx &ctx, const utf::string &cfgVal,
                                    const utf::string &url);
    // The folder name for the VM: one path component, never "." or "..".
    static utf::string MakeDisplayName(const dudo::Ctx &ctx, const utf::string &cfgVal,
                                       const utf::string &url);

    explicit StreamMgr(VM *vm);
    virtual ~StreamMgr();
    StreamMgr(const StreamMgr &) = delete;
    StreamMgr &operator=(const StreamMgr &) = delete;

    bool IsStreaming() const;
    bool IsBuffered() const;
    uint64 GetReadCacheSize() const;
    uint64 GetDownloadRate() const;
    bool IsKept() const;
    bool GetPersistReadCaches() const;
    void SetKept(bool keep);
    void SetPersistReadCaches(bool persist);
    utf::string GetTooltip() const;
    utf::string GetStatusText() const;
    void PromptSave(const AbortSlot &abort, const DoneSlot &done);

    sigc::signal<void> streamChanged;
    sigc::signal<void> keepConfirmed;

private:
    void UpdateStreamState();
    // Loads an editable of the VM, applies change and saves; streamChanged follows either way.
    void SaveStreamSettings(const sigc::slot<void, VMEditable *> &change);
    void OnSavePromptReply(Dlg *dlg, AbortSlot abort, DoneSlot done);
    static void CloseVM(const utf::string &dudoPath, DlgMgr *dlgMgr);
    utf::string GetServerHost() const;

    WeakPtr<VM> mVM;
    dudo::Ctx mCtx;
    sigc::connection mDelayedEmit;
};

}  // namespace cui
