// A DUDO command: an element of a "cmd/##/" array holding an operation and its arguments,
// written in one commit and executed by another party, which reports through the element's
// status node. Progress, done and error reach slots on the loop that runs the contexts.
#pragma once

#include "dudoLayoutRpc.h"

namespace dudoLayout::rpc {

class CmdImpl : public InOutElement {
public:
    using Ref = Glib::RefPtr<CmdImpl>;

    // The element exists from here on; the transaction with the operation name stays open
    // until Invoke.
    static Ref Create(const dudo::Ctx &ctx, const utf::string &arrayPath, const utf::string &op);
    ~CmdImpl() override;

    sigc::connection ConnectDone(const cui::DoneSlot &done) override;
    sigc::connection ConnectProgress(const cui::ProgressSlot &progress) override;

    // Copies the committed values below from into to, in the command's transaction.
    void CopyTree(const utf::string &from, const utf::string &to);
    // Copies results below from (relative to out/) to to at once.
    void CopyTreeOut(const utf::string &from, const utf::string &to);
    void Invoke();
    // Ends the command: the watcher goes, the element is unset (unless auto-unset is off)
    // and completed is emitted. Runs once; an issuer running its own command may call it.
    using Element::Completed;
    void SetAutoUnset(bool autoUnset) { mAutoUnset = autoUnset; }

    sigc::signal<void, Ref, int, utf::string> mProgressSignal;
    sigc::signal<void, Ref> mDoneSignal;
    sigc::signal<void, Ref> mInvokedSignal;
    sigc::signal<void, Ref> mCompletedSignal;

private:
    CmdImpl(const dudo::Ctx &ctx, const utf::string &arrayPath, const utf::string &op);
    void ReportStatus() override;
    void Release() override;
    void EmitCompleted() override;
    static void CopyBetween(DudoCtxH from, DudoCtxH to, const utf::string &fromPath,
                            const utf::string &toPath);

    bool mAutoUnset = true;
};

// The issuer's handle on a command.
class Cmd : public Handle<CmdImpl> {
public:
    using Handle::Handle;
};

}  // namespace dudoLayout::rpc
