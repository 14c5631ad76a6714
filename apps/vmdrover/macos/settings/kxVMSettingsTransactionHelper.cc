/*
 * Takes a settings request through ending the open edit, prompting, validating and committing, and
 * turns each outcome into a result code for the delegate. The prompt's handler leads to
 * `validateAndApply`, which either queues the request behind the window's running commit or hands
 * it to `applyNow`. Commits end later in `onCommitDone` or `onCommitAbort`, which report and then
 * let the next waiting request run. The queue is a process-wide map keyed by window, without a
 * lock, so all of this must stay on the main thread. Handlers that still need the helper after
 * calling the delegate retain it first, since the delegate may drop it.
 */
#include "kxVMSettingsTransactionHelper.h"

#include <cstdio>
#include <deque>
#include <map>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitView.h"
#include "duiDocument.h"
#include "duiGlue.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceProxy.h"
#include "duiVMDevices.h"
#include "duiVMItem.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "log.h"
#include "productState.h"
#include "vmErrorAlert.h"

namespace {

using Helper = KXVMSettingsTransactionHelper;

// Adapts a did-end method to the runtime's call form: argument 0 is the alert, argument 1 the
// return code, and the context argument is ignored.
NSClassInfo::Imp DidEnd(void (Helper::*method)(NSAlert *, int))
{
    return [method](id self, NSInvocation &inv) {
        (static_cast<Helper *>(self)->*method)(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                                               (int)inv.arguments()[1].integer);
        return NSArgument();
    };
}

// The did-end handler's return code as the button it stands for: 0, 1, 2, or -1 for the
// forced dismissal (and for any code no button gives, which counts the same).
int ButtonOf(const char *what, int returnCode, int buttons)
{
    // Buttons are numbered from `NSAlertFirstButtonReturn`, 1000 in AppKit, in the order they were
    // added. Code 1002 gives 2 for an alert with three buttons, but -1 for one with two.
    const int index = returnCode - NSAlertFirstButtonReturn;
    if (index >= 0 && index < buttons) {
        return index;
    }
    if (returnCode != 9999) {
        Log("%s: unexpected return code %d, taken as Cancel\n", what, returnCode);
    }
    return -1;
}

// The order of `buttons` decides the index `ButtonOf` returns, so reordering them means changing
// the matching handler. The alert is autoreleased; null texts become empty strings, and a null
// informative text is not set.
NSAlert *NewAlert(NSString *message, NSString *informative,
                  std::initializer_list<NSString *> buttons)
{
    auto *alert = static_cast<NSAlert *>((new NSAlert)->autorelease());
    alert->setMessageText(message != nullptr ? message->UTF8String() : std::string());
    if (informative != nullptr) {
        alert->setInformativeText(informative->UTF8String());
    }
    for (NSString *title : buttons) {
        alert->addButtonWithTitle(title != nullptr ? title->UTF8String() : std::string());
    }
    return alert;
}

// The applies of one settings window run one at a time, so that each starts from the
// configuration the one before saved: the window's commit in flight, and the requests that
// wait for it, in order.
struct WindowApplies {
    Helper *committing = nullptr;  // not retained: it clears itself
    std::deque<NSHolder<Helper>> waiting;
};

// Entries exist only while a window has a commit running or requests waiting; `endCommitSlot`
// erases them, so idle windows leave no stale keys behind.
std::map<NSWindow *, WindowApplies> &Applies()
{
    static std::map<NSWindow *, WindowApplies> applies;
    return applies;
}

}  // namespace

const NSClassInfo &KXVMSettingsTransactionHelper::Class()
{
    // These strings must equal the selectors passed to `showAlert` and `commitWithTarget`, which
    // find the handlers by name.
    static const NSClassInfo info("KXVMSettingsTransactionHelper", &NSObject::Class(),
                                  {
                                      NSMethodOf<&Helper::onCommitDone>("onCommitDone:"),
                                      NSMethodOf<&Helper::onCommitAbort>("onCommitAbort:"),
                                      {"applyAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
                                       DidEnd(&Helper::applyAlertDidEnd)},
                                      {"removeAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
                                       DidEnd(&Helper::removeAlertDidEnd)},
                                      {"errorsAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
                                       DidEnd(&Helper::errorsAlertDidEnd)},
                                  });
    return info;
}

KXVMSettingsTransactionHelper *KXVMSettingsTransactionHelper::initWithTransaction(
    DUIVMItem *transaction, KXVMSettingsTransactionHelperDelegate *delegate)
{
    transaction_.reset(transaction);
    delegate_ = delegate;
    // `delegate_` is a plain pointer; it is this retained object that keeps it valid for the
    // helper's lifetime.
    delegateObject_.reset(delegate_ != nullptr ? delegate_->transactionHelperDelegateObject()
                                               : nullptr);
    return this;
}

