// The interface's face of one VM's guest notification area (the guest's system tray): whether
// the guest can show its tray icons on the host, the VM's switch that shows them while the VM
// runs in Seamwork, the guest's tray updates, each item's icon, tooltip and visibility, and
// clicks sent back. The face lives with its DUIVM; once the model's manager is gone it answers
// NO, nil or empty and changes nothing.
#pragma once

#include <vector>

#include "appKitGeometry.h"
#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "foundationObject.h"
#include "vm_basic_types.h"

class DUIVM;
class NSArray;
class NSImage;
class NSMutableDictionary;
class NSString;

// Posted (object the face) once for each change of one tray item; the user information holds
// the item's identifier under DUINotificationAreaMgrIdKey.
extern const char DUINotificationAreaMgrUpdateNotification[];
extern const char DUINotificationAreaMgrIdKey[];

// Tray click kinds of sendItem.
enum DUINotificationAreaEvent {
    DUINotificationAreaSingleLeftClick = 0,
    DUINotificationAreaDoubleLeftClick = 1,
    DUINotificationAreaSingleRightClick = 2,
};

namespace cui {
class NotificationAreaMgr;
}

class DUINotificationAreaMgr : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The VM is not retained: it owns this face.
    DUINotificationAreaMgr *initWithCUINotificationAreaMgr(cui::NotificationAreaMgr *mgr,
                                                           DUIVM *vm);
    bool adaptationIsValid() const override { return mNotificationAreaMgr != nullptr; }
    void invalidateAdaptation() override;

    bool canGuestDoNotificationArea();
    bool showsNotificationAreaInSeamworkMode();
    // Saves the switch in the VM's configuration; the new value shows once the VM status
    // reports it. Without a delegate a failure is shown to the user.
    void setShowNotificationAreaInSeamworkMode(bool show, id delegate, SEL abortSelector,
                                               SEL doneSelector, NSMutableDictionary *contextInfo);

    // The guest's tray updates; isUpdating follows the guest's confirmations.
    void startUpdates();
    void stopUpdates();
    bool isUpdating();
    // The item's icon (autoreleased), nil when the guest sent no bytes or bytes that do not
    // decode as a PNG image.
    NSImage *iconForItemWithUID(NSString *uid);
    NSString *tooltipForItemWithUID(NSString *uid);
    bool isItemVisible(NSString *uid);
    // The click on the item at a point in guest coordinates, truncated toward zero.
    void sendItem(NSString *uid, int event, NSPoint point);
    // The strings of the array are the patterns of items never shown.
    void setBlackList(NSArray *patterns);
    static int CUIEventTypeForDUIEvent(int event);
    // The guest's icon bytes as an image (autoreleased) holding their bitmap; nil for none, or
    // for bytes that are no PNG image the bounded reader decodes in full.
    static NSImage *iconFromPNGBytes(const std::vector<uint8> &bytes);

protected:
    ~DUINotificationAreaMgr() override;

private:
    dui::AdaptationTracker *mTracker = nullptr;
    cui::NotificationAreaMgr *mNotificationAreaMgr = nullptr;
    DUIVM *mVM = nullptr;
};
