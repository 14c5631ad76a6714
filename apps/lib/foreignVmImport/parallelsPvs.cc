/*
 * Loads a text configuration into one map keyed by section and name, and answers the settings
 * queries from it. The lookups leave their output alone when a key is missing or malformed, and
 * callers rely on this by presetting defaults. Disk lists are rebuilt from the map on each call,
 * so disks the user relocated are kept apart and merged back in by GetDisk. The constructor must
 * fill the map and the folder before it lists the drives. Checks for a running or suspended
 * machine look for files beside the configuration instead.
 */
#include "parallelsPvs.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "file.h"
#include "log.h"
#include "posix.h"
#include "utilMisc.h"

namespace {

// The Parallels OS codes passed on as guest OS codes.
const int32 kKnownOsCodes[] = {129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 143, 145, 146,
                               147, 148, 149, 150, 151, 153, 154, 159, 161, 162, 163, 175, 177,
                               178, 179, 180, 181, 191, 193, 207, 225, 226, 239, 242, 255};

// Parallels network type -> connection type (0: no adapter).
int32 ConnectionType(uint32 parallelsType)
{
    switch (parallelsType) {
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 1;
        default:
            return 0;
    }
}

// A decimal number of 32 bits: leading blanks and a sign allowed (a minus negates it modulo
// 2^32), nothing after the digits; the empty text is 0.
bool ParseNumber(const std::string &text, uint32 *value)
{
    if (text.empty()) {
        *value = 0;
        return true;
    }
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        i++;
    }
    // For "-1" the digits give 1 and the result is 0 - 1 modulo 2^32, which is 4294967295.
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    // Blanks or a sign without digits are refused, unlike the empty text.
    if (i == text.size()) {
        return false;
    }
    uint64 number = 0;
    for (; i < text.size(); i++) {
        if (!isdigit((unsigned char)text[i])) {
            return false;
        }
        // number is at most 0xFFFFFFFF before this step, so the product cannot overflow 64 bits
        // and the check below sees the true value.
        number = number * 10 + (uint64)(text[i] - '0');
        if (number > 0xFFFFFFFFull) {
            return false;
        }
    }
    *value = negative ? (uint32)(0u - (uint32)number) : (uint32)number;
    return true;
}

// Gives the stem of the keys in the IDE section, such as "Disk 0:1"; GetDisk adds " enabled", "
// image" and so on.
std::string DeviceName(int32 controller, int32 unit)
{
    return "Disk " + std::to_string(controller) + ":" + std::to_string(unit);
}

}  // namespace

ParallelsPvs::ParallelsPvs(const std::string &path) : configPath(path)
{
    if (!File_Exists(path.c_str()) || !File_IsFile(path.c_str())) {
        Warning("%s: file '%s' not found or not file\n", "ParallelsPvs", path.c_str());
        throw ImportException(7);
    }
    ReadFile(path);
    size_t slash = path.rfind('/');
    // A bare file name lies in the current folder, and so do its relative images.
    folder = slash == std::string::npos ? "" : path.substr(0, slash) + "/";
    // The lists are thrown away. Building them here makes a hard disk on a physical drive raise
    // exception 16 at construction rather than in a later GetDisks.
    std::vector<ForeignDiskEntry> drives;
    GetDisks(drives);
    GetCdRoms(drives);
}