KXVMSettingsTransactionHelper::~KXVMSettingsTransactionHelper()
{
    // A helper destroyed while it holds the window's slot must give it up, or the requests queued
    // behind it would never run.
    endCommitSlot();
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    invalidateTrackableProxy();
}

// The extra reference goes to the autorelease pool, so the returned object outlives a later
// `setContextInfo`.
id KXVMSettingsTransactionHelper::contextInfo() const
{
    return contextInfo_ != nullptr ? NSHolder<NSObject>(contextInfo_).leak()->autorelease()
                                   : nullptr;
}

void KXVMSettingsTransactionHelper::setContextInfo(id info)
{
    contextInfo_.reset(info);
}

DUITrackableProxy *KXVMSettingsTransactionHelper::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void KXVMSettingsTransactionHelper::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

std::string KXVMSettingsTransactionHelper::description() const
{
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%p", static_cast<void *>(transaction_.get()));
    id delegate = delegate_ != nullptr ? delegate_->transactionHelperDelegateObject() : nullptr;
    return NSObject::description() + " {transaction = " + buffer +
           ", delegate = " + (delegate != nullptr ? delegate->description() : "(null)") +
           ", commitIsPending: " + (commitIsPending_ ? "1" : "0") + "}";
}

// Without a delegate the code is dropped. The delegate may release the helper in this call, so a
// caller that goes on using it must hold a reference.
void KXVMSettingsTransactionHelper::performCompletionCallback(int code)
{
    if (delegate_ != nullptr) {
        delegate_->onValidateAndApplyDone(code, this);
    }
}

// Makes the field being edited hand over its value by taking the focus away, then gives the focus
// back. Without a window or a transaction there is nothing to end, which counts as success.
bool KXVMSettingsTransactionHelper::endEditing()
{
    NSWindow *window = this->window();
    if (window == nullptr || transaction_ == nullptr) {
        return true;
    }
    NSResponder *previous = window->firstResponder();
    // Pushing a half-typed value must only land in the transaction, not commit it.
    transaction_->setDisableAutocommit(true);
    // The field may refuse to give up the focus, for example over a value it cannot accept.
    // Autocommit is switched back on in both cases before the result is looked at.
    const bool ended = window->makeFirstResponder(nullptr);
    transaction_->setDisableAutocommit(false);
    if (!ended) {
        return false;
    }
    if (previous != nullptr && previous != window) {
        window->makeFirstResponder(previous);
    }
    return true;
}

bool KXVMSettingsTransactionHelper::checkPreconditions()
{
    if (!endEditing()) {
        performCompletionCallback(KXVMSettingsResultFailed);
        return false;
    }
    return true;
}

// A new item counts as pending even when untouched, so applying it still commits it.
bool KXVMSettingsTransactionHelper::hasPendingChanges() const
{
    return transaction_ != nullptr && (transaction_->isDirty() || transaction_->isNew());
}

void KXVMSettingsTransactionHelper::showAlert(NSAlert *alert, const char *didEnd)
{
    // Kept through a modal run; a sheet keeps it until its did-end handler has run.
    const NSHolder<NSAlert> kept(alert);
    NSWindow *window = this->window();
    // A window that already carries a sheet cannot take another, so the alert then runs
    // application-modal.
    if (window != nullptr && window->attachedSheet() == nullptr) {
        alert->beginSheetModalForWindow(window, this, sel_registerName(didEnd), nullptr);
        return;
    }
    const int code = alert->runModal();
    // The modal run calls the same handler with the same arguments as a sheet would, so handlers
    // need not know which was used. Here the handler has finished when `showAlert` returns; with a
    // sheet it runs later.
    NSInvocation invocation(sel_registerName(didEnd),
                            {NSArgument::Object(alert), NSArgument::Integer(code), NSArgument()});
    invocation.invokeWithTarget(this);
}

void KXVMSettingsTransactionHelper::promptAndValidateAndApply()
{
    if (!checkPreconditions()) {
        return;
    }
    if (!hasPendingChanges()) {
        performCompletionCallback(KXVMSettingsResultCommitted);
        return;
    }
    // The button order gives the indexes used in `applyAlertDidEnd`: 0 Apply, 1 Cancel, 2 Discard.
    showAlert(NewAlert(DUILocalizedString("@&!*@*@(msg.halvar.settings.applyChangesTitle)"
                                          "Apply Changes?"),
                       DUILocalizedString("@&!*@*@(msg.halvar.settings.applyChangesBody)This "
                                          "item has been edited. Do you want to apply the "
                                          "changes?"),
                       {DUILocalizedFormat("@&!*@*@(button.apply)Apply"),
                        DUILocalizedFormat("@&!*@*@(button.cancel)Cancel"),
                        DUILocalizedFormat("@&!*@*@(button.dui.discard)Discard")}),
              "applyAlertDidEnd:returnCode:contextInfo:");
}

