/*
 * Keeps a stack of AppKit sheets, newest first, and decides which of them is on screen. A request
 * from the UI model or a Cocoa client becomes a Displayable, which Add pushes onto the list,
 * announces and begins as a sheet. Hiding a sheet and answering it both go through NSApp's
 * endSheet, and the return code tells the did-end handler which of the two it was. A destroyed
 * dialog signals its end, OnGone drops it from the list and the newest one left comes back. The
 * list holds bare pointers and depends on that signal to stay free of dead entries.
 */
#include "duiDlgMgr.h"

#include <algorithm>

#include "appKitMenu.h"
#include "appKitOpenPanel.h"
#include "cuiText.h"
#include "duiDlgHelper.h"
#include "foundationNotificationCenter.h"
#include "duiProgress.h"
#include "log.h"

const char *const DUIDlgMgrDidDialogDisplayNotification = "DUIDlgMgrDidDialogDisplay";
const char *const DUIDlgMgrDidDialogDestroyNotification = "DUIDlgMgrDidDialogDestroy";

namespace {

SEL DidEndSelector()
{
    static SEL sel = sel_registerName("onDialogDidEnd:returnCode:contextInfo:");
    return sel;
}

// The did-end handler of every client sheet and alert.
class DUIDlgCocoaDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The name must match the one DidEndSelector returns, as the sheet session reaches the
        // handler by it. The receiver is ignored: the dialog to act on comes with the third
        // argument.
        static const NSClassInfo info(
            "DUIDlgCocoaDelegate", &NSObject::Class(),
            {{"onDialogDidEnd:returnCode:contextInfo:", "v@:@i@", [](id, NSInvocation &inv) {
                  onDialogDidEnd(inv.arguments()[0].object, (int)inv.arguments()[1].integer,
                                 inv.arguments()[2].object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    static DUIDlgCocoaDelegate *Shared()
    {
        // One instance serves all sheets, since it holds no state, and it is never deleted, so it
        // outlives the sheets that name it as delegate.
        static DUIDlgCocoaDelegate *shared = new DUIDlgCocoaDelegate;
        return shared;
    }
    // sheet: the sheet, or the alert of an alert.
    static void onDialogDidEnd(id sheet, int returnCode, id contextInfo)
    {
        // A null context or an object of another class fails this cast and is ignored. The
        // static_cast below is valid because Show puts a DlgCocoa pointer, not a Displayable one,
        // into the void pointer.
        if (auto *context = dynamic_cast<DUIDlgContext *>(contextInfo)) {
            static_cast<dui::DlgCocoa *>(context->dialog())->DidEnd(sheet, returnCode);
        }
    }
};

}  // namespace

NS_REGISTER_CLASS(DUIDlgCocoaDelegate);

const NSClassInfo &DUIDlgContext::Class()
{
    static const NSClassInfo info("DUIDlgContext", &NSObject::Class());
    return info;
}

namespace dui {

// DlgCocoa

DlgCocoa::DlgCocoa(NSWindow *sheet, NSAlert *alert, id delegate, SEL didEndSelector, void *context,
                   bool canDisplayChildren)
    : mSheet(sheet),
      mAlert(alert),
      mDelegate(delegate),
      mDidEndSelector(didEndSelector),
      mContext(context),
      mCanDisplayChildren(canDisplayChildren)
{
}

DlgCocoa::~DlgCocoa()
{
    // The hide code makes DidEnd just order the window out. With another code DidEnd would delete
    // the object while this destructor is running.
    if (mShown) {
        NSApp->endSheet(mSheet.get(), DUIDlgMgrHideReturnCode);
    }
    // Emitted after the sheet was ended, so the manager can put the next dialog on the same
    // window. Listeners may compare the pointer they hold but not follow it.
    mGone.emit();
    mGone.clear();
}

void DlgCocoa::Show(NSWindow *parent)
{
    mShown = true;
    const auto context = NSAdopt(new DUIDlgContext(this));
    // An alert begins its own session and passes itself, not its window, to the did-end handler.
    // mSheet still holds the alert's window, which the manager compares and DidEnd orders out.
    if (mAlert != nullptr) {
        mAlert->beginSheetModalForWindow(parent, DUIDlgCocoaDelegate::Shared(), DidEndSelector(),
                                         context.get());
    } else {
        NSApp->beginSheet(mSheet.get(), parent, DUIDlgCocoaDelegate::Shared(), DidEndSelector(),
                          context.get());
    }
}

sigc::connection DlgCocoa::ConnectGone(const sigc::slot<void> &slot)
{
    return mGone.connect(slot);
}

// Sorts the two ways a sheet can end. After the hide code the object stays on the manager's stack
// and can be shown again; any other code is an answer and destroys it.
void DlgCocoa::DidEnd(id sheet, int returnCode)
{
    // Cleared before the delete below, or the destructor would end the sheet a second time.
    mShown = false;
    if (returnCode == DUIDlgMgrHideReturnCode) {
        mSheet->orderOut(nullptr);
        return;
    }
    // Out of the manager before the delegate hears the answer: what the delegate does may
    // redisplay the manager's current dialog, which must not be this ended one again.
    id delegate = mDelegate;
    // Locals, because the members are gone after the delete.
    SEL didEndSelector = mDidEndSelector;
    void *context = mContext;
    // The delete drops the references in mSheet and mAlert; this one keeps the argument alive
    // until the delegate has returned.
    const NSHolder<NSObject> keptSheet(sheet);
    // Emits mGone and so runs OnGone: an older dialog may be back on screen before the delegate is
    // called.
    delete this;
    if (delegate != nullptr && didEndSelector != nullptr) {
        NSInvocation invocation(didEndSelector,
                                {NSArgument::Object(sheet), NSArgument::Integer(returnCode),
                                 NSArgument::Integer((int64)(intptr_t)context)});
        invocation.invokeWithTarget(delegate);
    }
}

// DlgMgr

DlgMgr::DlgMgr(DUIDlgMgr *owner) : mOwner(owner) {}

DlgMgr::~DlgMgr()
{
    // Runs while mOwner is still set, because dropping the dialogs posts notifications and signals
    // hasDialog through it.
    Invalidate();
    mOwner = nullptr;
}

cui::DlgInfo *DlgMgr::NewInfo(const utf::string &text, const utf::string &)
{
    auto *dlg = new DlgInfo(text);
    // The list takes the helper, which is the Displayable, not the cui dialog. Add begins the
    // sheet at once, before the caller has the pointer.
    Add(&dlg->GetHelper());
    return dlg;
}

cui::DlgWarning *DlgMgr::NewWarning(const utf::string &text, const utf::string &)
{
    auto *dlg = new DlgWarning(text);
    Add(&dlg->GetHelper());
    return dlg;
}

cui::DlgError *DlgMgr::NewError(const utf::string &text, const utf::string &)
{
    // Power requests that changed nothing: the caller expects no answer.
    static const char *const unshown[] = {
        "@&!*@*@(msg.vmhsvm.powerOpAlreadyOn)The virtual machine is already powered on",
        "@&!*@*@(msg.vmhsvm.powerOpInProgress)A power operation is already in progress",
    };
    for (const char *message : unshown) {
        // The comparison is with the localized message, so it works in the user's language but
        // needs an exact match. On a match nothing joins the stack and the caller gets null.
        if (text == cui::GetLocalString(message)) {
            return nullptr;
        }
    }
    auto *dlg = new DlgError(text);
    Add(&dlg->GetHelper());
    return dlg;
}

cui::DlgHint *DlgMgr::NewHint(const utf::string &text, const utf::string &)
{
    auto *dlg = new DlgHint(text);
    Add(&dlg->GetHelper());
    return dlg;
}

cui::DlgQuestion *DlgMgr::NewQuestion(const utf::string &text,
                                      const std::vector<utf::string> &labels, int cancelIndex,
                                      int defaultIndex, const utf::string &, int critical)
{
    auto *dlg = new DlgQuestion(text, labels, cancelIndex, defaultIndex, critical != 0);
    Add(&dlg->GetHelper());
    return dlg;
}

cui::DlgSQuestion *DlgMgr::NewSQuestion(const utf::string &text,
                                        const std::vector<utf::string> &labels, int cancelIndex,
                                        int defaultIndex, const utf::string &)
{
    auto *dlg = new DlgSQuestion(text, labels, cancelIndex, defaultIndex);
    Add(&dlg->GetHelper());
    return dlg;
}

cui::DlgPassword *DlgMgr::NewPassword(int kind, const utf::string &text, const utf::string &user,
                                      const utf::string &title)
{
    // Does not pass through Add, so it neither hides the current dialog nor counts in HasDialog.
    return new DUIDlgPassword(kind, text, user, title);
}

cui::DlgProgress *DlgMgr::NewProgress(const utf::string &text)
{
    auto *dlg = new DlgProgress(text);
    // DlgProgress is itself the Displayable and goes in without a helper.
    Add(dlg);
    return dlg;
}

cui::DlgFileBrowser *DlgMgr::NewFileBrowser(cui::Host *, const utf::string &title,
                                            const utf::string &directory,
                                            const utf::string &fileName,
                                            const std::vector<cui::DlgFileBrowser::Filter> &filters,
                                            int)
{
    auto *dlg = new DlgFileBrowser(title, directory, fileName, filters);
    Add(dlg);
    return dlg;
}

bool DlgMgr::HasProgressDialogs() const
{
    return std::any_of(mDialogs.begin(), mDialogs.end(),
                       [](Displayable *d) { return d->IsRemovable(); });
}

void DlgMgr::Hide(Displayable *dialog)
{
    // A hidden dialog has no sheet to end. The entry stays in mDialogs either way.
    if (dialog->IsShown()) {
        NSApp->endSheet(dialog->GetWindow(), DUIDlgMgrHideReturnCode);
    }
}

NSWindow *DlgMgr::ManagerWindow() const
{
    return mOwner != nullptr ? mOwner->window() : nullptr;
}

NSWindow *DlgMgr::ParentWindowFor(Displayable *dialog) const
{
    // The list is newest first, so std::next is the next older dialog. With [child, host], child
    // gets the host's window, while host, being last, gets the manager's. A host that is hidden is
    // passed over.
    auto it = std::find(mDialogs.begin(), mDialogs.end(), dialog);
    if (it != mDialogs.end() && std::next(it) != mDialogs.end()) {
        Displayable *below = *std::next(it);
        if (below->CanHostChild() && dialog->CanBeChild() && below->IsShown() &&
            below->GetWindow() != nullptr) {
            return below->GetWindow();
        }
    }
    return ManagerWindow();
}

void DlgMgr::Add(Displayable *dialog)
{
    // A dialog that cannot host the new one has to leave first, as both would need the same
    // window.
    if (!mDialogs.empty()) {
        Displayable *newest = mDialogs.front();
        if (!(newest->CanHostChild() && dialog->CanBeChild())) {
            Hide(newest);
        }
    }
    // Has to come before the parent lookup, which finds the host by position in the list.
    mDialogs.push_front(dialog);
    // track_obj drops the slot when the manager is destroyed, so a dialog that outlives it does
    // not call into a dead object.
    dialog->ConnectGone(sigc::track_obj([this, dialog] { OnGone(dialog); }, *this));
    // Observers hear this before the sheet is begun: hasDialog is already true, but the dialog is
    // not yet shown.
    PostDisplayed();
    Display(dialog, ParentWindowFor(dialog));
}

void DlgMgr::Display(Displayable *dialog, NSWindow *window)
{
    // Add hides just the newest dialog, so a host below it can still occupy the window. With
    // [child, host] on screen and a plain dialog added, Add hides child and this step hides host;
    // both stay in the list.
    if (window != nullptr && window->attachedSheet() != nullptr) {
        NSWindow *sheet = window->attachedSheet();
        bool ours = std::any_of(mDialogs.begin(), mDialogs.end(),
                                [sheet](Displayable *d) { return d->GetWindow() == sheet; });
        // One of ours is only hidden; a foreign sheet is ended.
        NSApp->endSheet(sheet, ours ? DUIDlgMgrHideReturnCode : NSModalResponseStop);
    }
    dialog->Show(window);
    NotifyHasDialog();
}

void DlgMgr::OnGone(Displayable *dialog)
{
    // The pointer is only searched for, never followed, since its object is being destroyed. One
    // that was already removed is ignored.
    auto it = std::find(mDialogs.begin(), mDialogs.end(), dialog);
    if (it == mDialogs.end()) {
        return;
    }
    mDialogs.erase(it);
    Post(DUIDlgMgrDidDialogDestroyNotification);
    // During a mass removal the next newest may be about to go too, so RemoveProgressDialogs shows
    // what is left once it is done.
    if (mDestroying == 0) {
        ShowNewest();
    }
    // Display has signalled the key if another dialog came back; the last one leaving needs its
    // own signal.
    if (mDialogs.empty()) {
        NotifyHasDialog();
    }
}

void DlgMgr::ShowNewest()
{
    // Only the newest may come back: an older one shown over it would hide it.
    if (!mDialogs.empty() && !mDialogs.front()->IsShown()) {
        Display(mDialogs.front(), ParentWindowFor(mDialogs.front()));
    }
}

void DlgMgr::RemoveProgressDialogs()
{
    // Destroy can lead back to OnGone, which erases from mDialogs, so the loop walks a copy.
    std::vector<Displayable *> removable;
    std::copy_if(mDialogs.begin(), mDialogs.end(), std::back_inserter(removable),
                 [](Displayable *d) { return d->IsRemovable(); });
    // With [progress, progress, info] the info sheet comes back once, after both are gone. A
    // counter rather than a flag lets removals nest.
    mDestroying++;
    for (Displayable *dialog : removable) {
        // Destroying one may have taken another with it.
        if (std::find(mDialogs.begin(), mDialogs.end(), dialog) != mDialogs.end()) {
            dialog->Destroy();
        }
    }
    mDestroying--;
    ShowNewest();
}

void DlgMgr::RedisplayCurrentDialog()
{
    if (mDialogs.empty()) {
        return;
    }
    Displayable *newest = mDialogs.front();
    // The parent is looked up again afterwards, so the sheet moves if the document's window has
    // changed.
    Hide(newest);
    Display(newest, ParentWindowFor(newest));
}

void DlgMgr::Invalidate()
{
    // Listeners hear this while the dialogs still exist, and clearing the signal afterwards means
    // each connection fires once.
    invalidated.emit();
    invalidated.clear();
    mDestroying++;
    while (!mDialogs.empty()) {
        Displayable *newest = mDialogs.front();
        newest->Destroy();
        // Normally OnGone has erased the entry by now. One whose Destroy did not report back is
        // dropped here, or the loop would not end.
        if (!mDialogs.empty() && mDialogs.front() == newest) {
            mDialogs.pop_front();
        }
    }
    mDestroying--;
}

void DlgMgr::NotifyHasDialog()
{
    if (mOwner != nullptr) {
        // The value has already changed by now; the pair just makes observers read hasDialog
        // again.
        mOwner->willChangeValueForKey("hasDialog");
        mOwner->didChangeValueForKey("hasDialog");
    }
}

void DlgMgr::PostDisplayed()
{
    if (mOwner == nullptr) {
        return;
    }
    NSMutableDictionary *info = nullptr;
    if (mOwner->document() != nullptr) {
        info = NSMutableDictionary::dictionary();
        info->setAnyObject(mOwner->document(), "document");
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIDlgMgrDidDialogDisplayNotification, mOwner, info);
}

void DlgMgr::Post(const char *name)
{
    if (mOwner != nullptr) {
        NSNotificationCenter::defaultCenter()->postNotificationName(name, mOwner);
    }
}

}  // namespace dui

// DUIDlgMgr

const NSClassInfo &DUIDlgMgr::Class()
{
    static const NSClassInfo info(
        "DUIDlgMgr", &NSObject::Class(),
        {{"hasDialog", "c@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUIDlgMgr *>(self)->hasDialog());
          }},
         {"redisplayCurrentDialog", "v@:", [](id self, NSInvocation &) {
              static_cast<DUIDlgMgr *>(self)->redisplayCurrentDialog();
              return NSArgument();
          }}});
    return info;
}

DUIDlgMgr *DUIDlgMgr::sharedDlgMgr()
{
    // With neither document nor window, window() returns null and sheets are begun without a
    // parent.
    static DUIDlgMgr *shared = (new DUIDlgMgr)->initWithDocument(nullptr);
    return shared;
}

DUIDlgMgr *DUIDlgMgr::initWithDocument(id document)
{
    mAdaptedDlgMgr = new dui::DlgMgr(this);
    mDocument = document;
    return this;
}

DUIDlgMgr *DUIDlgMgr::initWithWindow(NSWindow *window)
{
    mAdaptedDlgMgr = new dui::DlgMgr(this);
    mWindow.reset(window);
    return this;
}

DUIDlgMgr::~DUIDlgMgr()
{
    // Deleted first, while mDocument and mWindow are still usable: the manager calls back into
    // this object as it drops its dialogs.
    delete mAdaptedDlgMgr;
    mAdaptedDlgMgr = nullptr;
    mDocument = nullptr;
}

void *DUIDlgMgr::beginSheet(NSWindow *sheet, id delegate, SEL didEndSelector, void *contextInfo)
{
    return beginSheet(sheet, false, delegate, didEndSelector, contextInfo);
}

void *DUIDlgMgr::beginSheet(NSWindow *sheet, bool canDisplayChildren, id delegate,
                            SEL didEndSelector, void *contextInfo)
{
    if (mAdaptedDlgMgr == nullptr || sheet == nullptr) {
        return nullptr;
    }
    auto *dialog = new dui::DlgCocoa(sheet, nullptr, delegate, didEndSelector, contextInfo,
                                     canDisplayChildren);
    mAdaptedDlgMgr->Add(dialog);
    // The void pointer is made from a DlgCocoa pointer, the type endSheet casts it back to. It
    // dangles after the first real answer.
    return dialog;
}

void DUIDlgMgr::endSheet(void *handle, int returnCode)
{
    if (handle != nullptr) {
        // Leaves the clean-up and the call to the delegate to DidEnd. Passing the hide code would
        // only take the sheet off the screen.
        NSApp->endSheet(static_cast<dui::DlgCocoa *>(handle)->GetWindow(), returnCode);
    }
}

void DUIDlgMgr::beginAlert(NSAlert *alert, id delegate, SEL didEndSelector, void *contextInfo)
{
    if (mAdaptedDlgMgr == nullptr || alert == nullptr) {
        return;
    }
    mAdaptedDlgMgr->Add(
        new dui::DlgCocoa(alert->window(), alert, delegate, didEndSelector, contextInfo, false));
}

void DUIDlgMgr::beginOpenPanel(NSOpenPanel *panel, NSArray *fileTypes, id delegate,
                               SEL didEndSelector, void *contextInfo)
{
    if (mAdaptedDlgMgr == nullptr || panel == nullptr) {
        return;
    }
    std::vector<std::string> types;
    // A null array gives no types, and entries that are not strings are skipped: "iso", a number
    // and "vmdk" give two types.
    for (CFIndex i = 0; fileTypes != nullptr && i < fileTypes->count(); i++) {
        if (auto *type = dynamic_cast<NSString *>(fileTypes->objectAtIndex(i))) {
            types.push_back(type->UTF8String());
        }
    }
    mAdaptedDlgMgr->Add(
        new dui::DlgFileBrowser(panel, types, delegate, didEndSelector, contextInfo));
}

void DUIDlgMgr::showProgress(DUIProgress *progress)
{
    if (mAdaptedDlgMgr != nullptr && progress != nullptr) {
        cui::DlgMgr::ShowProgress(mAdaptedDlgMgr, progress->adaptedProgress());
    }
}

bool DUIDlgMgr::hasDialog() const
{
    return mAdaptedDlgMgr != nullptr && mAdaptedDlgMgr->HasDialog();
}

bool DUIDlgMgr::hasProgressDialogs() const
{
    if (mAdaptedDlgMgr == nullptr || !mAdaptedDlgMgr->HasProgressDialogs()) {
        return false;
    }
    Log("got a progress \n");
    return true;
}

void DUIDlgMgr::removeProgressDialogs()
{
    if (mAdaptedDlgMgr != nullptr) {
        mAdaptedDlgMgr->RemoveProgressDialogs();
    }
}

void DUIDlgMgr::redisplayCurrentDialog()
{
    if (mAdaptedDlgMgr != nullptr) {
        mAdaptedDlgMgr->RedisplayCurrentDialog();
    }
}

void DUIDlgMgr::invalidate()
{
    if (mAdaptedDlgMgr != nullptr) {
        mAdaptedDlgMgr->Invalidate();
    }
}

NSWindow *DUIDlgMgr::window() const
{
    // Asked again at each call, so a change of the document's window is followed. A document that
    // answers null or something other than an NSWindow yields null; mWindow is not tried then.
    if (mDocument != nullptr) {
        static SEL windowForSheet = sel_registerName("windowForSheet");
        return dynamic_cast<NSWindow *>(NSSend(mDocument, windowForSheet).object);
    }
    return mWindow.get();
}

DUIDlgMgr *DUIDlgMgrForWindow(NSWindow *window)
{
    return (new DUIDlgMgr)->initWithWindow(window);
}
