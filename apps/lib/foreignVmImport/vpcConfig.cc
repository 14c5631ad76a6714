/*
 * Turns a Virtual PC property list into the importer's description of a machine. The constructor
 * does all the parsing: it loads the XML, then runs one step per device group, each asking for its
 * keys by XPath and storing the result in members. The document lives only that long, so later
 * calls work from the stored values. Missing keys fall back to defaults, but an unreadable file or
 * a list without hard disks ends the construction with ImportException 7.
 */
#include "vpcConfig.h"

#include "file.h"
#include "log.h"
#include "unicode.h"
#include "xmlDocument.h"

namespace {

const char *const kConfigName = "/Configuration.plist";

struct ShortName {
    const char *name;
    int32 code;
};

// The first row serves a missing key, which reads as an empty name and gives 0. A name that is
// present but not listed gives 255 in ParseOSCode.
const ShortName kShortNames[] = {
    {"", 0},
    {"Windows XP", 135},
    {"Windows 2000", 134},
    {"Windows Server 2003", 136},
    {"Windows Me", 132},
    {"Windows 95", 130},
    {"Windows 98", 131},
};

// A property list stores a key and its value as neighbouring elements, so the value is the nearest
// following sibling. The key is placed between single quotes and must not contain one.
std::string KeyValue(const std::string &key)
{
    return "//key[text()='" + key + "']/following-sibling::*[1]";
}

// The string of a "<key>/<dict>/_CFURLString" chain, the form of a location in the list.
std::string LocationOf(const std::string &key)
{
    // Ends in text(), so a location whose string element is empty yields no node and is treated
    // like a missing one.
    return "//key[text()='" + key +
           "']/following-sibling::dict[1]/key[text()='_CFURLString']/following-sibling::string[1]"
           "/text()";
}

// File_SplitName's directory (with its final "/") and base name.
void SplitPath(const std::string &path, std::string *directory, std::string *base)
{
    // Both parts are requested and freed even when the caller wants only one; a null output
    // pointer just skips the copy.
    Unicode dir = NULL, name = NULL;
    File_SplitName(path.c_str(), NULL, &dir, &name);
    if (directory != NULL) {
        *directory = dir != NULL ? dir : "";
    }
    if (base != NULL) {
        *base = name != NULL ? name : "";
    }
    Unicode_Free(dir);
    Unicode_Free(name);
}

}  // namespace

VpcConfig::VpcConfig(const std::string &path) : configPath(path)
{
    Log("%s: Starting parse of Virtual PC config file %s\n", "VpcConfig", path.c_str());
    ImportXmlDocument doc;
    if (!doc.Parse(path)) {
        Warning("VpcConfig: Unable to parse config file %s\n", path.c_str());
        throw ImportException(7);
    }
    if (!doc.MakeContext()) {
        Warning("VpcConfig: Unable to create XPath context\n");
        throw ImportException(7);
    }
    memory = GetKeyInt(doc, "Memory/RAM Size", 256);
    Log("%s: The ramsize is %d\n", "VpcConfig", memory);
    ParseDisplayName();
    ParseOSCode(doc);
    ParseDiskInfo(doc);
    ParseCdRoms(doc);
    ParseNetworks(doc);
    ParseUsb(doc);
}

// The fallback of these three getters applies only when the key is missing; a value that is
// present always goes through the conversion.
bool VpcConfig::GetKeyBool(ImportXmlDocument &doc, const std::string &key, bool fallback)
{
    return doc.Count(KeyValue(key)) > 0 ? doc.BooleanOf(KeyValue(key) + "/text()") : fallback;
}

int32 VpcConfig::GetKeyInt(ImportXmlDocument &doc, const std::string &key, int32 fallback)
{
    return doc.Count(KeyValue(key)) > 0 ? doc.Number(KeyValue(key)) : fallback;
}

std::string VpcConfig::GetKeyString(ImportXmlDocument &doc, const std::string &key,
                                    const std::string &fallback)
{
    return doc.Count(KeyValue(key)) > 0 ? doc.String(KeyValue(key)) : fallback;
}

// "/vms/Win XP.vpc7/Configuration.plist" loses the file name, then the leading folders, then the
// suffix, and leaves "Win XP".
void VpcConfig::ParseDisplayName()
{
    std::string name = configPath;
    size_t at = name.rfind(kConfigName);
    if (at != std::string::npos) {
        name.erase(at);
    }
    size_t slash = name.rfind('/');
    // A slash at the very end is left alone, since cutting after it would leave an empty name.
    if (slash != std::string::npos && slash + 1 < name.size()) {
        name.erase(0, slash + 1);
    }
    // The size test keeps the subtraction from wrapping on short names. The suffix is matched in
    // lower case only.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".vpc7") == 0) {
        name.erase(name.size() - 5);
    }
    vmName = name;
    Log("%s: The display name is %s\n", "ParseDisplayName", vmName.c_str());
}

