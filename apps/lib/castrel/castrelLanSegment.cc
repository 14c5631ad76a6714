#include "castrelLanSegment.h"

#include <stdlib.h>

#include "castrelClientMetaData.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelTeam.h"

namespace {

typedef QuibError (*IdentityStep)(CastrelFile *store, xmlNodePtr group, char **outText);

QuibError WriteNewIdentity(CastrelFile *store, xmlNodePtr group, char **outText)
{
    *outText = UUID_CreateRandom();
    if (*outText == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    return CastrelFile_SetStringValue(store, group, "PVN", -1, *outText);
}

QuibError ReadIdentity(CastrelFile *store, xmlNodePtr group, char **outText)
{
    return CastrelFile_GetStringValueCopy(store, group, "PVN", 0, outText);
}

// The shared road of create and open; a failure releases the new handle.
QuibError MakeSegment(CastrelHandleState *teamRecord, xmlNodePtr group, bool fresh,
                      QuibHandle *outHandle)
{
    if (outHandle == NULL || teamRecord == NULL || group == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outHandle = 0;
    CastrelFile *store = teamRecord->xmlFile;
    QuibHandle handle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_LAN_SEGMENT, store, NULL, &handle);
    if (record == NULL) {
        return QUIB_E_TOO_MANY_HANDLES;
    }
    CastrelLANSegment *segment = (CastrelLANSegment *)calloc(1, sizeof *segment);
    if (segment == NULL) {
        Quib_ReleaseHandle(handle);
        return QUIB_E_OUT_OF_MEMORY;
    }
    segment->team = teamRecord;
    record->typeState = segment;
    record->xmlNode = group;
    QuibError err = fresh ? QuibMetaData_Create(store, group, record, &record->metadataHandle)
                          : QuibMetaData_Load(store, group, record, &record->metadataHandle);
    char *text = NULL;
    if (err == QUIB_OK) {
        IdentityStep step = fresh ? WriteNewIdentity : ReadIdentity;
        err = step(store, group, &text);
    }
    if (err == QUIB_OK && !UUID_ConvertToBin(segment->segmentId, text)) {
        err = QUIB_E_INVALID_PROPERTY_VALUE;
    }
    free(text);
    if (err != QUIB_OK) {
        Quib_ReleaseHandle(handle);
        return err;
    }
    *outHandle = handle;
    return QUIB_OK;
}

}  // namespace

void CastrelVNet_InitHandleType(void)
{
    CastrelHandleTypeInfo *info = CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_LAN_SEGMENT);
    info->ops.afterOriginalSaved = CastrelVNet_UpdateRUX;
    info->ops.freeTypeState = CastrelVNetFreeState;
}

QuibError CastrelVNet_Create(CastrelHandleState *teamRecord, xmlNodePtr networkGroup,
                             QuibHandle *outHandle)
{
    return MakeSegment(teamRecord, networkGroup, true, outHandle);
}

QuibError CastrelVNet_Open(CastrelHandleState *teamRecord, xmlNodePtr networkGroup,
                           QuibHandle *outHandle)
{
    return MakeSegment(teamRecord, networkGroup, false, outHandle);
}

QuibError CastrelVNet_UpdateRUX(CastrelHandleState *record)
{
    CastrelLANSegment *segment = record != NULL ? (CastrelLANSegment *)record->typeState : NULL;
    if (segment == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "LAN segment without its state");
    }
    QuibError err = CastrelCreateCompletionJob(record);
    if (err != QUIB_OK) {
        return err;
    }
    return QuibTeam_ReloadRunningVMs(segment->team, record->continuationJob);
}

void CastrelVNetFreeState(void *typeState)
{
    free(typeState);
}
