// Between the connection and the device kinds.
#pragma once

#include "asyncsocket.h"
#include "remoteDevice.h"

// The USB side takes over a connected socket (no hello, no header receive on this side).
void RemoteDeviceUsbConnected(RemoteDevice *device, AsyncSocket *socket, Bool reconnecting);
// The socket the USB side was given is closed (a migration reconnects later).
void RemoteDeviceUsbSocketGone(RemoteDevice *device);
