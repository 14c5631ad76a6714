// The appliance-view settings of one VM's configuration: the cover page, the guest port and
// the switches, read afresh on every call, a change signal, and a probe of whether the port
// answers at the guest's address. Writes nothing. Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiWeakPtr.h"
#include "dudoProxy.h"
#include "utfString.h"

struct AsyncSocket;

namespace cui {

class VM;

class ApplianceView : public virtual sigc::trackable {
public:
    enum ProbeState { PROBE_PENDING = 0, PROBE_REACHED = 1, PROBE_UNREACHABLE = 3 };

    // Emits changed once. Throws dudo::Error when the settings cannot be watched.
    explicit ApplianceView(VM *vm);
    // Closes a probe still under way: its callbacks never run.
    virtual ~ApplianceView();
    ApplianceView(const ApplianceView &) = delete;
    ApplianceView &operator=(const ApplianceView &) = delete;

    VM *GetVM() const { return mVM.Get(); }

    // Each reads its node; dudo::Error passes to the caller.
    bool IsEnabled();
    bool IsInternal();
    int GetPort();
    bool GetShowAtPowerOn();
    utf::string GetName();
    utf::string GetLogo();
    utf::string GetAuthor();
    utf::string GetVersion();
    utf::string GetText();
    bool HasName();
    int GetState() const { return mState; }

    // Does nothing while a probe is under way or once the VM is gone. Without a numeric IPv4
    // address (names are never looked up) or a port in 1-65535 the state is unreachable at
    // once.
    void Connect();

    sigc::signal<void> changed;
    sigc::signal<void> stateChanged;

private:
    static void OnConnected(AsyncSocket *socket, void *clientData);
    static void OnSocketError(int error, AsyncSocket *socket, void *clientData);
    void EndProbe(AsyncSocket *socket, int state);
    void SetState(int state);

    WeakPtr<VM> mVM;
    dudo::Ctx mCtx;
    int mState = PROBE_PENDING;
    AsyncSocket *mSocket = nullptr;
};

}  // namespace cui
