#include "ombrixConfig.h"

#include <stdlib.h>
#include <strings.h>

#include <memory>

#include "dictionary.h"
#include "log.h"
#include "msg.h"

namespace {

const char *const kDiskTypes[] = {"disk", "ata-hardDisk", "scsi-hardDisk", "plainDisk", "rawDisk"};
const char *const kCdRomTypes[] = {"cdrom-raw", "cdrom-image", "atapi-cdrom", "scsi-cdrom"};

// A string the dictionary hands out, freed with it.
std::string Take(char *value)
{
    std::string text = value != NULL ? value : "";
    free(value);
    return text;
}

// The value of a key as text; false when the key is absent.
bool Lookup(Dictionary *dict, const std::string &key, std::string *value)
{
    if (!Dictionary_IsDefined(dict, key.c_str())) {
        return false;
    }
    const char *text = Dictionary_GetAsString(dict, key.c_str());
    *value = text != NULL ? text : "";
    return true;
}

bool TypeAccepted(const std::string &type, bool cdRom)
{
    if (!cdRom && type.empty()) {
        return true;
    }
    const char *const *begin = cdRom ? std::begin(kCdRomTypes) : std::begin(kDiskTypes);
    const char *const *end = cdRom ? std::end(kCdRomTypes) : std::end(kDiskTypes);
    for (const char *const *t = begin; t != end; ++t) {
        if (strcasecmp(*t, type.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

struct DictionaryFree {
    void operator()(Dictionary *dict) const { Dictionary_Free(dict); }
};

}  // namespace

OmbrixConfig::OmbrixConfig(const std::string &path, bool listOnly) : configPath(path)
{
    Log("%s: Starting parse of Ombrix config file %s\n", "OmbrixConfig", path.c_str());
    std::unique_ptr<Dictionary, DictionaryFree> dict(Dictionary_Create());
    if (!Dictionary_Load(dict.get(), path.c_str(), 0)) {
        Log("%s: Failed to open config file. %s\n", "OmbrixConfig", Msg_GetMessagesAndReset());
        throw ImportException(7);
    }
    Parse(dict.get(), listOnly);
}

void OmbrixConfig::Parse(Dictionary *dict, bool listOnly)
{
    memory = Dict_GetLong(dict, -1, "memsize");
    if (memory == -1) {
        Log("%s: Unable to get memsize from Ombrix config file\n", "ParseRamSize");
        throw ImportException(7);
    }
    Log("%s: The RAM size is %d\n", "ParseRamSize", memory);

    displayName = Take(Dict_GetStringPlain(dict, "", "displayName"));
    if (displayName.empty()) {
        Log("%s: Unable to get displayName from Ombrix config file\n", "ParseDisplayName");
        throw ImportException(7);
    }
    Log("%s: The displayName is %s\n", "ParseDisplayName", displayName.c_str());

    ParseDevices(dict, listOnly, false, hardDisks);
    ParseDevices(dict, listOnly, true, cdRoms);
    ParseNetworks(dict);

    guestOS = Take(Dict_GetString(dict, "", "guestOS"));
    if (guestOS.empty()) {
        Log("%s: Unable to get guestOS from Ombrix config file\n", "ParseGuestOSString");
        throw ImportException(7);
    }
    Log("%s: The guest OS is %s\n", "ParseGuestOSString", guestOS.c_str());
    ParseUsb(dict);
}

bool OmbrixConfig::ParseDeviceEntry(Dictionary *dict, const char *bus, int controller, int unit,
                                    bool cdRom, ForeignDiskEntry *entry)
{
    std::string device = bus + std::to_string(controller) + ":" + std::to_string(unit);
    if (!Dict_GetBool(dict, TRUE, "%s.present", device.c_str())) {
        return false;
    }
    std::string type;
    Lookup(dict, device + ".deviceType", &type);
    if (!TypeAccepted(type, cdRom)) {
        return false;
    }
    std::string path =
        Take(Dictionary_DeriveFileName(dict, configPath.c_str(), device.c_str(), "fileName"));
    if (!cdRom && path.empty()) {
        return false;
    }
    *entry = {};
    entry->controller = controller;
    entry->unit = unit;
    entry->connected = Dict_GetBool(dict, TRUE, "%s.connected", device.c_str());
    entry->path = path;
    entry->bus = bus;
    return true;
}

void OmbrixConfig::ParseDevices(Dictionary *dict, bool listOnly, bool cdRom,
                                std::vector<ForeignDiskEntry> &list)
{
    list.clear();
    struct Bus {
        const char *name;
        int controllers;
        int units;
    };
    const Bus buses[] = {{"ide", 2, 2}, {"scsi", listOnly ? 4 : 0, 16}};
    for (const Bus &bus : buses) {
        for (int c = 0; c < bus.controllers; c++) {
            for (int u = 0; u < bus.units; u++) {
                ForeignDiskEntry entry;
                if (ParseDeviceEntry(dict, bus.name, c, u, cdRom, &entry)) {
                    list.push_back(entry);
                }
            }
        }
    }
    for (const ForeignDiskEntry &e : list) {
        if (cdRom) {
            Log("%s: CD at %d:%d : %s\n", "ParseCdRoms", e.controller, e.unit,
                e.path.empty() ? "[auto-detect]" : e.path.c_str());
        } else {
            Log("%s: hard disk %s%d:%d is %s\n", "ParseDiskInfo", e.bus.c_str(), e.controller,
                e.unit, e.path.c_str());
        }
    }
}

bool OmbrixConfig::ParseNetwork(Dictionary *dict, int n, ForeignNetworkEntry *entry)
{
    std::string adapter = "ethernet" + std::to_string(n);
    if (!Dict_GetBool(dict, TRUE, "%s.present", adapter.c_str())) {
        return false;
    }
    std::string kind;
    if (!Lookup(dict, adapter + ".connectionType", &kind)) {
        return false;
    }
    *entry = {};
    if (strcasecmp(kind.c_str(), "nat") == 0) {
        entry->connectionType = 1;
    } else if (strcasecmp(kind.c_str(), "bridged") == 0) {
        entry->connectionType = 2;
    } else if (strcasecmp(kind.c_str(), "hostonly") == 0) {
        entry->connectionType = 3;
    } else {
        Log("%s: unexpected network type %s, switching to NAT for this adapter\n", "ParseNetwork",
            kind.c_str());
        entry->connectionType = 1;
    }
    std::string addressType, address, offset;
    if (Lookup(dict, adapter + ".addressType", &addressType)) {
        bool found = false;
        if (strcasecmp(addressType.c_str(), "generated") == 0 ||
            strcasecmp(addressType.c_str(), "zorv") == 0) {
            found = Lookup(dict, adapter + ".generatedAddress", &address);
        } else if (addressType == "static") {
            found = Lookup(dict, adapter + ".address", &address);
        }
        if (found) {
            entry->addressType = addressType;
            entry->address = address;
            entry->generatedAddressOffset =
                Lookup(dict, adapter + ".generatedAddressOffset", &offset) ? offset : "0";
        }
    }
    entry->index = (uint32)n;
    entry->connected = Dict_GetBool(dict, TRUE, "%s.connected", adapter.c_str());
    return true;
}

void OmbrixConfig::ParseNetworks(Dictionary *dict)
{
    networks.clear();
    for (int n = 0; n < 10; n++) {
        ForeignNetworkEntry entry;
        if (ParseNetwork(dict, n, &entry)) {
            networks.push_back(entry);
        }
    }
    for (size_t i = 0; i < networks.size(); i++) {
        const ForeignNetworkEntry &e = networks[i];
        std::string mac = e.address.empty() ? "" : " MAC addr:" + e.address;
        std::string type = e.addressType.empty() ? "" : ", " + e.addressType;
        std::string offset =
            e.generatedAddressOffset.empty() ? "" : ", ofs=" + e.generatedAddressOffset;
        Log("%s: Network %zd : %s, %s%s%s%s\n", "ParseNetworks", (ssize_t)i,
            e.connectionType == 1 ? "shared" : "bridged",
            e.connected ? "connected" : "disconnected", mac.c_str(), type.c_str(), offset.c_str());
    }
}

void OmbrixConfig::ParseUsb(Dictionary *dict)
{
    if (!Dict_GetBool(dict, FALSE, "usb.present")) {
        usb = 0;
        Log("%s: USB controller disabled\n", "ParseUsb");
    } else if (Dict_GetBool(dict, TRUE, "usb.generic.autoconnect")) {
        usb = 2;
        Log("%s: USB controller enabled, set for auto-connect\n", "ParseUsb");
    } else {
        usb = 1;
        Log("%s: USB controller enabled, auto-connect disabled\n", "ParseUsb");
    }
}