void ParallelsPvs::ReadFile(const std::string &path)
{
    FILE *file = Posix_Fopen(path.c_str(), "r");
    if (file == NULL) {
        Warning("ParallelsPvs::ReadFile: Error opening file '%s'\n", path.c_str());
        throw ImportException(7);
    }
    // Closes the file on each way out, the throws included.
    std::unique_ptr<FILE, int (*)(FILE *)> closer(file, fclose);
    std::string section;
    for (;;) {
        char *buffer = NULL;
        size_t length = 0;
        StdIO_Status status = StdIO_ReadNextLine(file, &buffer, 0, &length);
        if (status == StdIO_EOF) {
            return;
        }
        if (status != StdIO_Success) {
            Warning("ParallelsPvs::ReadFile: unexpected end of file\n");
            throw ImportException(7);
        }
        // The string copies the text, so the buffer can be freed before the checks that may throw.
        std::string line(buffer, length);
        free(buffer);
        if (line.empty()) {
            continue;
        }
        if (line[0] == '[') {
            // Kept with its brackets, because GetString builds its keys the same way.
            section = line;
            continue;
        }
        // Splits at the first " = ", so a value may contain another one. An empty value still
        // needs the blank after the equals sign, or the line counts as malformed.
        size_t equals = line.find(" = ");
        if (equals == std::string::npos) {
            Warning("ParallelsPvs::ReadFile: malformed line '%s'\n", line.c_str());
            throw ImportException(7);
        }
        // "Memory = 512" under "[System]" is stored as "[System]Memory" with the value "512". A
        // repeated key keeps its last value.
        settings[section + line.substr(0, equals)] = line.substr(equals + 3);
    }
}

// On false, *value is untouched and a default set by the caller stands. GetNumber and GetBool keep
// the same rule.
bool ParallelsPvs::GetString(const char *section, const std::string &key, std::string *value) const
{
    auto found = settings.find(std::string("[") + section + "]" + key);
    if (found == settings.end()) {
        return false;
    }
    *value = found->second;
    return true;
}

bool ParallelsPvs::GetNumber(const char *section, const std::string &key, uint32 *value) const
{
    std::string text;
    uint32 number;
    // A key that is present with an empty value succeeds and yields 0, so it does replace a
    // default.
    if (!GetString(section, key, &text) || !ParseNumber(text, &number)) {
        return false;
    }
    *value = number;
    return true;
}

bool ParallelsPvs::GetBool(const char *section, const std::string &key, bool *value) const
{
    uint32 number;
    // Numbers above 1 count as no answer, not as true.
    if (!GetNumber(section, key, &number) || number > 1) {
        return false;
    }
    *value = number == 1;
    return true;
}

int32 ParallelsPvs::GetMemSize()
{
    uint32 memory;
    // Memory has no default: without a usable number the configuration is refused.
    if (!GetNumber("System", "Memory", &memory)) {
        throw ImportException(7);
    }
    return (int32)memory;
}

std::string ParallelsPvs::GetDisplayName()
{
    std::string name;
    GetString("System", "Parallels VM Name", &name);
    return name;
}

int32 ParallelsPvs::GetGuestOS()
{
    // An override wins over the file even when it is 0 or not among the known codes.
    if (hasGuestOSOverride) {
        return guestOSOverride;
    }
    uint32 code = 0;
    // A missing entry leaves code at 0, which is not in the table, so it takes the warning path
    // like an unknown code.
    GetNumber("System", "OS Type", &code);
    if (std::find(std::begin(kKnownOsCodes), std::end(kKnownOsCodes), (int32)code) !=
        std::end(kKnownOsCodes)) {
        return (int32)code;
    }
    Warning("ParallelsPVS::GetGuestOS found unrecognized OS code %d\n", (int32)code);
    return 0;
}

void ParallelsPvs::SetGuestOS(int32 code)
{
    guestOSOverride = code;
    hasGuestOSOverride = true;
}

bool ParallelsPvs::IsRunning()
{
    // Outside an import nobody has told whether Parallels Desktop runs: not running.
    const ImportSupportInfo *info = ForeignVmImport_GetSupportInfo();
    if (info == NULL || !info->parallelsIsRunning) {
        return false;
    }
    // For "/vms/a.pvs" the lock file looked for is "/vms/.a.pvs.lock".
    size_t slash = configPath.rfind('/');
    std::string directory = slash == std::string::npos ? "" : configPath.substr(0, slash + 1);
    std::string name = configPath.substr(directory.size());
    return File_Exists((directory + "." + name + ".lock").c_str());
}

