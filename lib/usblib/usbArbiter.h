// The USB port arbiter of this host: it decides which client owns which USB port. Here it is
// an in-process stand-in with the arbiter's interface (property writes on a connection, the
// "port[%08x]" owner property, per-device owners); claims are not shared between processes.
#pragma once

#include <string>

#include "vm_basic_types.h"

#define USB_ARBITER_OK 0u
#define USB_ARBITER_BAD_ARGUMENT 0xe00002c2u
#define USB_ARBITER_NOT_PRESENT 0xe00002bcu

struct UsbArbiterIdentity {
    std::string configPath;
    std::string displayName;
    bool operator==(const UsbArbiterIdentity &other) const
    {
        return configPath == other.configPath && displayName == other.displayName;
    }
};

struct UsbArbiterConnection;

// Whether the arbiter exists (tests take it away); TRUE by default.
void UsbArbiter_SetPresent(Bool present);
// Forgets every client and port.
void UsbArbiter_Reset(void);

// NULL when there is no arbiter.
UsbArbiterConnection *UsbArbiter_Open(void);
void UsbArbiter_Close(UsbArbiterConnection *connection);

// "identity" with {configPath, displayName}; "claimAllNewDevices" with "claimed" or
// "default"; "port[%08x]" with "claimed", "disclaim-oneshot" or "default".
uint32 UsbArbiter_SetIdentity(UsbArbiterConnection *connection,
                              const UsbArbiterIdentity &identity);
uint32 UsbArbiter_SetProperty(UsbArbiterConnection *connection, const char *key,
                              const char *value);

// The identity of the client that owns the port, when one does.
Bool UsbArbiter_PortOwner(uint32 port, UsbArbiterIdentity *owner);
// A device appeared at the port: a client in claim-all mode takes an unowned port.
void UsbArbiter_DeviceArrived(uint32 port);
