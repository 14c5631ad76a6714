/*
 * Reads an XML virtual machine configuration in one pass and serves the results from memory. The
 * constructor parses the document, makes the XPath context and fixes the folder of the
 * configuration before it reads a device, because image names are resolved against that folder.
 * Hard disks and CD-ROMs go through one shared element reader. Later calls do not reopen the XML;
 * the checks for a running or suspended machine look at files in the same folder. An unusable
 * configuration, including one without hard disks, ends in ImportException 7.
 */
#include "para4Config.h"

#include <string.h>
#include <sys/stat.h>

#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "unicode.h"
#include "xmlDocument.h"

namespace {

struct OsNumber {
    int32 number;
    int32 code;
};

// Several numbers may share a code: 2305, 2316 and 2318 all give 145. Numbers are unique, as
// OsCode takes the first match.
const OsNumber kOsNumbers[] = {
    {1794, 243}, {1795, 244}, {2049, 129}, {2050, 130}, {2051, 131}, {2052, 132}, {2053, 133},
    {2054, 134}, {2055, 135}, {2056, 136}, {2057, 137}, {2058, 138}, {2059, 511}, {2303, 143},
    {2305, 145}, {2316, 145}, {2318, 145}, {2306, 146}, {2319, 146}, {2307, 147}, {2308, 148},
    {2309, 149}, {2310, 150}, {2311, 151}, {2313, 153}, {2314, 154}, {2315, 159}, {2317, 159},
    {2561, 161}, {2562, 162}, {2563, 163}, {2564, 175}, {2815, 175}, {2817, 177}, {2818, 178},
    {2819, 179}, {2820, 180}, {2821, 181}, {3071, 191}, {3073, 193}, {3327, 207}, {3585, 225},
    {3586, 226}, {3839, 239},
};

int32 OsCode(int32 number)
{
    for (const OsNumber &row : kOsNumbers) {
        if (row.number == number) {
            return row.code;
        }
    }
    // Reconfig_IsNeeded treats 0 as a system that needs the helper.
    return 0;
}

}  // namespace

