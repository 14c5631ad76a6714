// The messages an import sends to the application, its prompts, and the mapping of per-disk
// conversion progress onto one overall percentage.
#pragma once

#include <string>

#include "foreignVmImport.h"

#define IMPORT_STEP_START 0
#define IMPORT_STEP_PARSED_CONFIG 1
#define IMPORT_STEP_ASK_DESTINATION 2
#define IMPORT_STEP_FIRST_DISK 4
#define IMPORT_STEP_CONVERTING 5
#define IMPORT_STEP_HELPER_SETUP 6
#define IMPORT_STEP_HELPER_RUNNING 7
#define IMPORT_STEP_ASK_MORE_FILES 8
#define IMPORT_STEP_UNREACHABLE_DISK 9
#define IMPORT_STEP_UNDO_DISK 10

struct ImportProgress {
    int32 currentStep;
    uint32 percentCompleted;
    void *auxData;
};

// true: go on; false: stop.
typedef bool (*ImportProgressCallback)(void *context, const ImportProgress *progress);

// The data of kind 9: the path as listed and the slot for the corrected path (malloc'd by
// the callback, freed by the import).
struct UnreachableDiskData {
    char *path;
    char *correctedPath;
};

struct ParsedConfigData {
    char *name;
    int32 guestOS;
    int32 memSize;
    int32 sound;
    int32 usb;
    int32 numNetworks;
    int32 *networkTypes;
    uint8 *networkConnected;
    int32 numFloppies;
    char **floppyImages;
    uint8 *floppyConnected;
    int32 numCdRoms;
    char **cdRomPaths;
    uint8 *cdRomConnected;
    int32 numDisks;
    int32 *diskSizes;
    char **diskNames;
    int32 requiredSpace;
};

// Sends one message with null data; throws ImportException 3 on a false answer. A null
// callback answers true.
void ImportSendStep(ImportProgressCallback callback, void *context, int32 kind, uint32 value);
void ImportSendStart(ImportProgressCallback callback, void *context);
void ImportSendHelperSetup(ImportProgressCallback callback, void *context);
void ImportSendHelperRunning(ImportProgressCallback callback, void *context);
void ImportSendFirstDisk(const std::string &path, ImportProgressCallback callback, void *context);

void ParsedConfigCallback(ImportProgressCallback callback, void *context,
                          const ImportOptions *options, ForeignConfigFile *reader);
std::string AskDestinationCallback(ImportProgressCallback callback, void *context);
std::string AskMoreFilesCallback(ImportProgressCallback callback, void *context);
void UnreachableDiskCallback(ImportProgressCallback callback, void *context,
                             ForeignConfigFile *reader);
void IgnoreUndoDiskCallback(ImportProgressCallback callback, void *context,
                            ForeignConfigFile *reader);

// The progress record of a whole conversion.
struct ConvertProgress {
    std::string sourcePath;
    uint32 diskMB;
    uint32 totalMB;
    int lastOverall;
    double base;
    ImportProgressCallback callback;
    void *context;
    bool equalWeights;  // every disk under 1 MB: each counts as one
};

// Sets the record up for diskCount disks of totalMB together; a total of 0 MB weighs every
// disk equally instead of dividing by zero.
void ConvertProgress_Begin(ConvertProgress *record, uint32 totalMB, size_t diskCount,
                           ImportProgressCallback callback, void *context);
void ConvertProgress_StartDisk(ConvertProgress *record, const std::string &path, uint32 diskMB);
void ConvertProgress_EndDisk(ConvertProgress *record);

// The ForeignDiskProgressFunc of every conversion; data is a ConvertProgress.
bool ConvertProgressAdapter(unsigned percent, void *data);
