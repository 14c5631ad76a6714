#include "importProgress.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "log.h"
#include "utilMem.h"

namespace {

bool Send(ImportProgressCallback callback, void *context, int32 kind, uint32 value, void *data)
{
    if (callback == NULL) {
        return true;
    }
    ImportProgress progress = {kind, value, data};
    return callback(context, &progress);
}

void SendOrStop(ImportProgressCallback callback, void *context, int32 kind, uint32 value,
                void *data)
{
    if (!Send(callback, context, kind, value, data)) {
        throw ImportException(3);
    }
}

int32 Megabytes(uint64 bytes)
{
    return (int32)(uint32)(bytes >> 20);
}

char *MutableString(const std::string &s)
{
    return const_cast<char *>(s.c_str());
}

// Kinds 2 and 8: the answer in a malloc'd slot; an empty slot throws emptyCode.
std::string AskForPath(ImportProgressCallback callback, void *context, int32 kind, int32 emptyCode)
{
    if (callback == NULL) {
        throw ImportException(emptyCode);
    }
    char *slot = NULL;
    bool goOn = Send(callback, context, kind, 0, &slot);
    std::unique_ptr<char, decltype(&free)> answer(slot, free);
    if (!goOn) {
        throw ImportException(3);
    }
    // An empty text names no folder either: the import would write below "/".
    if (answer == nullptr || *answer == '\0') {
        throw ImportException(emptyCode);
    }
    return answer.get();
}

}  // namespace

void ImportSendStep(ImportProgressCallback callback, void *context, int32 kind, uint32 value)
{
    SendOrStop(callback, context, kind, value, NULL);
}

void ImportSendStart(ImportProgressCallback callback, void *context)
{
    ImportSendStep(callback, context, IMPORT_STEP_START, 0);
}

void ImportSendHelperSetup(ImportProgressCallback callback, void *context)
{
    ImportSendStep(callback, context, IMPORT_STEP_HELPER_SETUP, 95);
}

void ImportSendHelperRunning(ImportProgressCallback callback, void *context)
{
    ImportSendStep(callback, context, IMPORT_STEP_HELPER_RUNNING, 95);
}

void ImportSendFirstDisk(const std::string &path, ImportProgressCallback callback, void *context)
{
    char *pathText = MutableString(path);
    SendOrStop(callback, context, IMPORT_STEP_FIRST_DISK, 5, &pathText);
}

void ParsedConfigCallback(ImportProgressCallback callback, void *context,
                          const ImportOptions *options, ForeignConfigFile *reader)
{
    if (callback == NULL) {
        return;
    }
    ParsedConfigData data = {};
    data.guestOS = reader->GetGuestOS();
    std::unique_ptr<char, decltype(&free)> name(Util_SafeStrdup(reader->GetDisplayName().c_str()),
                                                free);
    data.name = name.get();
    data.memSize = reader->GetMemSize();
    data.sound = reader->GetSound();
    data.usb = reader->GetUsb();

    std::vector<ForeignNetworkEntry> networks;
    std::vector<ForeignFloppyEntry> floppies;
    std::vector<ForeignDiskEntry> disks;
    std::vector<ForeignDiskEntry> cdRoms;
    reader->GetNetworks(networks);
    reader->GetFloppies(floppies);
    reader->GetDisks(disks);
    reader->GetCdRoms(cdRoms);

    std::vector<int32> networkTypes;
    std::vector<uint8> networkConnected;
    for (const ForeignNetworkEntry &n : networks) {
        networkTypes.push_back(n.connectionType);
        networkConnected.push_back(n.connected);
    }
    std::vector<char *> floppyImages;
    std::vector<uint8> floppyConnected;
    for (const ForeignFloppyEntry &f : floppies) {
        floppyImages.push_back(MutableString(f.image));
        floppyConnected.push_back(f.connected);
    }

    bool preallocate = options != NULL && options->preallocateDisk;
    std::vector<int32> diskSizes;
    std::vector<std::string> diskNames;
    for (const ForeignDiskEntry &disk : disks) {
        uint64 capacity = disk.capacity;
        uint64 footprint = disk.footprint;
        if (footprint == 0) {
            ForeignDisk_GetSizesByPath(disk.path, &capacity, &footprint);
        }
        diskSizes.push_back(Megabytes(capacity));
        data.requiredSpace += preallocate ? Megabytes(capacity) : Megabytes(footprint);
        diskNames.push_back(ImportBaseName(disk.path));
        Log("%s: disk %s requires %d MB\n", "ParsedConfigCallback", diskNames.back().c_str(),
            Megabytes(footprint));
    }
    Log("ParsedConfigCallback, preallocate=%s, required=%d\n", preallocate ? "TRUE" : "FALSE",
        data.requiredSpace);

    std::vector<char *> diskNameTexts;
    for (const std::string &n : diskNames) {
        diskNameTexts.push_back(MutableString(n));
    }
    std::vector<char *> cdRomPaths;
    std::vector<uint8> cdRomConnected;
    for (const ForeignDiskEntry &cd : cdRoms) {
        cdRomPaths.push_back(MutableString(cd.path));
        cdRomConnected.push_back(cd.connected);
    }

    data.numNetworks = (int32)networks.size();
    data.networkTypes = networkTypes.data();
    data.networkConnected = networkConnected.data();
    data.numFloppies = (int32)floppies.size();
    data.floppyImages = floppyImages.data();
    data.floppyConnected = floppyConnected.data();
    data.numCdRoms = (int32)cdRoms.size();
    data.cdRomPaths = cdRomPaths.data();
    data.cdRomConnected = cdRomConnected.data();
    data.numDisks = (int32)disks.size();
    data.diskSizes = diskSizes.data();
    data.diskNames = diskNameTexts.data();
    SendOrStop(callback, context, IMPORT_STEP_PARSED_CONFIG, 0, &data);
}

