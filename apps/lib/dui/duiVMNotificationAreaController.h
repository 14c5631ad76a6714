// The guest's notification area for one document: runs the guest's tray updates while the VM
// is in Seamwork, the guest hides its own task bar and the VM's switch shows the tray on the
// host, and keeps one menu-bar status item per visible tray item with an icon. A click on an
// item goes to the guest as a click on its tray icon.
#pragma once

#include <map>
#include <string>

#include "foundationObject.h"

class DUIDocument;
class NSArray;
class NSMutableDictionary;
class NSNotification;
class NSView;

class DUIVMNotificationAreaController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns this object.
    DUIVMNotificationAreaController *initWithDocument(id document);
    id document() const { return document_; }
    void setDocument(id document);

    bool shouldShowNotificationArea();
    void updateState();
    // One tray item changed.
    void onUpdate(NSNotification *notification);
    // The status item view's clicks, sent to the guest as the matching tray click.
    void onSingleLeftClick(NSView *sender);
    void onDoubleLeftClick(NSView *sender);
    void onSingleRightClick(NSView *sender);
    // A click (DUINotificationAreaEvent) on the status item of the view: the guest pointer
    // first moves to the item's place, then the click goes to the item.
    void sendClickEvent(int event, NSView *sender);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    // The status items by item identifier.
    NSMutableDictionary *statusItems() const { return statusItems_.get(); }

protected:
    ~DUIVMNotificationAreaController() override;

private:
    DUIDocument *documentObject() const;

    // The patterns of the items never shown, from the shipped "SystemTrayBlackList.plist";
    // nil until a controller finds it.
    static NSArray *blackList_;

    id document_ = nullptr;
    NSHolder<NSMutableDictionary> statusItems_;
    // Status-item view to item identifier.
    std::map<NSView *, std::string> viewMap_;
};
