/*
 * Records which client identity owns each USB port, in a single state shared by the process. A
 * client opens a connection, sets its identity and then writes properties: a port key claims or
 * releases that port, while claim-all mode waits for UsbArbiter_DeviceArrived to report a device.
 * Functions that touch the state or a connection's fields hold the one lock while they do so.
 */
#include "usbArbiter.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

struct UsbArbiterConnection {
    bool hasIdentity = false;
    UsbArbiterIdentity identity;
    bool claimAll = false;
};

namespace {

struct ArbiterState {
    std::mutex lock;
    bool present = true;
    // Only the keys matter. They are ordered by pointer, so among several claim-all clients the
    // winner does not depend on who connected first.
    std::map<UsbArbiterConnection *, bool> connections;
    std::map<uint32, UsbArbiterIdentity> owners;  // by port number
};

ArbiterState &State()
{
    static ArbiterState state;
    return state;
}

// Accepts exactly 14 characters: "port[", eight for the number and "]". sscanf stores the %n count
// only after matching the bracket, so used == 14 proves that it was there.
bool ParsePortKey(const char *key, uint32 *port)
{
    unsigned int value = 0;
    int used = 0;
    if (strncmp(key, "port[", 5) != 0 || strlen(key) != 14 ||
        sscanf(key, "port[%8x]%n", &value, &used) != 1 || used != 14) {
        return false;
    }
    *port = value;
    return true;
}

}  // namespace

void UsbArbiter_SetPresent(Bool present)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().present = present;
}

// Connections stay open and keep their identities, as clients still hold the pointers.
void UsbArbiter_Reset(void)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().owners.clear();
    for (auto &c : State().connections) {
        c.first->claimAll = false;
    }
}

UsbArbiterConnection *UsbArbiter_Open(void)
{
    std::lock_guard<std::mutex> guard(State().lock);
    if (!State().present) {
        return NULL;
    }
    auto *connection = new UsbArbiterConnection;
    State().connections[connection] = true;
    return connection;
}

// Ports claimed through the connection stay owned, because the owner table holds copies of the
// identity.
void UsbArbiter_Close(UsbArbiterConnection *connection)
{
    if (connection == NULL) {
        return;
    }
    std::lock_guard<std::mutex> guard(State().lock);
    State().connections.erase(connection);
    delete connection;
}

uint32 UsbArbiter_SetIdentity(UsbArbiterConnection *connection,
                              const UsbArbiterIdentity &identity)
{
    if (connection == NULL) {
        return USB_ARBITER_NOT_PRESENT;
    }
    std::lock_guard<std::mutex> guard(State().lock);
    connection->identity = identity;
    connection->hasIdentity = true;
    return USB_ARBITER_OK;
}

uint32 UsbArbiter_SetProperty(UsbArbiterConnection *connection, const char *key,
                              const char *value)
{
    if (connection == NULL) {
        return USB_ARBITER_NOT_PRESENT;
    }
    std::lock_guard<std::mutex> guard(State().lock);
    if (!connection->hasIdentity) {
        return USB_ARBITER_BAD_ARGUMENT;
    }
    uint32 port;
    if (strcmp(key, "claimAllNewDevices") == 0) {
        if (strcmp(value, "claimed") != 0 && strcmp(value, "default") != 0) {
            return USB_ARBITER_BAD_ARGUMENT;
        }
        // Takes no port by itself; it counts at the next arrival.
        connection->claimAll = strcmp(value, "claimed") == 0;
        return USB_ARBITER_OK;
    }
    if (!ParsePortKey(key, &port)) {
        return USB_ARBITER_BAD_ARGUMENT;
    }
    if (strcmp(value, "claimed") == 0) {
        // Replaces an earlier owner without asking, so a client that cares checks
        // UsbArbiter_PortOwner first.
        State().owners[port] = connection->identity;
    } else if (strcmp(value, "disclaim-oneshot") == 0 || strcmp(value, "default") == 0) {
        // Either way the device goes back to the host; claim-all takes the port again only
        // when a device arrives there anew.
        State().owners.erase(port);
    } else {
        return USB_ARBITER_BAD_ARGUMENT;
    }
    return USB_ARBITER_OK;
}

// Leaves owner untouched when the port is free; NULL just asks whether it is owned.
Bool UsbArbiter_PortOwner(uint32 port, UsbArbiterIdentity *owner)
{
    std::lock_guard<std::mutex> guard(State().lock);
    auto found = State().owners.find(port);
    if (found == State().owners.end()) {
        return FALSE;
    }
    if (owner != NULL) {
        *owner = found->second;
    }
    return TRUE;
}

void UsbArbiter_DeviceArrived(uint32 port)
{
    std::lock_guard<std::mutex> guard(State().lock);
    if (State().owners.count(port) != 0) {
        return;
    }
    for (auto &c : State().connections) {
        if (c.first->claimAll && c.first->hasIdentity) {
            State().owners[port] = c.first->identity;
            return;
        }
    }
}
