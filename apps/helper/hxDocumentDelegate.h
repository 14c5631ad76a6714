// The delegate of one VM document open in the helper application: its device menu, its VM
// menu actions (chained behind the document's own action controller), and every action that
// needs the main application's windows, which goes to the main application with the document.
#pragma once

#include <vector>

#include "duiTrackableProxy.h"
#include "foundationObject.h"

class DUIAction;
class DUIDocument;
class NSMenuItem;
class VMDeviceMenuManager;
class VMDocumentActionController;

class HXDocumentDelegate : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    HXDocumentDelegate();

    // The document is not retained. Returns this.
    HXDocumentDelegate *initWithDocument(DUIDocument *document);

    DUIDocument *document() const { return document_; }
    bool shouldSendInputToGuest() const { return true; }
    std::vector<NSMenuItem *> deviceMenuItems();
    VMDeviceMenuManager *deviceMenuManager() const { return deviceMenuMgr_.get(); }
    VMDeviceMenuManager *deviceMenuTarget() const { return deviceMenuMgr_.get(); }
    VMDocumentActionController *actionController() const { return actionController_.get(); }
    DUITrackableProxy *trackableProxy();
    void invalidateTrackableProxy();
    // A guest application's run handed over: accepted, and left without effect.
    void handleMappedDocuments();
    // Hands the action to the main application; always YES.
    bool handleAction(DUIAction *action);
    void runHalvar(SEL selector);
    id startMenuManager();

protected:
    ~HXDocumentDelegate() override;

private:
    DUIDocument *document_ = nullptr;
    NSHolder<VMDeviceMenuManager> deviceMenuMgr_;
    DUITrackableProxySlot trackableProxyImpl_;
    NSHolder<VMDocumentActionController> actionController_;
};
