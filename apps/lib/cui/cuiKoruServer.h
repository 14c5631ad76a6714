// Management servers: the address texts the user types for them.
#pragma once

#include "utfString.h"

namespace cui {

// A management server the UI is connected to.
class KORUServer {
public:
    virtual ~KORUServer() = default;

    // The identifier of the current session with the server.
    virtual utf::string GetSessionId() const = 0;
};

// Splits "[http://|https://]host[:port]". Empty on success, else a localised error text. The
// host name is cleared first; secure is set only when a scheme is given, port only when a
// port is given.
utf::string ParseKORUServerAddress(const utf::string &address, utf::string &hostName, int &port,
                                   bool &secure);

}  // namespace cui
