// The file system of a remote server, through its host-system object and the session.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiHostFS.h"
#include "libgmorel.h"

#include <glibmm/object.h>

namespace cui {

class HostFSQOR : public HostFS {
public:
    // The session is not owned.
    HostFSQOR(Host *host, const Glib::RefPtr<Glib::Object> &hostSystem, GmorelSession *session)
        : HostFS(host), mHostSystem(hostSystem), mSession(session)
    {
    }

    // Nothing to read yet: done at once.
    void Load(const AbortSlot &, const DoneSlot &done) override { done(); }

private:
    [[maybe_unused]] Glib::RefPtr<Glib::Object> mHostSystem;
    [[maybe_unused]] GmorelSession *mSession;
};

}  // namespace cui
