#include "castrelClientMetaData.h"

#include <stdlib.h>

#include <string>

#include "castrelLog.h"
#include "castrelProperties.h"
#include "unicode.h"

namespace {

const char kMetaDataGroup[] = "ClientMetaData";
const char kMaxEvents[] = "MaxEvents";
const char kAttributesGroup[] = "clientMetaDataAttributes";
const char kHistoryGroup[] = "HistoryEventList";
const char kHistoryEvent[] = "HistoryEvent";

// An error line in the name of the public operation that failed.
QuibError LogAs(const char *function, int line, QuibError err, const char *message)
{
    return Quib_LogError(err, function, line, QuibLog_BaseName(__FILE__),
                         (unsigned long)Util_GetCurrentThreadId(), "%s", message);
}

bool IsValidText(const char *text)
{
    return text == NULL || Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8);
}

// The three elements of a handle; found or added, or added always for new metadata.
struct Groups {
    xmlNodePtr metaData = NULL;
    xmlNodePtr attributes = NULL;
    xmlNodePtr history = NULL;
};

QuibError MakeGroups(CastrelFile *store, xmlNodePtr parent, bool addAlways, Groups *out)
{
    auto make = [&](xmlNodePtr under, const char *name, xmlNodePtr *group) {
        return addAlways ? CastrelFile_AddValueGroup(store, under, name, -1, group)
                         : CastrelFile_GetOrAddValueGroup(store, under, name, group);
    };
    QuibError err = make(parent, kMetaDataGroup, &out->metaData);
    if (err == QUIB_OK) {
        err = make(out->metaData, kAttributesGroup, &out->attributes);
    }
    if (err == QUIB_OK) {
        err = make(out->metaData, kHistoryGroup, &out->history);
    }
    return err;
}

void Bind(CastrelHandleState *record, QuibMetaDataState *state, const Groups &groups)
{
    record->xmlNode = groups.metaData;
    state->attributesGroup = groups.attributes;
    state->historyGroup = groups.history;
}

QuibError CreateOrLoad(CastrelFile *store, xmlNodePtr parent, CastrelHandleState *owner,
                       QuibHandle *out, bool create)
{
    const char *function = create ? "QuibMetaData_Create" : "QuibMetaData_Load";
    if (out == NULL) {
        return LogAs(function, __LINE__, QUIB_E_INVALID_ARG, "no out handle");
    }
    *out = 0;
    QuibHandle handle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_CLIENT_METADATA, store, owner, &handle);
    if (record == NULL) {
        return QUIB_E_TOO_MANY_HANDLES;
    }
    QuibMetaDataState *state = (QuibMetaDataState *)calloc(1, sizeof *state);
    if (state == NULL) {
        Quib_ReleaseHandle(handle);
        return LogAs(function, __LINE__, QUIB_E_OUT_OF_MEMORY, "no memory for the state");
    }
    state->owner = owner;
    record->typeState = state;
    Groups groups;
    QuibError err = store != NULL ? MakeGroups(store, parent, create, &groups) : QUIB_E_INVALID_ARG;
    if (err != QUIB_OK) {
        Quib_ReleaseHandle(handle);
        return LogAs(function, __LINE__, err, "cannot find or add the metadata groups");
    }
    Bind(record, state, groups);
    *out = handle;
    return QUIB_OK;
}

// A live type-11 handle with its state, locked; NULL (logged) otherwise.
class Locked {
public:
    Locked(QuibHandle handle, const char *function)
    {
        void *typeState = NULL;
        record_ = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_CLIENT_METADATA, &typeState);
        if (record_ == NULL) {
            Quib_LogError(QUIB_E_INVALID_ARG, function, __LINE__, QuibLog_BaseName(__FILE__),
                          (unsigned long)Util_GetCurrentThreadId(), "Invalid handle: %d.", handle);
            return;
        }
        CastrelLockHandleState(record_);
        state_ = (QuibMetaDataState *)record_->typeState;
        // A failed reload leaves the handle without elements to work on.
        if (state_ == NULL || record_->xmlNode == NULL) {
            CastrelUnlockHandleState(record_);
            record_ = NULL;
            state_ = NULL;
            LogAs(function, __LINE__, QUIB_E_INVALID_ARG, "No metadata state.");
        }
    }
    ~Locked()
    {
        if (record_ != NULL) {
            CastrelUnlockHandleState(record_);
        }
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

    explicit operator bool() const { return record_ != NULL; }
    CastrelFile *store() const { return record_->xmlFile; }
    bool isWorkingCopy() const { return record_->isWorkingCopy != 0; }
    xmlNodePtr attributes() const { return state_->attributesGroup; }
    xmlNodePtr history() const { return state_->historyGroup; }
    CastrelHandleState *record() const { return record_; }

private:
    CastrelHandleState *record_ = NULL;
    QuibMetaDataState *state_ = NULL;
};