bool ParallelsPvs::IsSuspended()
{
    size_t dot = configPath.rfind('.');
    if (dot == std::string::npos) {
        Log("IsSuspended: config file %s has unexpected name, assuming not suspended\n",
            configPath.c_str());
        return false;
    }
    // "/vms/a.pvs" is suspended when "/vms/a.sav" exists.
    return File_Exists((configPath.substr(0, dot) + ".sav").c_str());
}

// Fills *entry and returns true only when the slot holds an importable device of the wanted type;
// a skipped slot leaves *entry as it was. Type 1 is a hard disk, and GetCdRoms asks for type 2.
bool ParallelsPvs::GetDisk(int32 controller, int32 unit, uint32 deviceType, ForeignDiskEntry *entry)
{
    const char *ide = "IDE devices";
    std::string name = DeviceName(controller, unit);
    // An empty slot has no entry and stays at 0, which matches neither type asked for.
    uint32 type = 0;
    GetNumber(ide, name, &type);
    if (type != deviceType) {
        return false;
    }
    bool enabled = false;
    if (!GetBool(ide, name + " enabled", &enabled)) {
        Warning(
            "ParallelsPvs::GetDisk unable to find 'enabled' option for %s, skipping this "
            "disk.\n",
            name.c_str());
        return false;
    }
    // When the option is missing this stays false: a CD-ROM is then imported disconnected, while a
    // hard disk is skipped further down.
    bool connected = false;
    if (!GetBool(ide, name + " connected", &connected)) {
        Warning(
            "ParallelsPvs::GetDisk unable to find 'connected' option for %s, imported disk "
            "will be disconnected.\n",
            name.c_str());
    }
    // Media 1 is a physical drive and 0 an image file. As 1 is the default, a connected hard disk
    // without this option ends in exception 16.
    uint32 media = 1;
    if (!GetNumber(ide, name + " media", &media)) {
        Warning(
            "ParallelsPvs::GetDisk unable to find 'media' option for %s, imported disk will "
            "use a physical drive.\n",
            name.c_str());
    }
    std::string image;
    if (!GetString(ide, name + " image", &image)) {
        Warning(
            "ParallelsPvs::GetDisk unable to find 'image' option for %s, imported disk will "
            "not use an image file.\n",
            name.c_str());
    }
    if (!enabled) {
        Warning("ParallelsPvs::GetDisk skipping disabled device %s.\n", name.c_str());
        return false;
    }
    if (deviceType == 1) {
        if (!connected) {
            Warning(
                "ParallelsPvs::GetDisk skipping %s, disconnected hard disks are not "
                "supported.\n",
                name.c_str());
            return false;
        }
        if (media == 1) {
            // Stops the whole listing instead of skipping one disk, since the exception passes
            // through GetIdeDevices.
            throw ImportException(16);
        }
        if (media == 0 && image.empty()) {
            Warning("ParallelsPvs::GetDisk skipping %s, no image file specified.\n", name.c_str());
            return false;
        }
    } else if (media == 0 && image.empty()) {
        // A CD-ROM without an image is kept, unlike a hard disk: it becomes a disconnected
        // physical drive.
        Warning(
            "ParallelsPvs::GetDisk importing %s as a disconnected physical drive, no image "
            "specified.\n",
            name.c_str());
        connected = false;
        media = 1;
    }
    *entry = ForeignDiskEntry{};
    entry->controller = controller;
    entry->unit = unit;
    entry->connected = connected;
    entry->bus = "ide";
    // A physical drive keeps an empty path. Relative image names are taken from the
    // configuration's folder.
    if (media != 1) {
        entry->path = File_IsFullPath(image.c_str()) ? image : folder + image;
    }
    if (deviceType == 1) {
        ForeignDiskEntry_MarkMissing(*entry);
        // A path the user chose replaces the one from the file and clears the missing mark. The
        // loop runs to its end, so the latest choice for a slot wins.
        for (const ForeignDiskEntry &disk : located) {
            if (disk.controller == controller && disk.unit == unit) {
                entry->path = disk.path;
                entry->unreachable = false;
            }
        }
    }
    return true;
}

