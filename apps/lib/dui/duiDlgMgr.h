// The dialog manager on AppKit. The UI model asks a cui::DlgMgr for its dialogs; dui::DlgMgr
// answers with sheets on the manager's window and stacks them: the newest is shown, older
// ones are hidden until it is gone, and a dialog that can host children keeps showing under
// a child sheet. DUIDlgMgr is its Cocoa face, one per document, per free-standing window and
// one for the whole application; client sheets and alerts begun through it join the stack.
#pragma once

#include <sigc++/sigc++.h>

#include <list>

#include "appKitApplication.h"
#include "cuiDlg.h"
#include "cuiDlgProgress.h"

class DUIDlgMgr;
class DUIProgress;
class NSAlert;
class NSArray;
class NSOpenPanel;

// A sheet the manager only takes off the screen ends with this code; every did-end handler
// takes it as hide, never as an answer.
inline constexpr int DUIDlgMgrHideReturnCode = 2147483647;

// Posted with the owning DUIDlgMgr: after a dialog was added (user info {"document": the
// owner's document}, nil without one), and after a dialog left the list (no user info).
extern const char *const DUIDlgMgrDidDialogDisplayNotification;
extern const char *const DUIDlgMgrDidDialogDestroyNotification;

// Carries a dialog (not owned) to its did-end handler as the sheet's context.
class DUIDlgContext : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    explicit DUIDlgContext(void *dialog) : mDialog(dialog) {}
    void *dialog() const { return mDialog; }

private:
    void *mDialog;
};

namespace dui {

// What the manager stacks: one presentation of a dialog.
class Displayable {
public:
    virtual ~Displayable() = default;
    // Begins the dialog as a sheet on parent (nil: a free-standing sheet) and marks it shown.
    virtual void Show(NSWindow *parent) = 0;
    // slot runs when the dialog is destroyed.
    virtual sigc::connection ConnectGone(const sigc::slot<void> &slot) = 0;
    // The sheet window.
    virtual NSWindow *GetWindow() = 0;
    virtual bool IsShown() = 0;
    // A newer dialog may be a sheet on this one's window instead of hiding it.
    virtual bool CanHostChild() = 0;
    // May be shown on an older dialog that can host children.
    virtual bool CanBeChild() = 0;
    // Counted by hasProgressDialogs and destroyed by removeProgressDialogs.
    virtual bool IsRemovable() = 0;
    // Destroys the whole dialog this presents (for a cui dialog, the cui dialog itself).
    virtual void Destroy() = 0;
};

class DlgMgr : public cui::DlgMgr {
public:
    // owner is not retained; the DUIDlgMgr owns this manager.
    explicit DlgMgr(DUIDlgMgr *owner);
    ~DlgMgr() override;

    cui::DlgInfo *NewInfo(const utf::string &text, const utf::string &title) override;
    cui::DlgWarning *NewWarning(const utf::string &text, const utf::string &title) override;
    // None for the two texts of a power operation that is already done or under way.
    cui::DlgError *NewError(const utf::string &text, const utf::string &title) override;
    cui::DlgHint *NewHint(const utf::string &text, const utf::string &title) override;
    cui::DlgQuestion *NewQuestion(const utf::string &text, const std::vector<utf::string> &labels,
                                  int cancelIndex, int defaultIndex, const utf::string &title,
                                  int critical) override;
    cui::DlgSQuestion *NewSQuestion(const utf::string &text, const std::vector<utf::string> &labels,
                                    int cancelIndex, int defaultIndex,
                                    const utf::string &title) override;
    // Nothing is shown: the dialog answers cancelled on the next loop pass.
    cui::DlgPassword *NewPassword(int kind, const utf::string &text, const utf::string &user,
                                  const utf::string &title) override;
    cui::DlgProgress *NewProgress(const utf::string &text) override;
    cui::DlgFileBrowser *NewFileBrowser(cui::Host *host, const utf::string &title,
                                        const utf::string &directory, const utf::string &fileName,
                                        const std::vector<cui::DlgFileBrowser::Filter> &filters,
                                        int selectedFilter) override;

    DUIDlgMgr *GetOwner() const { return mOwner; }
    size_t GetDialogCount() const { return mDialogs.size(); }
    bool HasDialog() const { return !mDialogs.empty(); }
    bool HasProgressDialogs() const;

