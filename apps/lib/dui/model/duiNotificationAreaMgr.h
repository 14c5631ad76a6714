// The interface's face of one VM's guest notification area (the guest's system tray): whether
// the guest can show its tray icons on the host, and the VM's switch that shows them while
// the VM runs in Seamwork. The face lives with its DUIVM; once the model's manager is gone it
// answers NO and changes nothing.
#pragma once

#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "foundationObject.h"

class DUIVM;
class NSMutableDictionary;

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

protected:
    ~DUINotificationAreaMgr() override;

private:
    dui::AdaptationTracker *mTracker = nullptr;
    cui::NotificationAreaMgr *mNotificationAreaMgr = nullptr;
    DUIVM *mVM = nullptr;
};
