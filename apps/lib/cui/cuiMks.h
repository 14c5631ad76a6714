// The UI model of one VM's console: the mouse, keyboard and screen the VM process exposes
// under the VM's "mks/" node. This form keeps the signals, the presence and the release
// event; attachment, grab, keys and sizes come with the rest of the console model.
#pragma once

#include <sigc++/sigc++.h>

#include "dudoProxy.h"
#include "utfString.h"

struct VMC;

namespace cui {

class VM;

class MKS : public virtual sigc::trackable {
public:
    MKS(VMC *vmClient, VM *vm);
    MKS(const MKS &) = delete;
    MKS &operator=(const MKS &) = delete;
    // Tells the VM that its console goes away.
    virtual ~MKS();

    VM *GetVM() const { return mVM; }
    // The VM's DUDO path followed by "mks/".
    utf::string GetDUDOPath() const;
    // "present/" as bool; false when it cannot be read.
    bool IsPresent();
    // Writes "releaseEvent/"; a broken pipe is ignored, other DUDO errors reach the caller.
    void SetReleaseEvent(bool releaseEvent);

    sigc::signal<void> windowSizeChanged;
    sigc::signal<void> virtualScreenChanged;
    sigc::signal<void> guestTopologyChanged;
    sigc::signal<void> guestHintFullScreenChanged;
    sigc::signal<void> grabStateChanged;
    sigc::signal<void, int> mouseShortcutPressed;
    sigc::signal<void, const utf::string &> uiHookedKeyPressed;
    sigc::signal<void> hotKeyPrefixChanged;
    sigc::signal<void> cooperatingChanged;
    sigc::signal<void> presentChanged;
    sigc::signal<void> canGrabChanged;
    sigc::signal<void> releaseEventChanged;
    sigc::signal<void> vncLastErrorChanged;
    sigc::signal<void> mksWindowChanged;
    sigc::signal<void> windowStateChanged;
    sigc::signal<void> attemptDnDUngrabChanged;
    sigc::signal<void> onGHDnDUngrabChanged;
    sigc::signal<void> busyChanged;
    sigc::signal<void> reconnectingChanged;
    sigc::signal<void, int> uiEventNotified;

private:
    dudo::Ctx mCtx;
    VM *mVM;
    VMC *mVMClient;
};

}  // namespace cui
