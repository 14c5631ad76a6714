// The host of the local machine. Host is a virtual base, so that a UI class deriving from this
// and from a UI host class has one Host part.
#pragma once

#include "cuiHost.h"
#include "dudoProxy.h"

namespace cui {

class LocalHost : public virtual Host {
public:
    explicit LocalHost(const Params *params);
    ~LocalHost() override;

private:
    dudo::Ctx mCtx;
};

}  // namespace cui