    // Puts dialog on top of the stack and shows it.
    void Add(Displayable *dialog);
    void RemoveProgressDialogs();
    void RedisplayCurrentDialog();
    // Emits invalidated, then destroys every dialog; the manager stays usable.
    void Invalidate();

private:
    NSWindow *ManagerWindow() const;
    void Display(Displayable *dialog, NSWindow *window);
    void OnGone(Displayable *dialog);
    // Shows the newest dialog when it is hidden.
    void ShowNewest();
    void NotifyHasDialog();
    void PostDisplayed();
    void Post(const char *name);
    // Where a dialog goes: on the window of the dialog below it when that one hosts it.
    NSWindow *ParentWindowFor(Displayable *dialog) const;
    // Hides a shown dialog: its sheet ends with the hide code.
    static void Hide(Displayable *dialog);

    DUIDlgMgr *mOwner;
    // Newest first; the entries are not owned.
    std::list<Displayable *> mDialogs;
    // While several dialogs are destroyed at once, none is shown in between.
    int mDestroying = 0;
};

// A client's own sheet or alert in the stack. Its did-end handler passes a real answer to
// the client's selector (sheet, return code, context) and then destroys the handle.
class DlgCocoa : public Displayable {
public:
    // sheet and alert are retained; delegate is not.
    DlgCocoa(NSWindow *sheet, NSAlert *alert, id delegate, SEL didEndSelector, void *context,
             bool canDisplayChildren);
    ~DlgCocoa() override;

    void Show(NSWindow *parent) override;
    sigc::connection ConnectGone(const sigc::slot<void> &slot) override;
    NSWindow *GetWindow() override { return mSheet.get(); }
    bool IsShown() override { return mShown; }
    bool CanHostChild() override { return mCanDisplayChildren; }
    bool CanBeChild() override { return false; }
    bool IsRemovable() override { return false; }
    void Destroy() override { delete this; }

    // The sheet ended with code; sheet is what the sheet session passed (sheet or alert).
    void DidEnd(id sheet, int returnCode);

private:
    sigc::signal<void> mGone;
    NSHolder<NSWindow> mSheet;
    NSHolder<NSAlert> mAlert;
    id mDelegate;
    SEL mDidEndSelector;
    void *mContext;
    bool mCanDisplayChildren;
    bool mShown = false;
};

}  // namespace dui

class DUIDlgMgr : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The application-wide manager, bound to no window; made on first use, never freed.
    static DUIDlgMgr *sharedDlgMgr();

    // Sheets go on the document's windowForSheet; the document (any object answering
    // windowForSheet) is not retained. nil for the shared manager.
    DUIDlgMgr *initWithDocument(id document);
    // Sheets go on window (retained; nil allowed).
    DUIDlgMgr *initWithWindow(NSWindow *window);

    // Joins the client's sheet to the stack and returns its handle for endSheet. The
    // selector receives (sheet, return code, context as an integer) after a real answer.
    void *beginSheet(NSWindow *sheet, id delegate, SEL didEndSelector, void *contextInfo);
    void *beginSheet(NSWindow *sheet, bool canDisplayChildren, id delegate, SEL didEndSelector,
                     void *contextInfo);
    // Ends the handle's sheet with code; a real answer destroys the handle.
    void endSheet(void *handle, int returnCode);
    void beginAlert(NSAlert *alert, id delegate, SEL didEndSelector, void *contextInfo);
    void beginOpenPanel(NSOpenPanel *panel, NSArray *fileTypes, id delegate, SEL didEndSelector,
                        void *contextInfo);
    // A progress sheet for the progress.
    void showProgress(DUIProgress *progress);

    // Observable as "hasDialog".
    bool hasDialog() const;
    bool hasProgressDialogs() const;
    void removeProgressDialogs();
    // Shows the newest dialog again, on the window the manager has now.
    void redisplayCurrentDialog();
    // Destroys every dialog; dialogs added later are shown as before.
    void invalidate();

    // The manager to hand to model objects.
    dui::DlgMgr *adaptedDlgMgr() const { return mAdaptedDlgMgr; }
    // The document's windowForSheet, else the window given.
    NSWindow *window() const;
    id document() const { return mDocument; }

    bool adaptationIsValid() const { return mAdaptedDlgMgr != nullptr; }
    void invalidateAdaptation() { mAdaptedDlgMgr = nullptr; }

protected:
    // Destroys the remaining dialogs with the adapted manager.
    ~DUIDlgMgr() override;

private:
    dui::DlgMgr *mAdaptedDlgMgr = nullptr;
    id mDocument = nullptr;
    NSHolder<NSWindow> mWindow;
};

// A new manager for window (not autoreleased).
DUIDlgMgr *DUIDlgMgrForWindow(NSWindow *window);
