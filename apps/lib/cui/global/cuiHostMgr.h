// The host model as the library-wide objects reach it: the map from connections to hosts,
// which the UI layer installs, and the hosts it gives.
#pragma once

#include "utfString.h"

namespace cui {

// What a host is and can do.
class HostInfo {
public:
    virtual ~HostInfo() = default;
    // 0 for the desktop product, 1 and 2 for the two server products.
    virtual int GetProductType() = 0;
};

class Host {
public:
    virtual ~Host() = default;
    // Null until the host's aspects exist.
    virtual HostInfo *GetHostInfo() const { return nullptr; }
    // The root of the host's tree ("/host2/#_client/" for the local machine); empty for a
    // remote host.
    virtual utf::string GetDUDOPath() const { return utf::string(); }
};

class HostMgr {
public:
    virtual ~HostMgr() = default;

    // The local host, made on first use with the local connection.
    virtual Host *GetLocalHost() = 0;
};

}  // namespace cui
