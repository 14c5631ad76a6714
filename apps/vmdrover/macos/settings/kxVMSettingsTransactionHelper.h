// Drives one settings item's transaction from the user's side: ends the edit still open in a
// text field, asks whether to apply pending changes, validates, commits, shows errors and
// removes the item, and reports exactly one result code to its delegate for each request.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "duiTrackableProxy.h"
#include "foundationObject.h"

class DUIDocument;
class DUIVMItem;
class NSAlert;
class NSArray;
class NSError;
class NSMutableDictionary;
class NSView;
class NSWindow;
class KXVMSettingsTransactionHelper;

// Result codes of a request; below Cancelled the edited view may close.
enum KXVMSettingsResult : int {
    KXVMSettingsResultCommitted = 0,  // committed, or nothing to commit
    KXVMSettingsResultDiscarded = 1,
    KXVMSettingsResultRemoved = 2,
    KXVMSettingsResultCancelled = 3,
    KXVMSettingsResultFailed = 4,
};

inline bool KXVMSettingsResultMayClose(int code)
{
    return code < KXVMSettingsResultCancelled;
}

// The editor's side. The two commit hooks are optional: the defaults do nothing.
class KXVMSettingsTransactionHelperDelegate {
public:
    // The object the helper retains as its delegate.
    virtual id transactionHelperDelegateObject() = 0;
    // The editor's view; its window carries the sheets.
    virtual NSView *viewForTransactionHelper(KXVMSettingsTransactionHelper *helper) = 0;
    virtual DUIDocument *documentForTransactionHelper(KXVMSettingsTransactionHelper *helper) = 0;
    virtual void onValidateAndApplyDone(int code, KXVMSettingsTransactionHelper *helper) = 0;
    virtual void onWillCommitForTransactionHelper(KXVMSettingsTransactionHelper *) {}
    virtual void onDidCommitForTransactionHelper(KXVMSettingsTransactionHelper *, bool, NSError *)
    {
    }

protected:
    ~KXVMSettingsTransactionHelperDelegate() = default;
};

class KXVMSettingsTransactionHelper : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains the transaction and the delegate's object.
    KXVMSettingsTransactionHelper *initWithTransaction(
        DUIVMItem *transaction, KXVMSettingsTransactionHelperDelegate *delegate);

    void promptAndValidateAndApply();
    // Waits while a commit of the same window is in flight, then applies: the applies of one
    // settings window run one after the other.
    void validateAndApply();
    void promptAndRemove();
    // Removes the item (a device from the VM's list) and reports code 2; saved, when given,
    // hears whether the device's removal was saved.
    void remove(std::function<void(bool saved)> saved = nullptr);
    // One alert listing the errors; code 4 when it is dismissed.
    void showErrors(NSArray *errors);
    // Reports the code to the delegate; every request ends here.
    void performCompletionCallback(int code);

    DUIVMItem *transaction() const { return transaction_.get(); }
    KXVMSettingsTransactionHelperDelegate *delegate() const { return delegate_; }
    bool commitIsPending() const { return commitIsPending_; }
    // Autoreleased.
    id contextInfo() const;
    void setContextInfo(id info);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;
    std::string description() const override;

    // The commit's callbacks and the alerts' did-end handlers.
    void onCommitDone(NSMutableDictionary *context);
    void onCommitAbort(NSMutableDictionary *context);
    void applyAlertDidEnd(NSAlert *alert, int returnCode);
    void removeAlertDidEnd(NSAlert *alert, int returnCode);
    void errorsAlertDidEnd(NSAlert *alert, int returnCode);

protected:
    ~KXVMSettingsTransactionHelper() override;

private:
    // Ends the open edit; on failure code 4 has been reported.
    bool checkPreconditions();
    bool endEditing();
    // As a sheet on the delegate's window when it carries none, else application-modal.
    void showAlert(NSAlert *alert, const char *didEnd);
    bool hasPendingChanges() const;
    // The window of the delegate's view, or nil.
    NSWindow *window() const;
    void applyNow();
    // Gives up the window's commit slot once the commit ended and runs the requests that
    // waited for it.
    void endCommitSlot();

    NSHolder<DUIVMItem> transaction_;
    KXVMSettingsTransactionHelperDelegate *delegate_ = nullptr;
    NSHolder<NSObject> delegateObject_;  // the delegate's object
    bool commitIsPending_ = false;
    NSWindow *committingWindow_ = nullptr;  // the window whose commit slot this holds
    NSHolder<NSObject> contextInfo_;
    DUITrackableProxySlot trackableProxyImpl_;
};