QuibError ReadMaxEvents(CastrelHandleState *record, int32 *value)
{
    QuibError err = CastrelFile_GetIntegerValue(record->xmlFile, (xmlNodePtr)record->xmlNode,
                                                kMaxEvents, 0, value);
    if (err == QUIB_E_NOT_FOUND) {
        *value = QUIB_METADATA_DEFAULT_MAX_EVENTS;
        return QUIB_OK;
    }
    return err;
}

// Deletes the oldest events while at least limit remain.
QuibError TrimHistory(CastrelFile *store, xmlNodePtr history, int32 limit)
{
    for (int n = CastrelFile_GetNumValues(store, history, kHistoryEvent); n >= limit; n--) {
        if (QuibError err = CastrelFile_DeleteNthValue(store, history, kHistoryEvent, 0);
            err != QUIB_OK) {
            return err;
        }
    }
    return QUIB_OK;
}

QuibError WriteEvent(CastrelFile *store, xmlNodePtr history, int32 eventType,
                     const char *description, int32 startTime, int32 stopTime, QuibError result)
{
    xmlNodePtr event = NULL;
    QuibError err = CastrelFile_AddValueGroup(store, history, kHistoryEvent, -1, &event);
    if (err == QUIB_OK) {
        err = CastrelFile_SetIntegerValue(store, event, "EventType", -1, eventType);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_SetStringValue(store, event, "Description", -1,
                                         description != NULL ? description : "");
    }
    if (err == QUIB_OK) {
        err = CastrelFile_SetIntegerValue(store, event, "StartTime", -1, startTime);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_SetIntegerValue(store, event, "StopTime", -1, stopTime);
    }
    if (err == QUIB_OK) {
        err = CastrelFile_SetIntegerValue(store, event, "Result", -1,
                                          (int32)(uint32)(result & 0xFFFFFFFFu));
    }
    return err;
}

QuibError ReadInteger(CastrelFile *store, xmlNodePtr event, const char *name, int32 *out)
{
    return out != NULL ? CastrelFile_GetIntegerValue(store, event, name, 0, out) : QUIB_OK;
}

}  // namespace

void QuibMetaData_InstallTypeOps(void)
{
    CastrelHandleOps &ops =
        CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_CLIENT_METADATA)->ops;
    ops.getIntegerProperty = QuibMetaDataGetIntegerProperty;
    ops.setIntegerProperty = QuibMetaDataSetIntegerProperty;
    ops.freeTypeState = QuibMetaDataFreeState;
}

QuibError QuibMetaData_Create(CastrelFile *store, xmlNodePtr parentElement,
                              CastrelHandleState *owner, QuibHandle *out)
{
    return CreateOrLoad(store, parentElement, owner, out, true);
}

QuibError QuibMetaData_Load(CastrelFile *store, xmlNodePtr parentElement, CastrelHandleState *owner,
                            QuibHandle *out)
{
    return CreateOrLoad(store, parentElement, owner, out, false);
}

QuibError QuibMetaData_Reload(QuibHandle handle, CastrelFile *store, xmlNodePtr parentElement)
{
    void *typeState = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_CLIENT_METADATA, &typeState);
    if (record == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "Invalid handle: %d.", handle);
    }
    CastrelLockHandleState(record);
    QuibMetaDataState *state = (QuibMetaDataState *)record->typeState;
    Groups groups;
    QuibError err = QUIB_E_INVALID_ARG;
    // The handle holds a reference to its own store only; elements of another would dangle.
    if (store != NULL && store == record->xmlFile) {
        err = MakeGroups(store, parentElement, false, &groups);
    }
    // The old elements went with the old document: on failure none are kept.
    Bind(record, state, err == QUIB_OK ? groups : Groups());
    CastrelUnlockHandleState(record);
    return err == QUIB_OK ? QUIB_OK : QUIB_LOG_ERROR(err, NULL);
}