void KXVMSettingsTransactionHelper::applyAlertDidEnd(NSAlert *alert, int returnCode)
{
    // Taken off the screen first, because the answer may bring up another alert.
    alert->window()->orderOut(nullptr);
    // Kept alive through the delegate's answer, which may drop the helper.
    retain();
    switch (ButtonOf("Apply Changes", returnCode, 3)) {
        case 0:
            validateAndApply();
            break;
        case 2:
            // A new item has no earlier state to return to, so discarding it means removing it,
            // after a confirmation of its own. An existing item just drops its edits.
            if (transaction_->isNew()) {
                promptAndRemove();
            } else {
                transaction_->discard();
                performCompletionCallback(KXVMSettingsResultDiscarded);
            }
            break;
        // Covers Cancel and the -1 of a dismissal without a button.
        default:
            performCompletionCallback(KXVMSettingsResultCancelled);
            break;
    }
    release();
}

NSWindow *KXVMSettingsTransactionHelper::window() const
{
    NSView *view =
        delegate_ != nullptr
            ? delegate_->viewForTransactionHelper(const_cast<KXVMSettingsTransactionHelper *>(this))
            : nullptr;
    return view != nullptr ? view->window() : nullptr;
}

void KXVMSettingsTransactionHelper::validateAndApply()
{
    // While a commit of the window is in flight the request waits for its end.
    NSWindow *w = window();
    if (w != nullptr) {
        auto slot = Applies().find(w);
        if (slot != Applies().end() && slot->second.committing != nullptr) {
            // The queue retains the helper, so it survives until its turn. Nothing is reported
            // yet; the result code follows when `endCommitSlot` runs the request.
            slot->second.waiting.emplace_back(this);
            return;
        }
    }
    applyNow();
}

// Checks everything again, because a queued request may start long after it was made, when the
// item has been edited further or has nothing left to commit.
void KXVMSettingsTransactionHelper::applyNow()
{
    if (!checkPreconditions()) {
        return;
    }
    if (!hasPendingChanges()) {
        performCompletionCallback(KXVMSettingsResultCommitted);
        return;
    }
    NSMutableArray *errors = nullptr;
    if (!transaction_->validate(&errors)) {
        // The request is not over yet: its failure code is reported when the error alert is
        // dismissed.
        showErrors(errors);
        return;
    }
    // Set before the hook, so the delegate already sees the commit as pending. It is taken back if
    // the commit does not start.
    commitIsPending_ = true;
    if (delegate_ != nullptr) {
        delegate_->onWillCommitForTransactionHelper(this);
    }
    if (!transaction_->commitWithTarget(this, sel_registerName("onCommitDone:"),
                                        sel_registerName("onCommitAbort:"),
                                        NSMutableDictionary::dictionary())) {
        commitIsPending_ = false;
        performCompletionCallback(KXVMSettingsResultFailed);
        return;
    }
    // Only a commit that was accepted takes the window's slot. Without a window there is no slot,
    // and later requests are not held back.
    if ((committingWindow_ = window()) != nullptr) {
        Applies()[committingWindow_].committing = this;
    }
}

// Lets waiting requests run until one starts a commit. Say A ends while B and C wait: B has no
// changes and reports Committed at once, then C starts its commit and the loop stops. The map
// entry stays until C ends.
void KXVMSettingsTransactionHelper::endCommitSlot()
{
    NSWindow *w = committingWindow_;
    // Cleared first, so a second call, such as the one from the destructor, finds nothing to give
    // up.
    committingWindow_ = nullptr;
    auto slot = w != nullptr ? Applies().find(w) : Applies().end();
    if (slot == Applies().end() || slot->second.committing != this) {
        return;
    }
    slot->second.committing = nullptr;
    // The requests that waited run in order until one of them commits.
    while (slot != Applies().end() && slot->second.committing == nullptr &&
           !slot->second.waiting.empty()) {
        // Moved out before it runs, so this local reference keeps the helper alive after it has
        // left the queue.
        NSHolder<Helper> next = std::move(slot->second.waiting.front());
        slot->second.waiting.pop_front();
        next->applyNow();
        next.reset();
        // Looked up again, because running or releasing that helper can itself reach
        // `endCommitSlot` and erase the entry, which would leave the old iterator dangling.
        slot = Applies().find(w);
    }
    if (slot != Applies().end() && slot->second.committing == nullptr &&
        slot->second.waiting.empty()) {
        Applies().erase(slot);
    }
}

