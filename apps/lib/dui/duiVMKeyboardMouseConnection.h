// The path of host keyboard input to a VM's guest console, one per VM while it has a console:
// every key press, release and modifier change goes to the console as one raw key (no
// remapping here), the VM's keyboard-and-mouse profile goes to the console as its binding
// tables, and the numbers the console reports for application shortcuts become application
// commands. While the guest holds the grab the host's own shortcuts can be suspended. Main
// thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cuiMks.h"
#include "duiTrackableProxy.h"
#include "foundationValues.h"

class DUIVM;
class DUIKeyboardAndMouseMappingInfo;
class DUIKeyboardAndMouseProfile;
class NSEvent;

namespace duiProtocol {
class DUIKeyboardAndMouseMapping;
}  // namespace duiProtocol

// Where an application command reported by the console is carried out.
enum DUIApplicationCommandTarget {
    DUIApplicationCommandNone = 0,      // "NoOp" and unknown commands
    DUIApplicationCommandUngrab = 1,    // the console's grab state, directly
    DUIApplicationCommandHost = 2,      // the VM's document, else the responder chain
    DUIApplicationCommandGuestApp = 3,  // the guest application the keys were typed into
};

// The action of a command ID ("Fullscreen" -> toggleViewModeFullScreen:), NULL when none.
SEL DUIApplicationCommandSelector(const std::string &commandID);
DUIApplicationCommandTarget DUIApplicationCommandTargetFor(const std::string &commandID,
                                                           bool inGuestApp);

class DUIVMKeyboardMouseConnection : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // vm is not retained. Uploads the profile at once.
    DUIVMKeyboardMouseConnection *initWithVM(DUIVM *vm);

    // Key-down, key-up and modifier-change events; NO for events left to the application.
    bool handleEvent(NSEvent *event);
    // The same for keys typed into a guest application's window.
    bool handleEventForGuestApp(NSEvent *event, NSString *guestAppURI);
    // The "send key" menu: the sender's tag is the scan code.
    void onSendKey(id sender);
    // Keys reach only a powered-on guest.
    bool canSendKey();
    void sendKey(unsigned scancode);

    // One step of the upload: an active mapping joins the one-to-one list when both sides are
    // plain keys (and oneToOne is given), else the combination list when its host side names
    // a key; anything else is dropped. Every entry added names keys that have a usage.
    void appendMapping(duiProtocol::DUIKeyboardAndMouseMapping *mapping,
                       std::vector<cui::MKS::OneToOneKeyBinding> *oneToOne,
                       std::vector<cui::MKS::KeyBinding> *bindings);

    uint32 currentModifierFlags() const { return currentModifierFlags_; }
    NSString *lastGuestAppURI() const { return lastGuestAppURI_.get(); }

    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIVMKeyboardMouseConnection() override;

private:
    bool releasesSentKey(NSEvent *event) const;
    bool onKeyEvent(NSEvent *event);
    bool onModifierChangedEvent(NSEvent *event);
    void modifierFlagsChanged(uint64 flags, bool shouldSendToGuest);
    void onEmitKey(uint16 scancode, bool isKeyDown);
    void onEmitShortcut(int notifyUIValue);
    int notifyUIValueForCommandID(NSString *commandID);
    bool convertMapping(duiProtocol::DUIKeyboardAndMouseMapping *mapping,
                        cui::MKS::KeyBinding *binding);
    void convertHostMapping(DUIKeyboardAndMouseMappingInfo *info, cui::MKS::KeyBinding *binding);
    void convertGuestMapping(DUIKeyboardAndMouseMappingInfo *info, cui::MKS::KeyBinding *binding);
    void updateKeyBindings();
    void uploadMouseShortcutsToMKS();
    DUIKeyboardAndMouseProfile *keyboardProfile();
    void onKeyboardProfileChanged(id notification);
    void onGrabStateChanged();
    void enableMacOSKeyboardShortcuts(bool enable);
    void setVM(DUIVM *vm);
    void setLastGuestAppURI(NSString *uri);

    DUIVM *vm_ = nullptr;  // not retained
    uint32 currentModifierFlags_ = 0;
    std::set<uint16> keysDown_;  // sent down and not yet up, until the grab ends
    std::map<uint32, std::string> applicationCommandIDMap_;
    uint32 applicationCommandIDCount_ = 0;
    DUITrackableProxySlot trackableProxyImpl_;
    NSHolder<NSString> lastGuestAppURI_;
};
