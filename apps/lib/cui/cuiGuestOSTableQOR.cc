#include "cuiGuestOSTableQOR.h"

#include "cuiDiskSize.h"
#include "cuiHost.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "log.h"

namespace cui {

namespace {

const int kServedConfigVersion = 8;
const uint64 kBytesPerMb = 1048576;

// The text before the last "Guest" ("winXPProGuest": "winXPPro"); whole without one.
utf::string CutGuest(const utf::string &text)
{
    const std::string bytes = text.c_str();
    std::string::size_type at = bytes.rfind("Guest");
    return at == std::string::npos ? text : utf::string(bytes.substr(0, at).c_str());
}

// The one table serves every version; others than the server's are logged.
void CheckConfigVersion(int configVersion)
{
    if (configVersion != kServedConfigVersion) {
        Warning("GuestOSTableQOR doesn't support cfgVersion %d yet\n", configVersion);
    }
}

Error NotFound(const char *message, const utf::string &text)
{
    return Error(Format(GetLocalString(message).c_str(), text.c_str()));
}

const char kUnknownGuest[] =
    "@&!*@*@(msg.cui.Host.unknownGOSName)No info found for guest Operating System name: '%s'";

}  // namespace

GuestOSInfo GuestOSTableQOR::ReadDescriptor(GObject *descriptor)
{
    GuestOSInfo info;
    info.key = CutGuest(gmorel::GetStringProperty(descriptor, "id"));
    info.name = gmorel::GetStringProperty(descriptor, "fullName");
    info.family = CutGuest(gmorel::GetStringProperty(descriptor, "family"));
    info.supported = true;
    info.defaultUsb = true;
    info.defaultAudio = true;
    info.is64Bit = true;
    // The descriptor gives megabytes; the table holds bytes like the local one, none when the
    // size is no disk's.
    info.defaultDiskSize =
        int64(DiskBytesFromUnits(gmorel::GetInt64Property(descriptor, "recommendedDiskSizeMB"),
                                 kBytesPerMb, "recommendedDiskSizeMB")
                  .value_or(0));
    info.defaultColorDepth = gmorel::GetIntProperty(descriptor, "recommendedColorDepth");
    info.memDefaultHotAdd = gmorel::GetBoolProperty(descriptor, "supportsMemoryHotAdd");
    info.memMinMb = gmorel::GetIntProperty(descriptor, "supportedMinMemMB");
    info.memMaxMb = gmorel::GetIntProperty(descriptor, "supportedMaxMemMB");
    info.memDefaultMb = gmorel::GetIntProperty(descriptor, "recommendedMemMB");
    info.maxVcpuNum = gmorel::GetIntProperty(descriptor, "supportedMaxCPUs");
    info.minHWVersion = 7;
    return info;
}

void GuestOSTableQOR::Load(const AbortSlot &, const DoneSlot &done)
{
    Glib::RefPtr<Glib::Object> options = GetHost()->GetServiceObject();
    std::vector<Glib::RefPtr<Glib::Object>> descriptors;
    if (options) {
        descriptors = gmorel::GetObjectsProperty(options->gobj(), "guestOSDescriptor");
    }
    for (const auto &descriptor : descriptors) {
        GuestOSInfo info = ReadDescriptor(descriptor->gobj());
        auto family = mGuests.find(info.family);
        if (family == mGuests.end()) {
            mFamilies.push_back({info.family, info.family, info.key});
            family = mGuests.emplace(info.family, std::vector<GuestOSInfo>()).first;
        }
        family->second.push_back(std::move(info));
    }
    if (done && !done.blocked()) {
        done();
    }
}

void GuestOSTableQOR::GetVMMaxMemory(int, const MaxMemorySlot &, const AbortSlot &abort)
{
    abort(false, Error("Unable to get max memory for a remote VM"));
}

GuestOSInfo GuestOSTableQOR::GetGuestOSByKey(const utf::string &key, int configVersion)
{
    CheckConfigVersion(configVersion);
    for (const auto &family : mGuests) {
        for (const GuestOSInfo &guest : family.second) {
            if (guest.key == key) {
                return guest;
            }
        }
    }
    throw NotFound(kUnknownGuest, key);
}

GuestOSInfo GuestOSTableQOR::GetGuestOSByName(const utf::string &name, int configVersion)
{
    CheckConfigVersion(configVersion);
    for (const auto &family : mGuests) {
        for (const GuestOSInfo &guest : family.second) {
            if (guest.name == name) {
                return guest;
            }
        }
    }
    throw NotFound(kUnknownGuest, name);
}

std::vector<GuestOSInfo> GuestOSTableQOR::GetSupportedGuestOSes(bool, int configVersion)
{
    CheckConfigVersion(configVersion);
    std::vector<GuestOSInfo> guests;
    for (const auto &family : mGuests) {
        guests.insert(guests.end(), family.second.begin(), family.second.end());
    }
    return guests;
}

std::vector<GuestOSInfo> GuestOSTableQOR::GetSupportedGuestOSesOfFamily(
    const utf::string &familyKey, bool, int configVersion)
{
    CheckConfigVersion(configVersion);
    auto family = mGuests.find(familyKey);
    if (family == mGuests.end()) {
        throw NotFound(
            "@&!*@*@(msg.cui.guestOSTableQOR.noInfoFoundForGuestFamilySpace)No info "
            "found for guest family: '%s'",
            familyKey);
    }
    return family->second;
}

GuestOSFamilyInfo GuestOSTableQOR::GetFamilyByKey(const utf::string &key, int configVersion)
{
    CheckConfigVersion(configVersion);
    for (const GuestOSFamilyInfo &family : mFamilies) {
        if (family.key == key) {
            return family;
        }
    }
    throw NotFound(
        "@&!*@*@(msg.cui.guestOSTableQOR.noInfoFoundForGuestFamilyKey)No info found "
        "for guest family: '%s'",
        key);
}

GuestOSFamilyInfo GuestOSTableQOR::GetFamilyByName(const utf::string &name, int)
{
    for (const GuestOSFamilyInfo &family : mFamilies) {
        if (family.name == name) {
            return family;
        }
    }
    throw NotFound(
        "@&!*@*@(msg.cui.noInfoFoundForGuestFamilySpace)No info found for guest "
        "family: '%s'",
        name);
}

std::vector<GuestOSFamilyInfo> GuestOSTableQOR::GetFamilies(int configVersion)
{
    CheckConfigVersion(configVersion);
    return mFamilies;
}

utf::string GuestOSTableQOR::GetDefaultFamily(int)
{
    return mFamilies.empty() ? utf::string() : mFamilies.front().key;
}

}  // namespace cui
