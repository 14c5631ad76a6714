// The file system of the local host, through the host services' commands.
#pragma once

#include "cuiHostFS.h"

namespace cui {

class HostFSDUDO : public HostFS {
public:
    // path: the host's DUDO path, ending in "/".
    HostFSDUDO(Host *host, const utf::string &path) : HostFS(host), mPath(path) {}

    // Nothing to load: done at once.
    void Load(const AbortSlot &abort, const DoneSlot &done) override;

private:
    utf::string mPath;
};

}  // namespace cui
