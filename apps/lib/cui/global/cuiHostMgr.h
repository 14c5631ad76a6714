// The host model as the library-wide objects reach it: the map from connections to hosts,
// which the UI layer installs, and the hosts it gives.
#pragma once

namespace cui {

class Host {
public:
    virtual ~Host() = default;
};

class HostMgr {
public:
    virtual ~HostMgr() = default;

    // The local host, made on first use with the local connection.
    virtual Host *GetLocalHost() = 0;
};

}  // namespace cui
