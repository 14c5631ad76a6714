// The application's document: one open VM. It opens its VM through the VM manager, owns the
// per-document companions, validates and forwards commands through its delegate and its
// action controllers, routes events to the menus or the guest, is marked edited while the VM
// runs, and is the way in to powering the VM down and tearing it down (duiDocumentClosePath).
// A document lives until the process ends; closing only takes it out of the document
// controller and drops its VM.
#pragma once

#include <vector>

#include "appKitDocument.h"
#include "duiTrackableProxy.h"

class DUIActionController;
class DUIDlgMgr;
class DUIDocumentFocusState;
class DUIDocumentKioskMode;
class DUIDocumentTopology;
class DUIProgressWindowController;
class DUIViewController;
class DUIVM;
class DUIVMNotificationAreaController;
class DUIVMProgressController;
class NSEvent;
class NSMenuItem;

namespace cui {
namespace vmdevice {
class DeviceListBase;
class SVGA;
}  // namespace vmdevice
}  // namespace cui

extern const char DUIDocumentWillOpenNotification[];
extern const char DUIDocumentDidOpenNotification[];
extern const char DUIDocumentErrorNotification[];
extern const char DUIDocumentError[];  // user-info key: the NSError

// The list's SVGA devices, in list order; the list keeps ownership.
std::vector<cui::vmdevice::SVGA *> DUIGetSVGADevices(const cui::vmdevice::DeviceListBase &list);
// A key-down of "g" with Command as the only device-independent modifier.
bool DUIIsGrabShortcut(NSEvent *event);

class DUIDocument : public NSDocument, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    DUIDocument();

    // Creation, opening and reading.
    bool readFromURL(NSString *url, const std::string &type, NSError **error) override;
    // url: the configuration file's path; a nil dialog manager means the document's own.
    void openLocalVMFromURL(NSString *url, bool interactive, DUIDlgMgr *dlgMgr);
    void openLocalVMFromURL(NSString *url);
    void reopenVMInteractive(DUIDlgMgr *dlgMgr);
    bool writeToURL(NSString *url, const std::string &type, NSError **error);

    // Accessors and companions.
    DUIVM *vm() const { return vm_.get(); }
    void setVm(DUIVM *vm);
    DUIDlgMgr *dlgMgr() const { return dlgMgr_.get(); }
    void setDlgMgr(DUIDlgMgr *dlgMgr);
    DUIViewController *viewController() const { return viewController_.get(); }
    void setViewController(DUIViewController *viewController);
    // Retained; the application's controller gives it when the document is made.
    id delegate() const { return docDelegate_.get(); }
    void setDelegate(id delegate);
    DUIActionController *actionController() const { return actionController_.get(); }
    void pushActionController(DUIActionController *controller);
    DUIDocumentTopology *documentTopology() const { return documentTopology_.get(); }
    // Retains the topology in place of the one made with the document.
    void setDocumentTopology(DUIDocumentTopology *topology);
    DUIDocumentKioskMode *documentKioskMode() const { return documentKioskMode_.get(); }
    DUIVMProgressController *progressController() const { return progressController_.get(); }
    DUIVMNotificationAreaController *notificationAreaController() const
    {
        return notificationAreaController_.get();
    }
    DUIProgressWindowController *progressWindowController() const;
    NSWindowController *windowControllerForClass(const NSClassInfo &cls) const;
    void addWindowController(NSWindowController *controller) override;
    void addWindowControllers(const std::vector<NSWindowController *> &controllers);
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy();

    // Questions.
    bool canShowSettings() const { return vm_ != nullptr; }
    bool canPowerOn();
    bool canDeleteDocument();
    bool hasOpenWindows() const;
    bool shouldRunProxyApps() const;
    // The first device of the dui type whose physical backend is the host device, or nil.
    id getHostDevice(NSString *hostDevice, int type) const;
    std::string displayName() const override;
    NSWindow *windowForSheet() override;

    // Actions, windows and events.
    void powerOn();
    void showWindows() override;
    bool handleEvent(NSEvent *event);
    bool validateUserInterfaceItem(id item) override;
    bool validateMenuItem(NSMenuItem *item);
    bool validateToolbarItem(id item);
    bool respondsToSelector(SEL sel) const override;
    const NSMethodSignature *methodSignatureForSelector(SEL sel) const override;
    void forwardInvocation(NSInvocation &invocation) override;

    // Close path (duiDocumentClosePath.cc). The selectors take (document, BOOL, context).
    void powerDownWithDelegate(id delegate, SEL selector, void *contextInfo);
    void tearDownWithDelegate(id delegate, bool shouldCloseDocumentAndVM, SEL selector,
                              void *contextInfo);
    // The framework's close paths never close a VM document.
    void close() override {}
    // Takes the document out of the document controller.
    void actualClose();
    void canCloseDocumentWithDelegate(id delegate, SEL shouldCloseSelector, void *contextInfo);

    // Callbacks.
    void onOpenVMDoneWithInfoDictionary(NSMutableDictionary *info);
    void onOpenVMAbortWithInfoDictionary(NSMutableDictionary *info);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    void updateEditedState();
    void updatePhysicalBackend();
    void updateSVGAAutodetect();

    bool pendingShowWindows() const { return pendingShowWindows_; }
    bool pendingOpenVM() const { return pendingOpenVM_; }

protected:
    // Never runs: a document keeps itself.
    ~DUIDocument() override;

private:
    NSHolder<DUIDlgMgr> dlgMgr_;
    NSHolder<DUIViewController> viewController_;
    NSHolder<DUIVM> vm_;
    NSHolder<DUIVMProgressController> progressController_;
    NSHolder<DUIVMNotificationAreaController> notificationAreaController_;
    NSHolder<DUIDocumentKioskMode> documentKioskMode_;
    NSHolder<DUIDocumentTopology> documentTopology_;
    NSHolder<DUIDocumentFocusState> documentFocusState_;
    bool pendingShowWindows_ = false;
    bool pendingOpenVM_ = false;
    NSHolder<NSObject> docDelegate_;
    NSHolder<DUIActionController> actionController_;
    DUITrackableProxySlot trackableProxyImpl_;
};
