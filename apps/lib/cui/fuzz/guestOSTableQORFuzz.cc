// A remote host's guest-OS table as a hostile server could describe it: descriptors with any
// family, identifier and name (repeated, with and without "Guest"), any recommended disk size
// and figures, or no configuration option at all. The table must answer what it listed: every
// guest found by its key and name, every guest's family among the families and listing it, the
// default family the first one, no disk size below zero or beyond the largest disk; nothing
// may stop the program. A server may name a guest "no such guest" too.
//
// Input: a byte choosing the answer, then per descriptor a family, an identifier, a name,
// the disk size (eight bytes) and the figures.
#include <stdint.h>

#include <set>
#include <string>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiDiskSize.h"
#include "cuiGuestOSTable.h"
#include "remoteHostFeed.h"

namespace {

using remotehost::Choice;
using remotehost::Number32;
using remotehost::Number64;

const char *const kFamilies[] = {"windowsGuest", "linuxGuest", "otherGuestFamily", "Guest", ""};
const char *const kIds[] = {"winXPProGuest", "otherLinuxGuest", "otherGuest", "otherGuest64",
                            "GuestGuest", ""};
const char *const kNames[] = {"Windows XP Professional", "Other Linux", "Other", ""};

GObject *NewDescriptor(fuzz::Input &in)
{
    std::string family = Choice(in, kFamilies), id = Choice(in, kIds),
                name = Choice(in, kNames);
    uint8_t size = in.Byte();
    // Mostly sizes near the limits: a few megabytes, 2^k and 2^k - 1, or any eight bytes.
    int64_t diskMB = size < 0x40   ? int64_t(size) << 10
                     : size < 0xc0 ? int64_t((uint64_t(1) << (size % 64)) - (size & 1))
                                   : Number64(in);
    return (GObject *)g_object_new(
        tessel_qor_guest_os_descriptor_get_type(), "family", family.c_str(), "id", id.c_str(),
        "fullName", name.c_str(), "recommendedDiskSizeMB", (gint64)diskMB,
        "recommendedColorDepth", Number32(in), "supportsMemoryHotAdd", in.Byte() % 2,
        "supportedMinMemMB", Number32(in), "supportedMaxMemMB", Number32(in), "recommendedMemMB",
        Number32(in), "supportedMaxCPUs", Number32(in), nullptr);
}

void Check(cui::GuestOSTable &table)
{
    const int version = 8;
    std::vector<cui::GuestOSFamilyInfo> families = table.GetFamilies(version);
    std::set<std::string> keys;
    for (const cui::GuestOSFamilyInfo &family : families) {
        if (!keys.insert(family.key.c_str()).second ||
            table.GetFamilyByKey(family.key, version).key != family.key ||
            table.GetSupportedGuestOSesOfFamily(family.key, false, version).empty()) {
            __builtin_trap();
        }
    }
    if (table.GetDefaultFamily(version) != (families.empty() ? "" : families.front().key)) {
        __builtin_trap();
    }
    const char *const kUnlisted = "no such guest";
    bool unlistedListed = false;  // a server may name a guest so too
    for (const cui::GuestOSInfo &guest : table.GetSupportedGuestOSes(false, version)) {
        unlistedListed = unlistedListed || std::string(guest.key.c_str()) == kUnlisted;
        // A size is one the disk library opens, or none.
        if (keys.count(guest.family.c_str()) == 0 || guest.defaultDiskSize < 0 ||
            (guest.defaultDiskSize != 0 &&
             !cui::DiskBytesFromUnits(guest.defaultDiskSize, 1, "size").has_value())) {
            __builtin_trap();
        }
        table.GetGuestOSByKey(guest.key, version);
        table.GetGuestOSByName(guest.name, version);
    }
    try {
        table.GetGuestOSByKey(kUnlisted, version);
        if (!unlistedListed) {
            __builtin_trap();
        }
    } catch (const cui::Error &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    remotehost::Init();
    fuzz::Input in(data, size);
    remotehost::Server server;
    uint8_t answer = in.Byte();
    if (answer % 8 != 0) {
        GObject *option =
            (GObject *)g_object_new(tessel_qor_virtual_machine_config_option_get_type(), nullptr);
        if (answer % 8 != 1) {
            GPtrArray *descriptors = g_ptr_array_new_with_free_func(g_object_unref);
            for (int n = in.Byte() % 12; n > 0 && in.Left() > 0; n--) {
                g_ptr_array_add(descriptors, NewDescriptor(in));
            }
            remotehost::SetArrayTaking(option, "guestOSDescriptor", descriptors);
        }
        server.SetConfigOption(option);
    }
    bool endedOnce = false;
    cui::Host *host = server.Open(&endedOnce);
    if (!endedOnce || (host == nullptr) != (answer % 8 == 0)) {
        __builtin_trap();  // the load ended twice or never, or failed with an answer given
    }
    if (host != nullptr) {
        Check(*host->GetGuestOSTable());
        delete host;
    }
    remotehost::Turn(2);
    return 0;
}
