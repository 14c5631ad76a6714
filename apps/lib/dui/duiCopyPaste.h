// Copy and paste between the host's general pasteboard and one VM's guest clipboard. The
// exchange follows the input grab: input entering the guest sends the host pasteboard
// (updateRemoteClipboard), input leaving it asks the guest for its clipboard
// (updateLocalClipboard), whose answer replaces the host pasteboard. Each host change goes
// to the guest at most once, and what came from the guest is not sent back. Main thread only.
#pragma once

#include "cpClipboard.h"
#include "duiGlue.h"
#include "duiTrackableProxy.h"
#include "foundationObject.h"

class NSPasteboard;
class NSTimer;

namespace cui::dnd {
class CopyPaste;
}

// Declares the types of the guest clipboard's image, file contents, RTF and text (in that
// order) on the pasteboard with the owner, then writes each; answers the pasteboard's new
// change count, or 0 when the clipboard holds none of them and the pasteboard was left alone.
int DUIWriteGuestClipboard(NSPasteboard *pasteboard, const CPClipboard *clip, id owner);

class DUICopyPaste : public NSObject, public DUIAdaptor, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The model is not owned; its destruction ends the adaptation.
    DUICopyPaste *initWithCP(cui::dnd::CopyPaste *cp);

    // Host to guest, when input enters the VM.
    void updateRemoteClipboard();
    // Guest to host, when input leaves the VM: asks the guest, whose answer comes later.
    void updateLocalClipboard();

    bool adaptationIsValid() const override { return mCP != nullptr; }
    void invalidateAdaptation() override;
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUICopyPaste() override;

private:
    void internalUpdateRemoteClipboard(bool retry);
    void getRemoteClipboardCB(const CPClipboard *clip);
    void onPendingCopyTimeout(NSTimer *timer);
    void setPendingCopyTimer(NSTimer *timer);

    cui::dnd::CopyPaste *mCP = nullptr;  // not owned
    // The host pasteboard's change count as last synchronised with the guest.
    int mSeqNum = 0;
    NSHolder<NSTimer> mPendingCopyTimer;  //: the one retry of a host copy
    DUITrackableProxySlot trackableProxyImpl;
};
