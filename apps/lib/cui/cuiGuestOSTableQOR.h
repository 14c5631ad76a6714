// The guest-OS table of a remote server, read from the host's default configuration options
// when it is loaded. The lookups are not built yet and stop as not implemented.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiGuestOSTable.h"

#include <glibmm/object.h>

namespace cui {

class GuestOSTableQOR : public GuestOSTable {
public:
    explicit GuestOSTableQOR(Host *host) : GuestOSTable(host) {}

    // Takes the host's configuration options; done before it returns, abort when the host
    // has none.
    void Load(const AbortSlot &abort, const DoneSlot &done) override;
    void GetVMMaxMemory(int, const MaxMemorySlot &, const AbortSlot &) override;
    GuestOSInfo GetGuestOSByKey(const utf::string &, int) override;
    GuestOSInfo GetGuestOSByName(const utf::string &, int) override;
    std::vector<GuestOSInfo> GetSupportedGuestOSes(bool, int) override;
    std::vector<GuestOSInfo> GetSupportedGuestOSesOfFamily(const utf::string &, bool, int) override;
    GuestOSFamilyInfo GetFamilyByKey(const utf::string &, int) override;
    GuestOSFamilyInfo GetFamilyByName(const utf::string &, int) override;
    std::vector<GuestOSFamilyInfo> GetFamilies(int) override;
    utf::string GetDefaultFamily(int) override;

private:
    Glib::RefPtr<Glib::Object> mConfigOption;
};

}  // namespace cui
