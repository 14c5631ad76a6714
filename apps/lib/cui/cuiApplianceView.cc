#include "cuiApplianceView.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "asyncsocket.h"
#include "cuiGlobal.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "log.h"

namespace cui {

namespace {

const char kSettings[] = "rux/cfgState/val/applianceView/";
const int kMaxPort = 65535;

// The guest's address as a numeric IPv4 address in network order. A name would need a lookup
// that blocks the main loop, so only the dotted form counts; the probe's socket layer speaks
// IPv4 alone, so an IPv6 address is no address either.
bool NumericIPv4(const utf::string &address, in_addr *addr)
{
    return inet_pton(AF_INET, address.c_str(), addr) == 1;
}

}  // namespace

ApplianceView::ApplianceView(VM *vm) : mVM(vm), mCtx(NewCtx())
{
    mCtx->SetCurrentPath(vm->GetDUDOPath());
    mCtx[kSettings].Register([this] { changed.emit(); }, true);
    changed.emit();
}

ApplianceView::~ApplianceView()
{
    if (mSocket != nullptr) {
        AsyncSocket *socket = mSocket;
        mSocket = nullptr;
        AsyncSocket_Close(socket);
    }
}

bool ApplianceView::IsEnabled()
{
    return mCtx["rux/cfgState/val/applianceView/enabled/"];
}

bool ApplianceView::IsInternal()
{
    return mCtx["rux/cfgState/val/applianceView/internal/"];
}

int ApplianceView::GetPort()
{
    return mCtx["rux/cfgState/val/applianceView/port/"];
}

bool ApplianceView::GetShowAtPowerOn()
{
    return mCtx["rux/cfgState/val/applianceView/showAtPowerOn/"];
}

utf::string ApplianceView::GetName()
{
    return mCtx["rux/cfgState/val/applianceView/coverPage/name/"];
}

utf::string ApplianceView::GetLogo()
{
    return mCtx["rux/cfgState/val/applianceView/coverPage/logo/"];
}

utf::string ApplianceView::GetAuthor()
{
    return mCtx["rux/cfgState/val/applianceView/coverPage/author/"];
}

utf::string ApplianceView::GetVersion()
{
    return mCtx["rux/cfgState/val/applianceView/coverPage/version/"];
}

utf::string ApplianceView::GetText()
{
    return mCtx["rux/cfgState/val/applianceView/coverPage/text/"];
}

bool ApplianceView::HasName()
{
    return !GetName().empty();
}

void ApplianceView::Connect()
{
    VM *vm = mVM.Get();
    if (mSocket != nullptr || vm == nullptr) {
        return;
    }
    utf::string address = vm->GetGuest() != nullptr ? vm->GetGuest()->GetGuestIP() : "";
    int port = GetPort();
    in_addr ip = {};
    bool numeric = NumericIPv4(address, &ip);
    if (!numeric && !address.empty()) {
        Log("ApplianceView: the guest's address is not a numeric IPv4 address\n");
    }
    if (!numeric || port <= 0 || port > kMaxPort) {
        SetState(PROBE_UNREACHABLE);
        return;
    }
    int error = ASOCKERR_SUCCESS;
    AsyncSocket *socket =
        AsyncSocket_ConnectIP(ip.s_addr, (unsigned)(uint16)port, &ApplianceView::OnConnected, this,
                              ASOCKCONN_ADDR_IN_NETWORK_ORDER, NULL, &error);
    if (socket == nullptr) {
        Log("ApplianceView: cannot reach %s:%d, error %d\n", address.c_str(), port, error);
        SetState(PROBE_UNREACHABLE);
        return;
    }
    // A refused or failed connection is reported here, not to the connect callback.
    AsyncSocket_SetErrorFn(socket, &ApplianceView::OnSocketError, this);
    mSocket = socket;
    SetState(PROBE_PENDING);
}

void ApplianceView::OnConnected(AsyncSocket *socket, void *clientData)
{
    auto *self = static_cast<ApplianceView *>(clientData);
    bool reached = AsyncSocket_GetState(socket) == AsyncSocketConnected;
    self->EndProbe(socket, reached ? PROBE_REACHED : PROBE_UNREACHABLE);
}

void ApplianceView::OnSocketError(int error, AsyncSocket *socket, void *clientData)
{
    Log("ApplianceView: probe failed, error %d\n", error);
    static_cast<ApplianceView *>(clientData)->EndProbe(socket, PROBE_UNREACHABLE);
}

// Closes first: a slot of stateChanged may destroy this object.
void ApplianceView::EndProbe(AsyncSocket *socket, int state)
{
    mSocket = nullptr;
    AsyncSocket_Close(socket);
    SetState(state);
}

void ApplianceView::SetState(int state)
{
    mState = state;
    stateChanged.emit();
}

}  // namespace cui
