// The socket to a VM process's console service ("mks"), reached through the local
// authentication daemon, on which a VNC client speaks.
#pragma once

#include <sigc++/sigc++.h>

#include "asyncsocket.h"
#include "utfString.h"

namespace cui {

struct VNCConnection {
    VNCConnection() = default;
    VNCConnection(const VNCConnection &) = delete;
    VNCConnection &operator=(const VNCConnection &) = delete;
    // Closes a connection its owner left open, so that its socket does not outlive it.
    ~VNCConnection();

    // Null while the connection is closed.
    AsyncSocket *mAsock = nullptr;
    // Raised when the open socket fails.
    sigc::signal<void> asockErrorSignal;
};

bool IsConnectionOpen(const VNCConnection &cnx);
// Blocks until the connection is open or has failed; true at once when it is already open.
// errorSlot is connected to the error signal of the new socket.
bool CreateConnection(VNCConnection &cnx, const utf::string &cfgPath,
                      const sigc::slot<void> &errorSlot);
// Flushes pending output (2000 ms at most) and closes; nothing when closed. The error slots
// connected by CreateConnection are disconnected.
void CloseConnection(VNCConnection &cnx);
// Takes buf (from malloc); it is freed once sent, or at once when it cannot be sent.
void SendOnConnection(VNCConnection &cnx, void *buf, int len);
// Asks for exactly len bytes into buf; cb runs on the main thread once they are there.
// 0 and nothing done when closed.
int RecvOnConnection(VNCConnection &cnx, void *buf, int len, AsyncSocketRecvFn cb,
                     void *clientData);

}  // namespace cui
