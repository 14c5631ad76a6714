// A VM configuration as the undo points read it: its disks and their modes, the undo-point
// numbers and actions, the legacy checkpoint names. The first byte chooses whether the legacy
// disk modes are then migrated (which rewrites the file); the rest is the configuration.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fuzzSupport.h"
#include "undopoint.h"

namespace {

void FreeAll(std::initializer_list<char *> texts)
{
    for (char *text : texts) {
        free(text);
    }
}

void Read(const char *path)
{
    UndopointInfo *info = Undopoint_InitInfo(path, NULL);
    if (info == NULL) {
        return;
    }
    UndopointStateQuery query = {};
    query.what = ~0u;
    Undopoint_GetState(info, &query);
    int *numbers = NULL;
    int count = 0;
    if (Undopoint_GetList(info, &numbers, &count)) {
        free(numbers);
    }
    Undopoint_HasUndoPoint(info);
    Undopoint_CheckpointedOnline(info);
    Undopoint_GetLegacyMode(info);
    char *checkpoint = NULL, *configBackup = NULL, *nvramBackup = NULL, *screenshot = NULL;
    Undopoint_GetLegacyFiles(info, &checkpoint, &configBackup, &nvramBackup, &screenshot);
    FreeAll({checkpoint, configBackup, nvramBackup, screenshot});
    for (int i = 0; i < info->numDisks; i++) {
        char *file = NULL, *redoLog = NULL;
        int mode = 0;
        if (UndopointGetDataFileKey(info, info->disks[i].device, &file, &redoLog, &mode, NULL)) {
            FreeAll({file, redoLog});
        }
    }
    Undopoint_FreeInfo(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (fuzz::Prepare(), Undopoint_Init(TRUE), true);
    (void)ready;
    static const std::string path = fuzz::ScratchFolder() + "/vm.rux";
    fuzz::Input input(data, size);
    uint8_t choice = input.Byte();
    std::string text = input.Rest();
    if (!fuzz::WriteFile(path.c_str(), (const uint8_t *)text.data(), text.size())) {
        return 0;
    }
    Read(path.c_str());
    if (choice & 1) {
        Bool migrated = FALSE, needsUndoPoint = FALSE;
        Undopoint_MigrateLegacyModes(path.c_str(), &migrated, &needsUndoPoint);
    }
    return 0;
}
