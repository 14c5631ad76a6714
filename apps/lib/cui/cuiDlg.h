// Dialogs of the UI model. The model never draws: it asks a dialog manager, which the UI layer
// implements, for a dialog of one kind, connects to its signals and reads the answer through
// the kind's interface. The UI layer owns every dialog it returns and deletes it when a
// response slot answers DESTROY, when the model closes it, or when the manager goes away.
#pragma once

#include <glibmm/refptr.h>
#include <sigc++/sigc++.h>

#include <vector>

#include "cuiError.h"
#include "utfString.h"

namespace cui {

class Host;
class DlgProgress;
namespace progress {
class Progress;
}

class Dlg {
public:
    // What the UI layer does with a dialog after a response slot returns.
    enum ResponseAction {
        KEEP = 0,     // shows it again, waiting for another answer
        HIDE = 1,     // takes it off the screen; the model closes it later
        DESTROY = 2,  // deletes it; also what happens when nobody listens
    };

    Dlg() = default;
    Dlg(const Dlg &) = delete;
    Dlg &operator=(const Dlg &) = delete;
    // Emits destroyed once, then drops its slots.
    virtual ~Dlg();

    // Deletes the dialog.
    virtual void Close();
    // Implemented by the UI layer where it applies (file browser, progress).
    virtual void Hide();
    virtual void Show();

    // Called by the UI layer once the answer is recorded: DESTROY when no slot listens, else
    // the last slot's result (KEEP when none ran).
    int EmitResponse();

    sigc::signal<void> destroyed;
    sigc::signal<int> response;
};

class DlgChoice : public virtual Dlg {
public:
    // The index, in the labels given to the manager, of the button that answered.
    virtual int GetChoice() = 0;
};

// The check box that offers not to show the dialog again.
class DlgSuppress : public virtual Dlg {
public:
    virtual void SetSuppressed(bool suppressed) = 0;
    virtual bool IsSuppressed() = 0;
};

class DlgQuestion : public virtual DlgChoice {};
class DlgSQuestion : public virtual DlgChoice, public virtual DlgSuppress {};
class DlgHint : public virtual DlgSuppress {};
class DlgInfo : public virtual Dlg {};
class DlgWarning : public virtual Dlg {};
class DlgError : public virtual Dlg {};

// No caller of the model asks for one.
class DlgPassword : public virtual Dlg {
public:
    virtual utf::string GetUser() = 0;
    virtual utf::string GetPassword() = 0;
    virtual utf::string GetDomain() = 0;
    virtual bool IsRemembered() = 0;
};

// The credentials of a management-server administrator: a password alone, or a directory
// account (user name, password, domain).
class DlgServerLogin : public virtual Dlg, public virtual sigc::trackable {
public:
    virtual bool WasCancelled() = 0;
    virtual utf::string GetPassword() = 0;
    virtual void GetCredentials(utf::string &userName, utf::string &password,
                                utf::string &domain) = 0;
    // Closes and deletes the dialog.
    void Dismiss() { Close(); }
};

// The user's answer to a password change: old password, new password and its confirmation.
class DlgChangePassword : public virtual Dlg {
public:
    virtual bool IsCancelled() = 0;
    virtual utf::string GetOldPassword() = 0;
    virtual utf::string GetNewPassword() = 0;
    virtual utf::string GetConfirmation() = 0;
};

class DlgFileBrowser : public virtual Dlg {
public:
    // A file-chooser filter: label is a message string, localised when shown; patterns are
    // shell patterns ("*" matches every file).
    struct Filter {
        utf::string label;
        std::vector<utf::string> patterns;
    };

    // Starts the browser once the caller has connected its slots.
    virtual void Run();
    // Empty after a cancel.
    virtual utf::string GetPath() = 0;
    // 0 when a file was chosen, 1 when the user cancelled.
    virtual int GetResult() = 0;
};

// Where the buttons of a question go: the label indices in the order shown, the default
// button's choice and the choice Escape gives (-1 for none).
struct QuestionButtons {
    std::vector<int> order;
    int defaultChoice = -1;
    int escapeChoice = -1;
};

// Every label is a button whose choice is its index. The default comes first, then the
// cancel button (unless it is the default), which answers Escape, then the rest in list
// order. Indices outside the labels are no button.
QuestionButtons ArrangeQuestionButtons(int labelCount, int cancelIndex, int defaultIndex);

class DlgMgr : public virtual sigc::trackable {
public:
    virtual ~DlgMgr();

