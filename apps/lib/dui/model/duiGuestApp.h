// The interface's guest application: it counts its users (the Seamwork windows of the
// application and the Seamwork manager) and tells them when its proxy application died.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiGuestApp.h"

namespace dui {

class GuestApp : public cui::GuestApp {
public:
    using cui::GuestApp::GuestApp;

    void AddUse() { mUseCount++; }
    // A use never added is logged and ignored.
    void RemoveUse();
    bool IsRunning() const { return mUseCount != 0; }
    uint32 GetUseCount() const { return mUseCount; }

    sigc::signal<void> proxyAppDied;

private:
    uint32 mUseCount = 0;
};

}  // namespace dui
