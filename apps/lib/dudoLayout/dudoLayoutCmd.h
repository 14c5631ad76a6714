// A DUDO command: an element of a "cmd/##/" array holding an operation and its arguments,
// written in one commit and executed by another party, which reports through the element's
// status node. Progress, done and error reach slots on the loop that runs the contexts.
#pragma once

#include "cuiListener.h"
#include "dudoLayoutRpc.h"

namespace dudoLayout::rpc {

class CmdImpl : public dudo::Object, public cui::Listener {
public:
    using Ref = Glib::RefPtr<CmdImpl>;

    // The element exists from here on; the transaction with the operation name stays open
    // until Invoke.
    static Ref Create(const dudo::Ctx &ctx, const utf::string &arrayPath, const utf::string &op);
    ~CmdImpl() override;

    sigc::connection ConnectDone(const cui::DoneSlot &done) override;
    sigc::connection ConnectAbort(const cui::AbortSlot &abort) override;
    sigc::connection ConnectProgress(const cui::ProgressSlot &progress) override;
    bool Cancel() override;
    bool CanCancel() override;

    // Nodes below op/<op>/in/ and op/<op>/out/; -16 when the operation declares none.
    dudo::ProxyContext In(const utf::string &name);
    dudo::ProxyContext Out(const utf::string &name);
    // Copies the committed values below from into to, in the command's transaction.
    void CopyTree(const utf::string &from, const utf::string &to);
    // Copies results below from (relative to out/) to to at once.
    void CopyTreeOut(const utf::string &from, const utf::string &to);
    void Invoke();
    // Ends the command: the watcher goes, the element is unset (unless auto-unset is off)
    // and completed is emitted. Runs once; an issuer running its own command may call it.
    void Completed();
    void SetAutoUnset(bool autoUnset) { mAutoUnset = autoUnset; }
    const utf::string &GetPath() const { return mPath; }

    sigc::signal<void, Ref, int, utf::string> mProgressSignal;
    sigc::signal<void, Ref> mDoneSignal;
    sigc::signal<void, const dudo::Error &> mErrorSignal;
    sigc::signal<void, Ref> mInvokedSignal;
    sigc::signal<void, Ref> mCompletedSignal;

private:
    CmdImpl(const dudo::Ctx &ctx, const utf::string &arrayPath, const utf::string &op);
    void OnDudoStatus();
    void ReportStatus();
    void Fail(const dudo::Error &e);
    static void CopyBetween(DudoCtxH from, DudoCtxH to, const utf::string &fromPath,
                            const utf::string &toPath);

    dudo::Ctx mInCtx;
    dudo::Ctx mOutCtx;
    utf::string mPath;
    bool mHasIn = false;
    bool mHasOut = false;
    bool mAutoUnset = true;
    Watch mStatusWatch;
    Completion mCompletion;
};

// The issuer's handle on a command.
class Cmd {
public:
    Cmd() = default;
    Cmd(const CmdImpl::Ref &impl) : mImpl(impl) {}

    CmdImpl *operator->() const { return mImpl.operator->(); }
    const CmdImpl::Ref &get() const { return mImpl; }
    dudo::ProxyContext In(const utf::string &name) const { return mImpl->In(name); }
    dudo::ProxyContext In(const char *name) const { return mImpl->In(utf::string(name)); }
    dudo::ProxyContext Out(const utf::string &name) const { return mImpl->Out(name); }
    dudo::ProxyContext Out(const char *name) const { return mImpl->Out(utf::string(name)); }

private:
    CmdImpl::Ref mImpl;
};

}  // namespace dudoLayout::rpc
