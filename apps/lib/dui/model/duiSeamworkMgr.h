// The interface's Seamwork manager of one VM: DUISeamworkMgr is the face the interface talks
// to; it owns the dui::SeamworkMgr, which the VM's model hands out as its Seamwork manager.
#pragma once

#include <string>

#include "cuiSeamworkMgr.h"
#include "foundationObject.h"

class DUISeamworkMgr;
class DUIVM;

namespace dui {

class SeamworkMgr : public cui::SeamworkMgr {
public:
    // converter may be null (the identity); peer is not owned.
    SeamworkMgr(cui::VM *vm, cui::SeamworkCoordinateConverting *converter, DUISeamworkMgr *peer);

    DUISeamworkMgr *GetPeer() const { return mPeer; }
    // A shortcut typed into a guest application: "CycleWindow" brings its back-most window to
    // the front, "CycleWindowReverse" sends its front window behind its others; any other
    // command goes to the delegate's onKeyboardShortcut:action:forGuestApp: (the command, the
    // action's name, the application's URI).
    void KeyboardShortcut(const std::string &commandID, SEL action,
                          const std::string &guestAppURI);
    // Not retained.
    void SetDelegate(id delegate) { mDelegate = delegate; }
    // No host windows yet: the guest's windows are not shown.
    cui::SeamworkWindow *CreateSeamworkWindow(uint32 window) override;
    void OnDisplayModeChanged(uint16 width, uint16 height, const VNCDecodePixelFormat &format,
                              uint32 bytesPerLine) override;

private:
    DUISeamworkMgr *mPeer;
    id mDelegate = nullptr;
};

}  // namespace dui

class DUISeamworkMgr : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUISeamworkMgr *initWithVM(DUIVM *vm);
    bool on();
    void off();
    bool isOn() const;
    dui::SeamworkMgr *adaptedSeamworkMgr() const { return mAdaptedSeamworkMgr; }

    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~DUISeamworkMgr() override;

private:
    dui::SeamworkMgr *mAdaptedSeamworkMgr = nullptr;
};
