// The guest-tools version manifest: the versions shipped on the tools images compared with
// those a guest reports, and the guest's manifest kept in the VM's XML companion file.
#pragma once

#include "vm_basic_types.h"

struct Dictionary;

// Results of ToolsVersion_GetToolsStatus.
enum {
    TOOLS_STATUS_OLD = 1,        // older than the shipped tools
    TOOLS_STATUS_CURRENT = 2,
    TOOLS_STATUS_NONE = 3,       // no tools recorded on the VM's disks
    TOOLS_STATUS_UNMANAGED = 4,  // the disks record the version 2147483647
    TOOLS_STATUS_UNKNOWN = 5,
};

void ToolsVersion_SetManifestCacheDir(const char *folder);
void ToolsVersion_RefreshManifestCache(const char *folder);
// The tools image of the configuration's guest (or the named image), with the ISO 9660
// reading features it needs in *features. The caller frees the path; NULL when none.
char *ToolsVersion_GetIsoImagePath(const char *configPath, const char *isoName, uint32 *features);
// The name of the tools image for a guest OS key ("windows.iso", ...); NULL for none.
const char *ToolsVersion_GetIsoNameForGuest(const char *guestOS);
// The text "null" removes the manifest.
Bool ToolsVersion_UpdateManifestFromBuffer(const char *configPath, const char *manifest);
Bool ToolsVersion_UpdateManifestFromFile(const char *configPath, const char *manifestFile);
int ToolsVersion_GetToolsStatus(const char *configPath, const char *guestManifestFile);
Bool ToolsVersion_GetDiskToolsVersion(const char *configPath, uint32 *version);

// Where the disks of a VM's current state and their "toolsVersion" values come from: the
// snapshot and disk libraries. Without these (the default) no disk version is known.
struct ToolsVersionDiskOps {
    // The disk files of the configuration's current state (new array of new strings).
    Bool (*getCurrentDisks)(const char *configPath, char ***disks, int *count);
    // The disk's "toolsVersion" value as a new string; FALSE when the disk does not open.
    Bool (*getToolsVersion)(const char *diskPath, char **value);
};
void ToolsVersion_SetDiskOps(const ToolsVersionDiskOps *ops);

// Internal, exposed for the tests.
Bool ToolsVersionCompare(const char *a, const char *b, int parts, int *order);
char *ToolsVersionGetExtendedConfigPath(const char *configPath);
int ToolsVersionGetStatusFromManifests(const char *configPath, const char *guestFile,
                                       Dictionary *guest);