void VpcConfig::ParseOSCode(ImportXmlDocument &doc)
{
    std::string name = GetKeyString(doc, "ServiceVersion/GuestOSShortName", "");
    osCode = 255;
    for (const ShortName &row : kShortNames) {
        if (name == row.name) {
            osCode = row.code;
            break;
        }
    }
    Log("%s: OS name is '%s', OS code is %d\n", "ParseOSCode", name.c_str(), osCode);
}

void VpcConfig::ParseDiskInfo(ImportXmlDocument &doc)
{
    hardDisks.clear();
    // Drives without a location are passed over, so the list can be shorter than the drive numbers
    // suggest.
    for (int d = 0; d < 3; d++) {
        std::string expression = LocationOf("IDE/Drive/" + std::to_string(d) + "/Location");
        if (doc.Count(expression) > 0) {
            ForeignDiskEntry entry = {};
            entry.path = doc.StringOf(expression);
            entry.bus = "ide";
            hardDisks.push_back(entry);
        }
    }
    if (hardDisks.empty()) {
        Warning("%s: no hard disks detected in config file\n", "ParseDiskInfo");
        throw ImportException(7);
    }
    for (size_t j = 0; j < hardDisks.size(); j++) {
        ForeignDiskEntry &entry = hardDisks[j];
        LocateDisk(entry);
        entry.connected = true;
        // Positions follow the order in the list, not the drive number: the disks get 0:0, 0:1 and
        // 1:1. With only drives 0 and 2 present, drive 2 becomes 0:1. Position 1:0 stays free
        // because ParseCdRoms puts the CD drive there.
        entry.controller = j > 1 ? 1 : 0;
        entry.unit = j == 0 ? 0 : 1;
        Log("%s: hard disk %d:%d is %s\n", "ParseDiskInfo", entry.controller, entry.unit,
            entry.path.c_str());
    }
}

// Looks for the disk's file name beside the configuration file and ignores the stored folder,
// which may belong to another host. If nothing is found, the stored path stays and the disk is
// flagged instead of raising an error.
void VpcConfig::LocateDisk(ForeignDiskEntry &disk) const
{
    std::string base, directory;
    SplitPath(disk.path, NULL, &base);
    SplitPath(configPath, &directory, NULL);
    std::string candidate = directory + base;
    if (File_Exists(candidate.c_str())) {
        disk.path = candidate;
    } else {
        disk.unreachable = true;
    }
}

// There is always exactly one CD drive. Without a captured image its path stays empty, which means
// auto-detect.
void VpcConfig::ParseCdRoms(ImportXmlDocument &doc)
{
    ForeignDiskEntry entry = {};
    entry.controller = 1;
    entry.bus = "ide";
    std::string expression = LocationOf("CDROM/Captured Image Location");
    if (doc.Count(expression) > 0) {
        entry.path = doc.StringOf(expression);
    }
    cdRoms.clear();
    cdRoms.push_back(entry);
    Log("%s: CD at %d:%d : %s\n", "ParseCdRoms", entry.controller, entry.unit,
        entry.path.empty() ? "[auto-detect]" : entry.path.c_str());
}

void VpcConfig::ParseNetworks(ImportXmlDocument &doc)
{
    ForeignNetworkEntry entry = {};
    entry.connected = !GetKeyBool(doc, "Networking/Disable", false);
    int32 type = GetKeyInt(doc, "Networking/Networking Type", 0);
    // The two numberings differ: type 1 in the list is bridged, which is 2 in the entry, while
    // shared is 0 in the list and 1 in the entry. A type such as 5 is logged and treated as
    // shared; a missing key becomes shared without a warning.
    if (type == 1) {
        entry.connectionType = 2;
    } else {
        if (type != 0) {
            Warning("%s: Network type %d unrecognized, setting shared\n", "ParseNetworks", type);
        }
        entry.connectionType = 1;
    }
    networks.clear();
    networks.push_back(entry);
    for (size_t i = 0; i < networks.size(); i++) {
        Log("%s: Network %zd : %s, %s\n", "ParseNetworks", (ssize_t)i,
            networks[i].connectionType == 1 ? "shared" : "bridged",
            networks[i].connected ? "connected" : "disconnected");
    }
}

void VpcConfig::ParseUsb(ImportXmlDocument &doc)
{
    // The key states the opposite of what is stored, so a missing key means an enabled controller
    // with auto-connect.
    if (GetKeyBool(doc, "USB/Disabled", false)) {
        usb = 0;
        Log("%s: USB controller disabled\n", "ParseUsb");
    } else {
        usb = 2;
        Log("%s: USB controller enabled, set for auto-connect\n", "ParseUsb");
    }
}

// Looks for the saved state beside the configuration file at each call, so the answer follows the
// disk and not the time of parsing.
bool VpcConfig::IsSuspended()
{
    std::string directory;
    SplitPath(configPath, &directory, NULL);
    return File_Exists((directory + "SavedState.vsv").c_str());
}

void VpcConfig::SetDiskPath(const ForeignDiskEntry &disk, const std::string &path)
{
    // Only the hard disk list is handed over, so the CD entry keeps its path.
    ForeignDiskEntry_Relocate(hardDisks, disk, path);
}
