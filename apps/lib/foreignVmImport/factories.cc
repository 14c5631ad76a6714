/*
 * Chooses the concrete reader or converter from the extension of a path, ignoring case, and
 * returns a new object that the caller must delete. An extension with no match is logged and ends
 * in an ImportException, code 7 for configurations and 9 for disks. A bundle's path is first
 * turned into that of the configuration file inside it.
 */
#include "factories.h"

#include <strings.h>

#include "bootCampDisk.h"
#include "file.h"
#include "log.h"
#include "ombrixConfig.h"
#include "para4Config.h"
#include "parallelsDisk.h"
#include "parallelsPvs.h"
#include "trialVhd.h"
#include "vpcConfig.h"
#include "vpcDisk.h"

namespace {

// The text from the last "." of the whole path; empty when there is none.
std::string Extension(const std::string &path)
{
    // The search covers folder names too: "/a.b/disk" gives ".b/disk", which matches no known
    // extension.
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? "" : path.substr(dot);
}

bool Is(const std::string &extension, const char *wanted)
{
    return strcasecmp(extension.c_str(), wanted) == 0;
}

}  // namespace

ForeignConfigFile *ForeignVmImport_MakeConfigFile(const std::string &path, bool listOnly)
{
    std::string configPath = path;
    if (Is(Extension(path), ".pvm") && File_IsDirectory(path.c_str())) {
        configPath = path + "/config.pvs";
    }
    std::string extension = Extension(configPath);
    if (Is(extension, ".pvs")) {
        // Two formats share this extension, so a check of the file itself decides between them.
        if (ConfigFileIsParallelsXml(configPath)) {
            return new Para4Config(configPath);
        }
        return new ParallelsPvs(configPath);
    }
    if (Is(extension, ".plist")) {
        return new VpcConfig(configPath);
    }
    if (Is(extension, ".vpc7")) {
        return new VpcConfig(configPath + "/Configuration.plist");
    }
    if (Is(extension, ".exe")) {
        // NULL when no import is under way; the type is then left unrecorded.
        ImportSupportInfo *info = ForeignVmImport_GetMutableSupportInfo();
        if (info != NULL) {
            info->importType = 2;
        }
        return new TrialVhdConfig(configPath);
    }
    if (Is(extension, ".rux")) {
        return new OmbrixConfig(configPath, listOnly);
    }
    Warning("%s: unrecognized config file %s\n", "ForeignConfigFile_Create", path.c_str());
    throw ImportException(7);
}

ForeignDisk *ForeignVmImport_MakeDisk(const std::string &path, ForeignConfigFile *reader)
{
    std::string extension = Extension(path);
    if (Is(extension, ".hdd")) {
        return new ParallelsDisk(path);
    }
    if (Is(extension, ".vhdp")) {
        return new VpcDisk(path);
    }
    if (Is(extension, ".vhd")) {
        // The cast gives NULL for a NULL reader or one of another class.
        return new TrialVhdDisk(path, dynamic_cast<TrialVhdConfig *>(reader));
    }
    if (Is(extension, ".vmdk")) {
        return new BootCampDisk(path);
    }
    Warning("%s: unrecognized disk format %s\n", "ForeignDisk_Create", path.c_str());
    throw ImportException(9);
}
