/*
 * Translates guest OS codes to keys and back through one table, holds the state of the single
 * import under way, and supplies helpers for paths and disk entries. An ImportUnderWay object
 * fills the globals when constructed and clears them when destroyed; outside that span the getters
 * return NULL. The disk entry helpers that set a path or flag change the caller's records in
 * place.
 */
#include "foreignVmImport.h"

#include <strings.h>

#include "file.h"
#include "log.h"
#include "vm_assert.h"

namespace {

struct GuestOsRow {
    int32 code;
    const char *key;
};

// Searched from the first row: a key shared by several codes maps back to the first.
const GuestOsRow kGuestOsTable[] = {
    {0, "other"},
    {129, "win31"},
    {130, "win95"},
    {131, "win98"},
    {132, "winme"},
    {133, "winnt"},
    {134, "win2000pro"},
    {135, "winxppro"},
    {136, "winnetstandard"},
    {137, "winvista"},
    {138, "longhorn"},
    {139, "longhorn-64"},
    {143, "other"},
    {145, "redhat"},
    {146, "suse"},
    {147, "mandriva"},
    {148, "other24xlinux"},
    {149, "other26xlinux"},
    {150, "otherlinux"},
    {151, "otherlinux"},
    {153, "otherlinux"},
    {154, "ubuntu"},
    {159, "otherlinux"},
    {161, "freebsd"},
    {162, "freebsd"},
    {163, "freebsd"},
    {175, "freebsd"},
    {177, "other"},
    {178, "other"},
    {179, "other"},
    {180, "other"},
    {181, "other"},
    {191, "other"},
    {193, "dos"},
    {207, "dos"},
    {225, "solaris9"},
    {226, "solaris10"},
    {239, "other"},
    {242, "other"},
    {243, "darwin-64"},
    {244, "darwin10-64"},
    {255, "other"},
    {501, "winxphome"},
    {502, "winxppro"},
    {503, "winxppro-64"},
    {504, "winvista-64"},
    {505, "winnetweb"},
    {506, "winnetstandard"},
    {507, "winnetstandard-64"},
    {508, "winnetenterprise"},
    {509, "winnetenterprise-64"},
    {510, "winnetbusiness"},
    {511, "windows7"},
    {512, "windows7-64"},
    {513, "windows7srv-64"},
};
// The row count is fixed here, so adding or removing a row needs this number changed as well.
static_assert(sizeof kGuestOsTable / sizeof kGuestOsTable[0] == 55);

bool gUnderWay = false;
// Both pointers are borrowed: what they point to must outlive the ImportUnderWay object that set
// them.
const char *gDestination = NULL;
ImportSupportInfo *gSupportInfo = NULL;

}  // namespace

std::string ConfigFile_OSCodeToGuestOSString(int32 code)
{
    for (const GuestOsRow &row : kGuestOsTable) {
        if (row.code == code) {
            return row.key;
        }
    }
    Warning("%s: unrecognized OS code %d, using \"other\" instead.\n",
            "ConfigFile_OSCodeToGuestOSString", code);
    return "other";
}

// The way back loses detail: 502 becomes "winxppro", which returns 135, the first row with that
// key.
int32 ConfigFile_GuestOSStringToOSCode(const std::string &key)
{
    for (const GuestOsRow &row : kGuestOsTable) {
        if (strcasecmp(row.key, key.c_str()) == 0) {
            return row.code;
        }
    }
    Warning("%s: unrecognized OS code %s, using \"other\" instead.\n",
            "ConfigFile_GuestOSStringToOSCode", key.c_str());
    // An unknown key gives 255, while the key "other" itself gives 0 from the first row; both
    // codes translate to "other".
    return 255;
}

std::string ForeignConfigFile::GetGuestOSString()
{
    return ConfigFile_OSCodeToGuestOSString(GetGuestOS());
}

const ImportSupportInfo *ForeignVmImport_GetSupportInfo(void)
{
    return gUnderWay ? gSupportInfo : NULL;
}

ImportSupportInfo *ForeignVmImport_GetMutableSupportInfo(void)
{
    return gUnderWay ? gSupportInfo : NULL;
}

const char *ForeignVmImport_GetDestination(void)
{
    return gUnderWay ? gDestination : NULL;
}

ImportUnderWay::ImportUnderWay(const char *destination, ImportSupportInfo *supportInfo)
{
    // Checked before any global changes: a second object would replace the first one's state, and
    // its destructor would clear it early.
    VERIFY(!gUnderWay);
    gUnderWay = true;
    gDestination = destination;
    gSupportInfo = supportInfo;
}

ImportUnderWay::~ImportUnderWay()
{
    gUnderWay = false;
    gDestination = NULL;
    gSupportInfo = NULL;
}

std::string ImportBaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    // A path ending in "/" gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ForeignDiskEntry_VmdkPath(const ForeignDiskEntry &entry, const std::string &folder)
{
    // The folder goes first, so a dot in its name is not taken for the extension. Only the last
    // extension is replaced: "/vms/a.b.hdd" with folder "/out" gives "/out/a.b.vmdk".
    std::string name = ImportBaseName(entry.path);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    name += ".vmdk";
    return folder.empty() ? name : folder + "/" + name;
}

void ForeignDiskEntry_MarkMissing(ForeignDiskEntry &entry)
{
    // An entry with an empty path is left alone, and an unreachable flag already set is not
    // cleared when the file exists.
    if (!entry.path.empty() && !File_Exists(entry.path.c_str())) {
        entry.unreachable = true;
    }
}

ForeignDiskEntry *ForeignDiskEntry_Relocate(std::vector<ForeignDiskEntry> &disks,
                                            const ForeignDiskEntry &disk, const std::string &path)
{
    for (ForeignDiskEntry &entry : disks) {
        // The match is by value, so a copy taken before the path or a flag changed no longer finds
        // its entry.
        if (entry.controller == disk.controller && entry.unit == disk.unit &&
            entry.connected == disk.connected && entry.unreachable == disk.unreachable &&
            entry.reserved == disk.reserved && entry.path == disk.path) {
            entry.path = path;
            entry.unreachable = false;
            // Points into the vector, so it holds only until the vector reallocates or is
            // destroyed.
            return &entry;
        }
    }
    return NULL;
}
