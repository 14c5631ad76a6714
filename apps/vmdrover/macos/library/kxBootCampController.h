// The play, settings and import commands of one Boot Camp library entry. A command first needs
// the administrator right, then the VM bundle (made by the Boot Camp VM creator), then an open
// VM document, and only then is performed. One command at a time; a request while one is
// pending is ignored. Main thread only.
#pragma once

#include "foundationValues.h"

class KXBootCampDisk;
class KXBootCampVMCreator;
class KXLibraryBootCampEntry;
class NSError;
class NSNotification;

class KXBootCampController : public NSObject {
public:
    KXBootCampController();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    enum Command { kNone = 0, kPlay = 1, kSettings = 2, kImport = 3 };

    // The entry owns the controller; not retained.
    KXBootCampController *initWithEntry(KXLibraryBootCampEntry *entry);
    KXBootCampDisk *bootCampDisk() const;
    // "hasPendingAction" is observable and follows "pendingCommand".
    bool hasPendingAction() const { return pendingCommand_ != kNone; }
    int pendingCommand() const { return pendingCommand_; }
    void setPendingCommand(int command);
    // "isCheckingAuthorization" is observable.
    bool isCheckingAuthorization() const { return isCheckingAuthorization_; }
    bool isImporting() const { return isImporting_; }
    // The disk has a Boot Camp partition, no helper VM is active and no right is being asked.
    bool isImportEnabled() const;
    // The VM's configuration: from the open document, else from the bundle just made; nil.
    NSString *zizPath() const;

    void performPlayAction();
    void performSettingsAction();
    // Once the bundle of the import is made, selector is sent to target.
    void performImportActionWithTarget(id target, SEL selector);

    void onCreateBootCampVMDone(NSError *error);
    void onBootCampDocumentDidOpenVM(NSNotification *notification);
    void onImportDone(NSNotification *notification);

protected:
    ~KXBootCampController() override;

private:
    void setBootCampVMCreator(KXBootCampVMCreator *creator);
    void setIsCheckingAuthorization(bool checking);
    void performAuthorizationCheck();
    void createBootCampVMBundle();
    void openBootCampVMDocument();
    void performPendingCommand();
    bool entryHasVM() const;
    void dropImportTarget();

    KXLibraryBootCampEntry *entry_ = nullptr;
    int pendingCommand_ = kNone;
    NSHolder<KXBootCampVMCreator> bootCampVMCreator_;
    bool isImporting_ = false;
    NSHolder<NSObject> importTarget_;
    SEL importSelector_ = nullptr;
    bool isCheckingAuthorization_ = false;
    NSObject *observedDocument_ = nullptr;
};