std::string AskDestinationCallback(ImportProgressCallback callback, void *context)
{
    return AskForPath(callback, context, IMPORT_STEP_ASK_DESTINATION, 4);
}

std::string AskMoreFilesCallback(ImportProgressCallback callback, void *context)
{
    return AskForPath(callback, context, IMPORT_STEP_ASK_MORE_FILES, 10);
}

void UnreachableDiskCallback(ImportProgressCallback callback, void *context,
                             ForeignConfigFile *reader)
{
    std::vector<ForeignDiskEntry> disks;
    reader->GetDisks(disks);
    for (const ForeignDiskEntry &disk : disks) {
        if (!disk.unreachable) {
            continue;
        }
        if (callback == NULL) {
            throw ImportException(19);
        }
        UnreachableDiskData data = {MutableString(disk.path), NULL};
        bool goOn = Send(callback, context, IMPORT_STEP_UNREACHABLE_DISK, 0, &data);
        std::unique_ptr<char, decltype(&free)> corrected(data.correctedPath, free);
        Log("%s: diskPath corrected to %s\n", "UnreachableDiskCallback",
            corrected ? corrected.get() : "NULL");
        if (!goOn) {
            throw ImportException(3);
        }
        if (corrected == nullptr) {
            throw ImportException(19);
        }
        reader->SetDiskPath(disk, corrected.get());
    }
}

void IgnoreUndoDiskCallback(ImportProgressCallback callback, void *context,
                            ForeignConfigFile *reader)
{
    std::vector<ForeignDiskEntry> disks;
    reader->GetDisks(disks);
    for (const ForeignDiskEntry &disk : disks) {
        std::unique_ptr<ForeignDisk> converter(ForeignDisk_Create(disk.path, NULL));
        if (!converter->HasUndoDisk()) {
            continue;
        }
        if (callback == NULL) {
            throw ImportException(20);
        }
        ImportSendStep(callback, context, IMPORT_STEP_UNDO_DISK, 0);
        Log("%s: undo disks are being ignored\n", "IgnoreUndoDiskCallback");
        return;
    }
}

void ConvertProgress_Begin(ConvertProgress *record, uint32 totalMB, size_t diskCount,
                           ImportProgressCallback callback, void *context)
{
    record->sourcePath.clear();
    record->diskMB = 0;
    record->equalWeights = totalMB == 0;
    record->totalMB = record->equalWeights ? (uint32)std::max<size_t>(diskCount, 1) : totalMB;
    record->lastOverall = -1;
    record->base = 0.0;
    record->callback = callback;
    record->context = context;
}

void ConvertProgress_StartDisk(ConvertProgress *record, const std::string &path, uint32 diskMB)
{
    record->sourcePath = path;
    record->diskMB = record->equalWeights ? 1 : diskMB;
}

void ConvertProgress_EndDisk(ConvertProgress *record)
{
    record->base += record->diskMB * 100.0 / record->totalMB;
}

bool ConvertProgressAdapter(unsigned percent, void *data)
{
    ConvertProgress *record = (ConvertProgress *)data;
    if (record->totalMB == 0) {
        record->totalMB = 1;  // a record not set up by ConvertProgress_Begin
    }
    int overall = (int)((double)record->diskMB * percent / record->totalMB + record->base + 0.5);
    if (overall == record->lastOverall) {
        return true;
    }
    char *path = MutableString(record->sourcePath);
    bool goOn = Send(record->callback, record->context, IMPORT_STEP_CONVERTING,
                     5 + (uint32)overall * 9 / 10, &path);
    record->lastOverall = overall;
    return goOn;
}
