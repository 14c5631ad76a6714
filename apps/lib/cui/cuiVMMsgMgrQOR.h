// The messages of a VM on a remote server: the server publishes the question the VM waits on
// as "runtime"."question" and takes the answer through the VM's answer call. The manager
// watches "runtime" and keeps one question watcher for the VM while there is a run-time; the
// watcher shows the pending question through the VM's dialog manager and sends the key of the
// chosen entry back.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiMsgMgrDUDO.h"
#include "cuiWeakPtr.h"

#include <glibmm/object.h>
#include <sigc++/sigc++.h>

#include <vector>

namespace cui {

class Dlg;
class DlgQuestion;
class VM;

// Watches one VM's question; owns itself and deletes itself when "runtime" becomes empty,
// leaving a dialog it shows open with an answer that sends nothing.
class MsgQustionQOR : public sigc::trackable {
public:
    explicit MsgQustionQOR(const Glib::RefPtr<Glib::Object> &vm);
    MsgQustionQOR(const MsgQustionQOR &) = delete;
    MsgQustionQOR &operator=(const MsgQustionQOR &) = delete;
    virtual ~MsgQustionQOR();

    // Shows questions through owner from now on; a second call replaces the owner and watches
    // afresh.
    virtual void Start(VM *owner);

    // The elements of an array-of-objects property, in order.
    static std::vector<Glib::RefPtr<Glib::Object>> ReadObjectArray(
        const Glib::RefPtr<Glib::Object> &object, const char *name);
    // The index of the last label holding cancelText, or -1.
    static int FindCancelIndex(const std::vector<utf::string> &labels,
                               const utf::string &cancelText);

private:
    void OnRuntimeChanged();
    void OnQuestionChanged();
    void ShowQuestion();
    void CloseDialog();
    void OnDialogDestroyed();
    void OnAnswer(DlgQuestion *dialog, const utf::string &questionId, const AbortSlot &error,
                  const DoneSlot &done);

    Glib::RefPtr<Glib::Object> mVMObject;
    Glib::RefPtr<Glib::Object> mRuntime;
    Glib::RefPtr<Glib::Object> mQuestion;
    WeakPtr<VM> mOwner;
    Dlg *mDialog = nullptr;
    sigc::connection mRuntimeWatch;
    sigc::connection mQuestionWatch;
};

class MsgMgrQOR : public MsgMgr, public sigc::trackable {
public:
    // vm: the VM's managed object, held for the manager's life.
    explicit MsgMgrQOR(const Glib::RefPtr<Glib::Object> &vm);
    // Deletes the watcher; a dialog it shows stays open.
    ~MsgMgrQOR() override;

    // A later call replaces the owner.
    void Start(VM *owner) override;

private:
    void OnRuntimeChanged();
    void OnOwnerDestroyed();

    Glib::RefPtr<Glib::Object> mVMObject;
    Glib::RefPtr<Glib::Object> mRuntime;
    VM *mOwner = nullptr;
    sigc::connection mOwnerConnection;
    sigc::connection mRuntimeWatch;
    WeakPtr<MsgQustionQOR> mWatcher;
};

}  // namespace cui
