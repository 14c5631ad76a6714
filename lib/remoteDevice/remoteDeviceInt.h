// Between the connection and the device kinds.
#pragma once

#include "asyncsocket.h"
#include "remoteDevice.h"

// The USB side takes over a connected socket (no hello, no header receive on this side).
void RemoteDeviceUsbConnected(RemoteDeviceConnection *connection, AsyncSocket *socket,
                              Bool reconnecting);
