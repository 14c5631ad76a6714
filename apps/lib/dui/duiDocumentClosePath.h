// The two operations that end a VM document's use: a power-down brings a running VM to
// suspended or powered off (after a confirmation when the preferences ask for one), and a
// tear-down asks each window controller whether it may close, powers the VM down, closes the
// windows and, when asked, closes the VM and the document. Each keeps itself alive from its
// start until it reports once to its delegate with (document, BOOL success, context).
#pragma once

#include "duiTrackableProxy.h"
#include <vector>

#include "foundationValues.h"

class DUIDocument;
class DUIVM;
class NSAlert;
class NSMutableDictionary;

extern const char DUIDocumentWillCloseAllWindowsNotification[];
extern const char DUIDocumentWillCloseVMNotification[];

class DUIDocumentPowerDownHelper : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIDocument *document() const { return document_.get(); }
    void setDocument(DUIDocument *document);
    id delegate() const { return delegate_.get(); }
    void setDelegate(id delegate);
    SEL selector() const { return selector_; }
    void setSelector(SEL selector) { selector_ = selector; }
    void *contextInfo() const { return contextInfo_; }
    void setContextInfo(void *contextInfo) { contextInfo_ = contextInfo; }
    NSAlert *confirm() const { return confirm_.get(); }
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

    void startOperation();
    void sendOperationComplete(bool success);
    void confirmQuitAction(int quitAction);
    void confirmQuitActionDidEnd(NSAlert *alert, int returnCode, int quitAction);
    void triggerPowerDownWithQuitAction(int quitAction);
    static NSString *buttonLabelForQuitAction(int quitAction);
    int defaultQuitAction() const;
    void performDelayedOperationComplete(bool success);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIDocumentPowerDownHelper() override;

    void onPowerRequestAborted(NSDictionary *info);

private:
    NSHolder<DUIDocument> document_;
    NSHolder<NSObject> delegate_;
    SEL selector_ = nullptr;
    void *contextInfo_ = nullptr;
    DUITrackableProxySlot trackableProxyImpl_;
    NSHolder<NSAlert> confirm_;
};

class DUIDocumentCloseHelper : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIDocument *document() const { return document_.get(); }
    void setDocument(DUIDocument *document);
    DUIVM *vm() const { return vm_.get(); }
    void setVm(DUIVM *vm);
    id delegate() const { return delegate_.get(); }
    void setDelegate(id delegate);
    SEL selector() const { return selector_; }
    void setSelector(SEL selector) { selector_ = selector; }
    void *contextInfo() const { return contextInfo_; }
    void setContextInfo(void *contextInfo) { contextInfo_ = contextInfo; }
    bool shouldCloseDocumentAndVM() const { return shouldCloseDocumentAndVM_; }
    void setShouldCloseDocumentAndVM(bool flag) { shouldCloseDocumentAndVM_ = flag; }
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

    void startOperation();
    void sendOperationComplete(bool success);
    // asked: the window controllers asked so far (owned by the operation while it asks).
    void askCanCloseWindowControllers(std::vector<id> *asked);
    void onWindowController(id controller, bool shouldClose, std::vector<id> *asked);
    void onDocumentPowerDownComplete(DUIDocument *document, bool success);
    void closeAllDocumentWindows();
    void closeVM();
    void onCloseVMOperationDone(NSMutableDictionary *info);
    void onCloseVMOperationAbort(NSMutableDictionary *info);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIDocumentCloseHelper() override;

private:
    NSHolder<DUIDocument> document_;
    NSHolder<DUIVM> vm_;
    NSHolder<NSObject> delegate_;
    SEL selector_ = nullptr;
    void *contextInfo_ = nullptr;
    bool shouldCloseDocumentAndVM_ = false;
    DUITrackableProxySlot trackableProxyImpl_;
};