void ParallelsPvs::GetIdeDevices(uint32 deviceType, std::vector<ForeignDiskEntry> &devices)
{
    devices.clear();
    // Two controllers with two units each, listed in the order 0:0, 0:1, 1:0, 1:1.
    for (int32 controller = 0; controller < 2; controller++) {
        for (int32 unit = 0; unit < 2; unit++) {
            ForeignDiskEntry entry;
            if (GetDisk(controller, unit, deviceType, &entry)) {
                devices.push_back(entry);
            }
        }
    }
}

void ParallelsPvs::GetDisks(std::vector<ForeignDiskEntry> &disks)
{
    GetIdeDevices(1, disks);
}

void ParallelsPvs::GetCdRoms(std::vector<ForeignDiskEntry> &cdRoms)
{
    GetIdeDevices(2, cdRoms);
}

void ParallelsPvs::GetNetworks(std::vector<ForeignNetworkEntry> &networks)
{
    // The first adapter's key has no number: the names run "Network", "Network2" up to "Network5",
    // while the stored index runs from 0 to 4. Found adapters are appended without clearing the
    // list.
    for (uint32 i = 0; i < 5; i++) {
        std::string name = i == 0 ? "Network" : "Network" + std::to_string(i + 1);
        uint32 type = 0;
        bool enabled = false;
        bool connected = false;
        GetNumber("Network", name, &type);
        GetBool("Network", name + " enabled", &enabled);
        GetBool("Network", name + " connected", &connected);
        int32 connectionType = ConnectionType(type);
        if (enabled && connectionType != 0) {
            networks.push_back({i, connected, connectionType, "", "", ""});
        }
    }
}

void ParallelsPvs::GetFloppies(std::vector<ForeignFloppyEntry> &floppies)
{
    uint32 type = 0;
    bool enabled = false;
    std::string image;
    GetNumber("Floppy disks", "Floppy 0", &type);
    GetBool("Floppy disks", "Floppy 0 enabled", &enabled);
    GetString("Floppy disks", "Floppy 0 image", &image);
    if (type == 1 && enabled && !image.empty()) {
        floppies.push_back({0, false, image});
    }
}

int32 ParallelsPvs::GetSound()
{
    uint32 type = 0;
    bool enabled = false;
    bool connected = false;
    GetNumber("Sound", "Sound", &type);
    GetBool("Sound", "Sound enabled", &enabled);
    // 0 means no sound device, 1 a disconnected and 2 a connected one.
    if (type != 1 || !enabled) {
        return 0;
    }
    GetBool("Sound", "Sound connected", &connected);
    return connected ? 2 : 1;
}

int32 ParallelsPvs::GetUsb()
{
    uint32 type = 0;
    bool enabled = false;
    // Read as a number with default 2, so that a missing or odd value counts as on; only an
    // explicit 0 gives the result 1.
    uint32 autoconnect = 2;
    GetNumber("Usb", "USB", &type);
    GetBool("Usb", "USB enabled", &enabled);
    if (type != 1 || !enabled) {
        return 0;
    }
    GetNumber("Usb", "USB autoconnect", &autoconnect);
    return autoconnect == 0 ? 1 : 2;
}

void ParallelsPvs::SetDiskPath(const ForeignDiskEntry &disk, const std::string &path)
{
    // GetDisks builds a new list each time, so a change made to it would be lost. The moved entry
    // is therefore copied into located, where GetDisk finds it by controller and unit; a NULL
    // result records nothing.
    std::vector<ForeignDiskEntry> disks;
    GetDisks(disks);
    if (const ForeignDiskEntry *moved = ForeignDiskEntry_Relocate(disks, disk, path)) {
        located.push_back(*moved);
    }
}