void KXVMSettingsTransactionHelper::onCommitDone(NSMutableDictionary *)
{
    // The callbacks below may drop the last outside reference, yet the slot still has to be given
    // up afterwards.
    retain();
    if (delegate_ != nullptr) {
        delegate_->onDidCommitForTransactionHelper(this, true, nullptr);
    }
    // The commit hook above still sees the commit as pending; the result code is sent with it
    // ended. The slot goes last, so waiting requests start only after this one has reported.
    commitIsPending_ = false;
    performCompletionCallback(KXVMSettingsResultCommitted);
    endCommitSlot();
    release();
}

void KXVMSettingsTransactionHelper::onCommitAbort(NSMutableDictionary *context)
{
    retain();
    NSError *error = NSDictionary::objectOfClassForKey<NSError>(context, DUICBInfoAbortError);
    if (delegate_ != nullptr) {
        delegate_->onDidCommitForTransactionHelper(this, false, error);
    }
    commitIsPending_ = false;
    // Runs after the hook, so the delegate hears of the failure before the edits are rolled back.
    // A new item is not discarded and keeps what was entered.
    if (!transaction_->isNew()) {
        transaction_->discard();
    }
    if (error != nullptr) {
        NSMutableArray *errors = NSMutableArray::array();
        errors->addObject(error);
        // As a sheet this returns at once, so the slot is given up below before the failure code
        // is reported. A waiting request that needs an alert may then find the sheet attached and
        // run its own modally.
        showErrors(errors);
    } else {
        // Nothing to show, but the request still ends: as a failure.
        Log("%s: commit aborted without an error\n", description().c_str());
        performCompletionCallback(KXVMSettingsResultFailed);
    }
    endCommitSlot();
    release();
}

// Ends the open edit first, like an apply. Remove is button 0 and Cancel button 1, and an unnamed
// item is shown with an empty name.
void KXVMSettingsTransactionHelper::promptAndRemove()
{
    if (!checkPreconditions()) {
        return;
    }
    NSString *name = transaction_->name();
    showAlert(NewAlert(DUILocalizedFormat("@&!*@*@(msg.halvar.settings.confirmRemoveItem)Are "
                                          "you sure you want to remove \"%s\"?",
                                          name != nullptr ? name->UTF8String().c_str() : ""),
                       nullptr,
                       {DUILocalizedFormat("@&!*@*@(button.remove)_Remove"),
                        DUILocalizedFormat("@&!*@*@(button.cancel)Cancel")}),
              "removeAlertDidEnd:returnCode:contextInfo:");
}

void KXVMSettingsTransactionHelper::removeAlertDidEnd(NSAlert *alert, int returnCode)
{
    alert->window()->orderOut(nullptr);
    retain();
    // Only the Remove button removes; Cancel and a dismissal without a button both report
    // Cancelled.
    if (ButtonOf("Remove", returnCode, 2) == 0) {
        remove();
    } else {
        performCompletionCallback(KXVMSettingsResultCancelled);
    }
    release();
}

// Takes out only items that are devices, through the VM found from the delegate's document. Result
// code Removed is sent without waiting for `saved`, which is handed on to `removeDevice`, so a
// caller that depends on the saved state must use that callback.
void KXVMSettingsTransactionHelper::remove(std::function<void(bool saved)> saved)
{
    if (auto *device = dynamic_cast<DUIVMDeviceProxy *>(transaction_.get())) {
        DUIDocument *document =
            delegate_ != nullptr ? delegate_->documentForTransactionHelper(this) : nullptr;
        DUIVM *vm = document != nullptr ? document->vm() : nullptr;
        if (vm != nullptr && vm->devices() != nullptr) {
            vm->devices()->removeDevice(device, std::move(saved));
        }
    }
    performCompletionCallback(KXVMSettingsResultRemoved);
}

void KXVMSettingsTransactionHelper::showErrors(NSArray *errors)
{
    showAlert(VMAlertForErrors(errors, DUILocalizedFormat("@&!*@*@(msg.halvar.multipleErrorsTitle)"
                                                          "%s cannot apply these changes.",
                                                          ProductState_GetName())),
              "errorsAlertDidEnd:returnCode:contextInfo:");
}

// The button does not matter: every way of closing the alert reports Failed. No retain is needed,
// as nothing touches the helper after the report.
void KXVMSettingsTransactionHelper::errorsAlertDidEnd(NSAlert *alert, int)
{
    alert->window()->orderOut(nullptr);
    performCompletionCallback(KXVMSettingsResultFailed);
}