bool ConfigFileIsParallelsXml(const std::string &path)
{
    FileIODescriptor file;
    // Marks the descriptor as closed, so the error path can tell a failed open from an opened file
    // that is not regular.
    FileIO_Invalidate(&file);
    // A FIFO or device named like a configuration would block or never end: files only.
    struct stat st;
    // The type is checked on the open descriptor rather than on the path, so it describes the file
    // that is then read.
    if (FileIO_Open(&file, path.c_str(), FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_NONBLOCK,
                    FILEIO_OPEN) != FILEIO_SUCCESS ||
        fstat(file.posix, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (FileIO_IsValid(&file)) {
            FileIO_Close(&file);
        }
        Warning("%s: Unable to open config file %s\n", "ConfigFileIsParallelsXml", path.c_str());
        throw ImportException(7);
    }
    char start[5];
    size_t got = 0;
    FileIOResult result = FileIO_Read(&file, start, sizeof start, &got);
    FileIO_Close(&file);
    // A file shorter than five bytes is simply no match, not an error.
    if (result != FILEIO_SUCCESS || got != sizeof start) {
        return false;
    }
    return memcmp(start, "<?xml", 5) == 0 || memcmp(start, "<Para", 5) == 0;
}

Para4Config::Para4Config(const std::string &path) : configPath(path)
{
    ImportXmlDocument doc;
    if (!doc.Parse(path)) {
        Warning("Unable to parse the Parallels 4 config file %s\n", path.c_str());
        throw ImportException(7);
    }
    if (!doc.MakeContext()) {
        Warning("Unable to create XPath context for the Parallels 4 config file %s\n",
                path.c_str());
        throw ImportException(7);
    }
    // The directory must be set before the Parse calls below, which resolve image names against
    // it. It ends in a slash, because names are appended to it directly.
    Unicode dir = NULL;
    File_GetPathName(path.c_str(), &dir, NULL);
    // A bare file name lies in the current folder, not in "/".
    directory =
        path.find('/') == std::string::npos ? "./" : std::string(dir != NULL ? dir : "") + "/";
    Unicode_Free(dir);

    memory = doc.Number("//Memory/RAM");
    vmName = doc.String("//Identification/VmName");
    osCode = OsCode(doc.Number("//Settings/General/OsNumber"));
    ParseDiskInfo(doc);
    cdRoms.clear();
    ParseDeviceList(doc, "CdRom", cdRoms);
    ParseFloppy(doc);
    ParseNetworks(doc);
    // A configuration without the element has no such device.
    sound = doc.Count("//Sound") > 0 ? (doc.Flag("//Sound/Connected") ? 2 : 1) : 0;
    // Sound and USB share a scale: 0 for no such element, 1 for one that is switched off, 2 for
    // one that is on.
    usb = doc.Count("//USB") > 0 ? (doc.Flag("//USB/AutoConnect") ? 2 : 1) : 0;
}

std::string Para4Config::ResolvePath(const std::string &name) const
{
    return File_IsFullPath(name.c_str()) ? name : directory + name;
}

// Appends one entry per element of the given kind and does not clear the list; the callers do
// that.
void Para4Config::ParseDeviceList(ImportXmlDocument &doc, const char *kind,
                                  std::vector<ForeignDiskEntry> &list)
{
    int count = doc.Count(std::string("//") + kind);
    // XPath positions count from 1, so the first prefix is "//Hdd[1]/".
    for (int i = 1; i <= count; i++) {
        std::string prefix = std::string("//") + kind + "[" + std::to_string(i) + "]/";
        int32 interfaceType = doc.Number(prefix + "InterfaceType");
        int32 stackIndex = doc.Number(prefix + "StackIndex");
        std::string systemName = doc.String(prefix + "SystemName");
        ForeignDiskEntry entry = {};
        entry.connected = doc.Flag(prefix + "Connected");
        entry.bus = interfaceType != 0 ? "scsi" : "ide";
        // On SCSI the stack index is the unit on controller 0. On IDE it runs through the slots in
        // order: 0 is 0:0, 1 is 0:1, 2 is 1:0 and 3 is 1:1.
        if (interfaceType != 0) {
            entry.controller = 0;
            entry.unit = stackIndex;
        } else {
            entry.controller = stackIndex > 1 ? 1 : 0;
            entry.unit = stackIndex == 0 || stackIndex == 2 ? 0 : 1;
        }
        // Such a name is a device in the macOS I/O registry, not a file, so the entry keeps an
        // empty path.
        if (systemName.compare(0, 11, "IOService:/") != 0) {
            entry.path = ResolvePath(systemName);
        }
        list.push_back(entry);
    }
}

void Para4Config::ParseDiskInfo(ImportXmlDocument &doc)
{
    hardDisks.clear();
    ParseDeviceList(doc, "Hdd", hardDisks);
    if (hardDisks.empty()) {
        Warning("%s: no hard disks found in config file\n", "ParseDiskInfo");
        throw ImportException(7);
    }
    // Taken by reference, so that the marks end up in the stored entries GetDisks hands out.
    for (ForeignDiskEntry &disk : hardDisks) {
        ForeignDiskEntry_MarkMissing(disk);
    }
}

void Para4Config::ParseFloppy(ImportXmlDocument &doc)
{
    floppies.clear();
    bool enabled = doc.Flag("//Fdd/Enabled");
    std::string name = doc.String("//Fdd/SystemName");
    if (enabled && !name.empty()) {
        floppies.push_back({0, false, ResolvePath(name)});
    }
}

void Para4Config::ParseNetworks(ImportXmlDocument &doc)
{
    networks.clear();
    int count = doc.Count("//NetworkAdapter");
    for (int i = 1; i <= count; i++) {
        std::string prefix = "//NetworkAdapter[" + std::to_string(i) + "]/";
        int32 emulatedType = doc.Number(prefix + "EmulatedType");
        bool connected = doc.Flag(prefix + "Connected");
        int32 index = doc.Number(prefix + "Index");
        // Types 1 and 2 map to themselves; other values become 3.
        int32 connectionType = emulatedType == 1 ? 1 : emulatedType == 2 ? 2 : 3;
        networks.push_back({(uint32)index, connected, connectionType, "", "", ""});
    }
}

// A name ending in ".mem" in the configuration's folder means running; a file called just ".mem"
// does not count. A folder that is empty or cannot be listed means not running.
bool Para4Config::IsRunning()
{
    Unicode *names = NULL;
    int count = File_ListDirectory(directory.c_str(), &names);
    bool running = false;
    for (int i = 0; i < count; i++) {
        size_t length = strlen(names[i]);
        if (length > 4 && strcmp(names[i] + length - 4, ".mem") == 0) {
            running = true;
        }
    }
    if (count > 0) {
        Unicode_FreeList(names, count);
    }
    return running;
}

bool Para4Config::IsSuspended()
{
    return File_Exists((directory + "suspended.png").c_str());
}

// Works on the stored list itself, whereas ParallelsPvs rebuilds its list and has to remember the
// change.
void Para4Config::SetDiskPath(const ForeignDiskEntry &disk, const std::string &path)
{
    ForeignDiskEntry_Relocate(hardDisks, disk, path);
}
