// The file system of a host: the operations on files, disks and VM files that run there.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "utfString.h"

namespace cui {

class Host;

class HostFS : public sigc::trackable {
public:
    explicit HostFS(Host *host) : mHost(host) {}
    HostFS(const HostFS &) = delete;
    HostFS &operator=(const HostFS &) = delete;
    virtual ~HostFS() = default;

    virtual void Load(const AbortSlot &abort, const DoneSlot &done) = 0;

    Host *GetHost() const { return mHost; }
    // "C:\" on a Windows host, "/" elsewhere.
    utf::string GetRootPath() const;
    // Reads the file on this machine, whatever the host; every failure is a warning and false.
    bool IsEncryptedConfigFile(const utf::string &cfgPath) const;

private:
    Host *mHost;
};

}  // namespace cui
