// The guest-OS table of a remote server, built once from the guest-OS descriptors of the
// host's default configuration options and then answered from memory.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiGuestOSTable.h"

#include <glib-object.h>

#include <map>
#include <vector>

namespace cui {

class GuestOSTableQOR : public GuestOSTable {
public:
    explicit GuestOSTableQOR(Host *host) : GuestOSTable(host) {}

    // Appends the server's guests to the table (a second Load lists them twice); done
    // before it returns, abort never.
    void Load(const AbortSlot &abort, const DoneSlot &done) override;
    // Always fails: the server does not tell.
    void GetVMMaxMemory(int, const MaxMemorySlot &, const AbortSlot &abort) override;
    GuestOSInfo GetGuestOSByKey(const utf::string &key, int configVersion) override;
    GuestOSInfo GetGuestOSByName(const utf::string &name, int configVersion) override;
    // Families in key order, guests of a family in the server's order; the flag is ignored.
    std::vector<GuestOSInfo> GetSupportedGuestOSes(bool, int configVersion) override;
    std::vector<GuestOSInfo> GetSupportedGuestOSesOfFamily(const utf::string &familyKey, bool,
                                                           int configVersion) override;
    GuestOSFamilyInfo GetFamilyByKey(const utf::string &key, int configVersion) override;
    GuestOSFamilyInfo GetFamilyByName(const utf::string &name, int) override;
    // In the order the server first listed them.
    std::vector<GuestOSFamilyInfo> GetFamilies(int configVersion) override;
    // The first family the server listed; empty when it listed none.
    utf::string GetDefaultFamily(int) override;

    // One guest from one descriptor.
    static GuestOSInfo ReadDescriptor(GObject *descriptor);

private:
    std::vector<GuestOSFamilyInfo> mFamilies;
    std::map<utf::string, std::vector<GuestOSInfo>> mGuests;
};

}  // namespace cui