    // Each displays a new dialog and returns it; the UI layer owns it from then on.
    virtual DlgInfo *NewInfo(const utf::string &text, const utf::string &title) = 0;
    virtual DlgWarning *NewWarning(const utf::string &text, const utf::string &title) = 0;
    // May return no dialog when the UI layer declines to show the text.
    virtual DlgError *NewError(const utf::string &text, const utf::string &title) = 0;
    virtual DlgHint *NewHint(const utf::string &text, const utf::string &title) = 0;
    // critical: non-zero selects the critical alert style.
    virtual DlgQuestion *NewQuestion(const utf::string &text,
                                     const std::vector<utf::string> &labels, int cancelIndex,
                                     int defaultIndex, const utf::string &title, int critical) = 0;
    virtual DlgSQuestion *NewSQuestion(const utf::string &text,
                                       const std::vector<utf::string> &labels, int cancelIndex,
                                       int defaultIndex, const utf::string &title) = 0;
    virtual DlgPassword *NewPassword(int kind, const utf::string &text, const utf::string &user,
                                     const utf::string &title) = 0;
    virtual DlgProgress *NewProgress(const utf::string &text) = 0;
    // None unless the UI layer offers a password change.
    virtual DlgChangePassword *NewChangePassword(const utf::string &text);
    // None unless the UI layer asks for management-server credentials. directory: a
    // directory account rather than a password alone.
    virtual DlgServerLogin *NewServerLogin(bool directory, const utf::string &text,
                                           const utf::string &title);
    virtual DlgFileBrowser *NewFileBrowser(Host *host, const utf::string &title,
                                           const utf::string &directory,
                                           const utf::string &fileName,
                                           const std::vector<DlgFileBrowser::Filter> &filters,
                                           int selectedFilter) = 0;

    // An abort slot that shows a real failure in an error dialog, its text format (one
    // "%s", already localised) filled with the error's message. It does nothing once the
    // manager is gone.
    static AbortSlot MakeErrorSlot(DlgMgr *mgr, const utf::string &format);
    // A progress dialog showing the progress's text and following it; it closes itself when
    // the progress is done. Null when the manager shows none.
    static DlgProgress *ShowProgress(DlgMgr *mgr, const Glib::RefPtr<progress::Progress> &progress);

    // Emitted by the UI layer when the manager stops serving, before it closes its dialogs.
    sigc::signal<void> invalidated;

private:
    void ShowOperationError(bool cancelled, const Error &error, const utf::string &format);
};

// The standard file-chooser filters, built at load.
namespace filters {
extern const DlgFileBrowser::Filter AllFiles;
extern const DlgFileBrowser::Filter AllDirectories;
extern const DlgFileBrowser::Filter VMs;
extern const DlgFileBrowser::Filter LegacyVMs;
extern const DlgFileBrowser::Filter XmlVMs;
extern const DlgFileBrowser::Filter Teams;
extern const DlgFileBrowser::Filter Snapshots;
extern const DlgFileBrowser::Filter Disks;
extern const DlgFileBrowser::Filter ISOImages;
extern const DlgFileBrowser::Filter OutputFiles;
extern const DlgFileBrowser::Filter FloppyImages;
extern const DlgFileBrowser::Filter MovieAVI;
extern const DlgFileBrowser::Filter ImagePNG;
extern const DlgFileBrowser::Filter ImageJPEG;
extern const DlgFileBrowser::Filter ImageGIF;
extern const DlgFileBrowser::Filter ImageBMP;
extern const DlgFileBrowser::Filter AllImages;
extern const DlgFileBrowser::Filter VMsAndTeams;
}  // namespace filters

}  // namespace cui
