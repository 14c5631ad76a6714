#include "importDriver.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "configWriter.h"
#include "guestOsInfo.h"
#include "log.h"
#include "reconfig.h"
#include "utilMem.h"

namespace {

const ImportOptions kDefaultOptions = {false, true, false};

const char *TrueFalse(bool value)
{
    return value ? "TRUE" : "FALSE";
}

void LogStart(const char *configPath, const char *destination, const ImportOptions *options,
              const ImportSupportInfo *info)
{
    Log("Importing %s\n", configPath);
    Log("Imported VM to be created in %s\n",
        destination != NULL ? destination : "[folder to be specified later]");
    if (options != NULL) {
        Log("Options: preallocateDisk is %s\n", TrueFalse(options->preallocateDisk));
        Log("Options: splitDisk is %s\n", TrueFalse(options->splitDisk));
    } else {
        Log("Options not specified, defaulting to 2GB split sparse disk\n");
    }
    Log("pathHalvarHelperVm is %s\n", info->pathHalvarHelperVm.c_str());
    Log("pathToolsIso is %s\n", info->pathToolsIso.c_str());
    Log("pathTemplateRux is %s\n", info->pathTemplateRux.c_str());
    Log("pathImporterVm is %s\n", info->pathImporterVm.c_str());
    Log("pathOmbrixRux is %s\n", info->pathOmbrixRux.c_str());
    Log("pathWindowsCD is %s\n",
        info->pathWindowsCD != NULL ? info->pathWindowsCD : "[unspecified]");
    Log("pathCloneBootCamp is %s\n", info->pathCloneBootCamp.c_str());
}

int32 ScsiAdapterFor(const std::string &guestKey)
{
    GuestOsInfo info;
    if (!GuestOsInfo_Lookup(0, guestKey.c_str(), 1024, &info)) {
        Warning("%s: unable to find guestOsInfo for '%s'\n", "Hdd_ConvertDisks", guestKey.c_str());
        return IMPORT_ADAPTER_LSILOGIC;
    }
    return (info.flags & GUEST_OS_INFO_LSILOGIC) != 0 ? IMPORT_ADAPTER_LSILOGIC
                                                      : IMPORT_ADAPTER_BUSLOGIC;
}

uint32 FootprintMB(const ForeignDiskEntry &disk)
{
    uint64 bytes = disk.footprint;
    if (bytes == 0) {
        ForeignDisk_GetSizesByPath(disk.path, NULL, &bytes);
    }
    return (uint32)(bytes >> 20);
}

// The steps of one import; throws the code of the step that fails.
int32 RunImport(const char *configPath, std::string destination, const ImportOptions *options,
                ImportSupportInfo *supportInfo, ImportProgressCallback callback, void *context)
{
    ImportSendStart(callback, context);
    std::unique_ptr<ForeignConfigFile> reader(ForeignConfigFile_Create(configPath, false));
    UnreachableDiskCallback(callback, context, reader.get());
    ParsedConfigCallback(callback, context, options, reader.get());
    if (supportInfo->parallelsIsRunning) {
        throw ImportException(23);
    }
    if (reader->IsRunning()) {
        throw ImportException(14);
    }
    if (reader->IsSuspended() && !options->allowSuspended) {
        throw ImportException(15);
    }
    if (destination.empty()) {
        destination = AskDestinationCallback(callback, context);
    }
    IgnoreUndoDiskCallback(callback, context, reader.get());
    Hdd_ConvertDisks(reader.get(), options, destination, callback, context);
    reader->ExtractAuxFiles(destination);
    int32 result = 0;
    if (Reconfig_IsNeeded(reader.get())) {
        int32 guestOS = reader->GetGuestOS();
        ImportSendHelperSetup(callback, context);
        Reconfig_SetupHelper(supportInfo, destination, reader.get());
        Reconfig_RunHelper(supportInfo, callback, context);
        result = Reconfig_ReadHelperLog(supportInfo->pathHelperVm, &guestOS);
        reader->SetGuestOS(guestOS);
    }
    ConfigFile_CreateVm(destination, supportInfo, reader.get());
    return result;
}

}  // namespace

void Hdd_ConvertDisks(ForeignConfigFile *reader, const ImportOptions *options,
                      const std::string &destination, ImportProgressCallback callback,
                      void *context)
{
    std::vector<ForeignDiskEntry> disks;
    reader->GetDisks(disks);
    int32 scsiAdapter = ScsiAdapterFor(reader->GetGuestOSString());
    std::vector<uint32> diskMB;
    uint32 totalMB = 0;
    for (const ForeignDiskEntry &disk : disks) {
        diskMB.push_back(FootprintMB(disk));
        totalMB += diskMB.back();
    }
    Log("The on-disk footprint of the VM is %d MB\n", (int)totalMB);
    ConvertProgress progress;
    ConvertProgress_Begin(&progress, totalMB, disks.size(), callback, context);
    if (!disks.empty()) {
        ImportSendFirstDisk(disks[0].path, callback, context);
    }
    for (size_t i = 0; i < disks.size(); i++) {
        const ForeignDiskEntry &disk = disks[i];
        std::string target = ForeignDiskEntry_VmdkPath(disk, destination);
        std::unique_ptr<ForeignDisk> converter(ForeignDisk_Create(disk.path, reader));
        ConvertProgress_StartDisk(&progress, disk.path, diskMB[i]);
        int32 adapter = disk.bus == "ide" ? IMPORT_ADAPTER_IDE : scsiAdapter;
        converter->ConvertToVmdk(target, options, adapter, ConvertProgressAdapter, &progress);
        ConvertProgress_EndDisk(&progress);
    }
}

void ImportDeleteConfig(ForeignConfigFile *reader)
{
    delete reader;
}

int32 ForeignVmImport_Import(const char *configPath, const char *destination,
                             const ImportOptions *options, ImportSupportInfo *supportInfo,
                             ImportProgressCallback callback, void *context)
{
    ImportUnderWay underWay(destination, supportInfo);
    LogStart(configPath, destination, options, supportInfo);
    try {
        return RunImport(configPath, destination != NULL ? destination : "",
                         options != NULL ? options : &kDefaultOptions, supportInfo, callback,
                         context);
    } catch (const ImportException &e) {
        return e.code;
    }
}

int32 ParseConfigFile(const char *configPath, int *count, char ***list)
{
    *count = 0;
    *list = NULL;
    std::vector<ForeignDiskEntry> disks;
    try {
        std::unique_ptr<ForeignConfigFile> reader(ForeignConfigFile_Create(configPath, true));
        reader->GetDisks(disks);
    } catch (const ImportException &e) {
        return e.code;
    }
    // An allocation failure ends the process, as everywhere in the import.
    char **paths = (char **)Util_SafeCalloc(disks.size() + 1, sizeof *paths);
    for (size_t i = 0; i < disks.size(); i++) {
        paths[i] = Util_SafeStrdup(disks[i].path.c_str());
    }
    *count = (int)disks.size();
    *list = paths;
    return 0;
}
