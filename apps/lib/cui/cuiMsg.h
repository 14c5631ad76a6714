// A message of a VM process: an entry of a "msg/event/#/" list that waits for its answer in
// "input/choice/". One message object stands for one open entry: it shows the dialog of its
// kind through the VM's dialog manager, writes the user's choice (the first answer of any
// UI wins) and deletes itself once the entry is answered.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class Dlg;
class DlgMgr;
class VM;

class Msg : public sigc::trackable {
public:
    using ErrorSlot = sigc::slot<void, const Error &>;

    // The entry's path; the VM shows the dialog (not owned).
    Msg(const utf::string &path, VM *vm);
    Msg(const Msg &) = delete;
    Msg &operator=(const Msg &) = delete;

    // Starts the message: an entry answered already ends it, answerWithoutAsking replies
    // with the choice given without asking, else the dialog is shown.
    virtual void Process(bool answerWithoutAsking);
    virtual ~Msg();
    // The choice to write: the one given without asking when useDefault, else the dialog's.
    virtual int GetChoice(bool useDefault);
    // Asks the VM's dialog manager for the dialog and attaches it.
    virtual void Show() = 0;

    void SetTitle(const utf::string &title) { mTitle = title; }
    // Writes choice unless another answer came first (-20 to abort then); failures go to
    // abort.
    void Reply(int choice, const ErrorSlot &abort);
    // Ties the dialog to the message; null is no dialog.
    void AttachDialog(Dlg *dlg);

protected:
    // Null when the VM is gone or no manager serves it.
    DlgMgr *GetDlgMgr();
    utf::string GetText();
    // The node's integer, fallback when it has no value or none that fits.
    int GetInt(const utf::string &path, int fallback);

    dudo::Ctx mCtx;
    Dlg *mDlg = nullptr;
    utf::string mTitle;
    VM *mVM;

private:
    bool IsAnswered();
    // Ends the message: closes the dialog, whose destruction deletes it, or deletes it.
    void End();
    void OnAnswered();
    void OnTypeChanged();
    int OnResponse();
    void OnDlgDestroyed();
    void OnReplyError(const Error &error);
    void OnVMDestroying() { mVM = nullptr; }

    bool mReplied = false;
};

class MsgInfo : public Msg {
public:
    using Msg::Msg;
    void Show() override;
};

class MsgWarning : public Msg {
public:
    using Msg::Msg;
    void Show() override;
};

// An error the UI layer declines to show is answered 0 at once.
class MsgError : public Msg {
public:
    using Msg::Msg;
    void Show() override;
};

}  // namespace cui
