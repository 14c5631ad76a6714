// Reads a team file from bytes as an open does (the team group, its metadata, lists, LAN
// segments and members), asks the lookups, builds the LAN state, scans for repair issues and
// rewrites the member list as a save does.
#include <stdint.h>
#include <stdlib.h>

#include "castrelFile.h"
#include "castrelTeam.h"
#include "castrelTeamEdit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialised = CastrelInitHandleTypes() == QUIB_OK;
    if (!initialised) {
        return 0;
    }
    CastrelFile *store = NULL;
    int type = 0;
    if (CastrelFile_OpenFromString("fuzz.vmtm", (const char *)data, size, &store, &type) !=
        QUIB_OK) {
        return 0;
    }
    QuibHandle handle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VMTEAM, store, NULL, &handle);
    CastrelFile_Release(store);
    CastrelTeam *team = record != NULL ? (CastrelTeam *)calloc(1, sizeof *team) : NULL;
    if (team == NULL) {
        Quib_ReleaseHandle(handle);
        return 0;
    }
    team->handleState = record;
    record->typeState = team;
    if (RUXITeamLoadStateFromFile(record, team) == QUIB_OK) {
        CastrelTeamReadMembers(team);
        for (int32 i = 0; i < team->memberCount; i++) {
            if (team->members[i].startDelay > CASTREL_TEAM_MAX_START_DELAY) {
                abort();
            }
        }
        int32 count = 0;
        uint8 *state = NULL;
        uint32 length = 0;
        if (CastrelTeamBuildLANState(team, &count, &state, &length) == QUIB_OK &&
            length != (uint32)count * CASTREL_TEAM_LAN_RECORD_SIZE) {
            abort();
        }
        free(state);
        QuibHandle segment = 0;
        QuibTeam_GetNetworkForID(handle, "00 11 22 33 44 55 66 77-88 99 aa bb cc dd ee ff",
                                 &segment);
        Quib_ReleaseHandle(segment);

        char *text = NULL;
        int32 index = -1;
        record->repairPosition = 0;
        int32 issue = QuibTeam_FindNextRepairIssue(record, 0, &text, &index);
        if (issue != 0 && (index < 0 || index >= team->memberCount)) {
            abort();
        }
        free(text);
        int32 withPath = 0;
        for (int32 i = 0; i < team->memberCount; i++) {
            withPath += team->members[i].path != NULL;
        }
        Bool pending = TRUE;
        if (QuibTeam_Save(record, FALSE, &pending) == QUIB_OK &&
            (pending ||
             CastrelFile_GetNumValues(record->xmlFile, team->vmListNode, "VM") != withPath)) {
            abort();
        }
    }
    Quib_ReleaseHandle(handle);
    CastrelReapHandles();
    return 0;
}