QuibError QuibMetaData_GetNumStrings(QuibHandle handle, const char *name, int reserved,
                                     int32 *outCount)
{
    (void)reserved;
    Locked metadata(handle, __func__);
    if (!metadata) {
        return QUIB_E_INVALID_ARG;
    }
    if (outCount == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outCount = 0;
    if (!IsValidText(name)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    *outCount = CastrelFile_GetNumValues(metadata.store(), metadata.attributes(), name);
    return QUIB_OK;
}

QuibError QuibMetaData_GetString(QuibHandle handle, const char *name, int index, int reserved,
                                 char **outText)
{
    (void)reserved;
    Locked metadata(handle, __func__);
    if (!metadata) {
        return QUIB_E_INVALID_ARG;
    }
    if (!IsValidText(name)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    if (outText == NULL) {
        return QUIB_OK;
    }
    *outText = NULL;
    return CastrelFile_GetStringValueCopy(metadata.store(), metadata.attributes(), name, index,
                                          outText);
}

QuibError QuibMetaData_SetString(QuibHandle handle, const char *name, int index, int reserved,
                                 const char *text)
{
    (void)reserved;
    Locked metadata(handle, __func__);
    if (!metadata) {
        return QUIB_E_INVALID_ARG;
    }
    if (name == NULL || text == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!IsValidText(name) || !IsValidText(text)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    if (!metadata.isWorkingCopy()) {
        return QUIB_E_NEEDS_WORKING_COPY;
    }
    return CastrelFile_SetStringValue(metadata.store(), metadata.attributes(), name,
                                      index < 0 ? -1 : index, text);
}

QuibError QuibMetaData_RemoveString(QuibHandle handle, const char *name, int index)
{
    Locked metadata(handle, __func__);
    if (!metadata) {
        return QUIB_E_INVALID_ARG;
    }
    if (name == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!IsValidText(name)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    if (!metadata.isWorkingCopy()) {
        return QUIB_E_NEEDS_WORKING_COPY;
    }
    return CastrelFile_DeleteNthValue(metadata.store(), metadata.attributes(), name, index);
}

QuibError QuibMetaData_GetNumEvents(QuibHandle handle, int32 *outCount)
{
    Locked metadata(handle, __func__);
    if (!metadata) {
        return QUIB_E_INVALID_ARG;
    }
    if (outCount == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outCount = CastrelFile_GetNumValues(metadata.store(), metadata.history(), kHistoryEvent);
    return QUIB_OK;
}

QuibError QuibMetaData_GetLogEvent(QuibHandle handle, int index, int32 *outEventType,
                                   char **outDescription, int32 *outStartTime, int32 *outStopTime,
                                   int32 *outResult)
{
    Locked metadata(handle, __func__);
    if (!metadata) {
        return QUIB_E_INVALID_ARG;
    }
    CastrelFile *store = metadata.store();
    xmlNodePtr event = NULL;
    QuibError err =
        CastrelFile_GetValueGroup(store, metadata.history(), kHistoryEvent, index, &event);
    if (err != QUIB_OK) {
        return err;
    }
    char *description = NULL;
    err = ReadInteger(store, event, "EventType", outEventType);
    if (err == QUIB_OK && outDescription != NULL) {
        err = CastrelFile_GetStringValueCopy(store, event, "Description", 0, &description);
    }
    if (err == QUIB_OK) {
        err = ReadInteger(store, event, "StartTime", outStartTime);
    }
    if (err == QUIB_OK) {
        err = ReadInteger(store, event, "StopTime", outStopTime);
    }
    if (err == QUIB_OK) {
        err = ReadInteger(store, event, "Result", outResult);
    }
    if (err != QUIB_OK) {
        free(description);  // a failed read hands back no copy to free
        return err;
    }
    if (outDescription != NULL) {
        *outDescription = description;
    }
    return QUIB_OK;
}

QuibError QuibMetaData_AddLogEvent(QuibHandle handle, int32 eventType, const char *description,
                                   int32 startTime, int32 stopTime, QuibError result)
{
    Locked metadata(handle, __func__);
    if (!metadata) {
        return QUIB_E_INVALID_ARG;
    }
    if (!metadata.isWorkingCopy()) {
        return QUIB_E_NEEDS_WORKING_COPY;
    }
    if (!IsValidText(description)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    int32 maxEvents = 0;
    QuibError err = ReadMaxEvents(metadata.record(), &maxEvents);
    if (err == QUIB_OK) {
        err = TrimHistory(metadata.store(), metadata.history(), maxEvents);
    }
    if (err == QUIB_OK) {
        err = WriteEvent(metadata.store(), metadata.history(), eventType, description, startTime,
                         stopTime, result);
    }
    return err;
}

QuibError QuibMetaData_RemoveAllEvents(QuibHandle handle)
{
    Locked metadata(handle, __func__);
    if (!metadata) {
        return QUIB_E_INVALID_ARG;
    }
    if (!metadata.isWorkingCopy()) {
        return QUIB_E_NEEDS_WORKING_COPY;
    }
    return CastrelFile_DeleteAllValues(metadata.store(), metadata.history(), kHistoryEvent);
}

QuibError QuibMetaDataGetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value)
{
    if (propertyId != QUIB_PROPERTY_METADATA_MAX_EVENTS) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    if (value == NULL || record->xmlNode == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return ReadMaxEvents(record, value);
}

QuibError QuibMetaDataSetIntegerProperty(CastrelHandleState *record, int propertyId, int32 value)
{
    if (propertyId != QUIB_PROPERTY_METADATA_MAX_EVENTS) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    QuibMetaDataState *state = (QuibMetaDataState *)record->typeState;
    if (state == NULL || record->xmlNode == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    QuibError err = CastrelFile_SetIntegerValue(record->xmlFile, (xmlNodePtr)record->xmlNode,
                                                kMaxEvents, 0, value);
    if (err != QUIB_OK) {
        return err;
    }
    return TrimHistory(record->xmlFile, state->historyGroup, value);
}

void QuibMetaDataFreeState(void *typeState)
{
    free(typeState);
}
