// Definition lookup, the change check, the DUDO context of a property and the list
// operations Quib_GetProperties, Quib_SetProperties and Quib_SetPropertiesFromList.
#include <string.h>

#include "castrelLog.h"
#include "castrelPropertiesInt.h"
#include "str.h"
#include "unicode.h"

namespace {

bool IsPropertyList(const CastrelHandleState *record)
{
    return record != NULL && record->handleType == CASTREL_HANDLE_TYPE_PROPERTY_LIST;
}

const CastrelPropertyDef *FindInGlobalList(int id)
{
    for (const CastrelPropertyDef *const *table = castrelGlobalPropertyDefs; *table != NULL;
         table++) {
        if (const CastrelPropertyDef *def = CastrelFindPropertyInTable(*table, id)) {
            return def;
        }
    }
    return NULL;
}

// Takes one value from args by the definition's type and hands it to its setter.
QuibError SetOneFromArgs(CastrelHandleState *record, const CastrelPropertyDef *def, int id,
                         va_list *args)
{
    switch (def->propertyType) {
        case QUIB_PROPERTYTYPE_INTEGER:
            return CastrelSetIntegerProperty(record, def, id, va_arg(*args, int32));
        case QUIB_PROPERTYTYPE_STRING: {
            const char *text = va_arg(*args, const char *);
            if (text != NULL && !Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8)) {
                return QUIB_E_INVALID_UTF8_STRING;
            }
            return CastrelSetStringProperty(record, def, id, text);
        }
        case QUIB_PROPERTYTYPE_BOOL:
            return CastrelSetBoolProperty(record, def, id, va_arg(*args, int) != 0);
        case QUIB_PROPERTYTYPE_HANDLE:
            return CastrelSetHandleProperty(record, def, id, va_arg(*args, QuibHandle));
        case QUIB_PROPERTYTYPE_INT64:
            return CastrelSetInt64Property(record, def, id, va_arg(*args, int64));
        case QUIB_PROPERTYTYPE_BLOB: {
            int32 length = va_arg(*args, int32);
            const uint8 *bytes = va_arg(*args, const uint8 *);
            return CastrelSetBlobProperty(record, def, id, length, bytes);
        }
        case QUIB_PROPERTYTYPE_POINTER:
            return CastrelSetPtrProperty(record, def, id, va_arg(*args, void *));
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

// Hands the next out pointer(s) of args to the getter of the definition's type.
QuibError GetOneIntoArgs(CastrelHandleState *record, const CastrelPropertyDef *def, int id,
                         va_list *args, const char **kind)
{
    static const char *const kinds[] = {"",       "integer", "string", "bool",
                                        "handle", "int64",   "blob",   "pointer"};
    int type = def->propertyType;
    *kind = type >= 0 && type <= QUIB_PROPERTYTYPE_POINTER ? kinds[type] : "";
    if (type == QUIB_PROPERTYTYPE_BLOB) {
        int32 *length = va_arg(*args, int32 *);
        uint8 **bytes = va_arg(*args, uint8 **);
        return length != NULL && bytes != NULL ? CastrelGetBlobProperty(record, id, length, bytes)
                                               : QUIB_E_INVALID_ARG;
    }
    if (type < QUIB_PROPERTYTYPE_INTEGER || type > QUIB_PROPERTYTYPE_POINTER) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    void *out = va_arg(*args, void *);
    if (out == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    switch (type) {
        case QUIB_PROPERTYTYPE_INTEGER:
            return CastrelGetIntegerProperty(record, id, (int32 *)out);
        case QUIB_PROPERTYTYPE_STRING:
            return CastrelGetStringProperty(record, id, (char **)out);
        case QUIB_PROPERTYTYPE_BOOL:
            return CastrelGetBoolProperty(record, id, (Bool *)out);
        case QUIB_PROPERTYTYPE_HANDLE:
            return CastrelGetHandleProperty(record, id, (QuibHandle *)out);
        case QUIB_PROPERTYTYPE_INT64:
            return CastrelGetInt64Property(record, id, (int64 *)out);
        default:
            return CastrelGetPtrProperty(record, id, (void **)out);
    }
}

// The list node's value handed to the setter of its type.
QuibError SetOneFromNode(CastrelHandleState *record, const CastrelPropertyDef *def,
                         const QuibProperty *node)
{
    if (node->type != def->propertyType) {
        return QUIB_E_TYPE_MISMATCH;  // the union holds another kind of value
    }
    const auto &value = node->value;
    switch (node->type) {
        case QUIB_PROPERTYTYPE_INTEGER:
            return CastrelSetIntegerProperty(record, def, node->id, value.intValue);
        case QUIB_PROPERTYTYPE_STRING:
            return CastrelSetStringProperty(record, def, node->id, value.strValue);
        case QUIB_PROPERTYTYPE_BOOL:
            return CastrelSetBoolProperty(record, def, node->id, value.boolValue);
        case QUIB_PROPERTYTYPE_HANDLE:
            return CastrelSetHandleProperty(record, def, node->id, (QuibHandle)value.handleValue);
        case QUIB_PROPERTYTYPE_INT64:
            return CastrelSetInt64Property(record, def, node->id, value.int64Value);
        case QUIB_PROPERTYTYPE_BLOB:
            return CastrelSetBlobProperty(record, def, node->id, value.blobValue.blobSize,
                                          value.blobValue.blobContents);
        case QUIB_PROPERTYTYPE_POINTER:
            return CastrelSetPtrProperty(record, def, node->id, value.ptrValue);
        default:
            return QUIB_LOG_ERROR(QUIB_E_FAIL, "%s: unknown type %d of property %d",
                                  "CastrelSDKSetOnePropertyValue", node->type, node->id);
    }
}

}  // namespace

const CastrelPropertyDef *CastrelFindPropertyDefinition(const CastrelHandleState *record,
                                                        int propertyId)
{
    if (record == NULL || IsPropertyList(record)) {
        return FindInGlobalList(propertyId);
    }
    if (const CastrelPropertyDef *def =
            CastrelFindPropertyInTable(record->propertyDefs, propertyId)) {
        return def;
    }
    return CastrelFindPropertyInTable(castrelCommonPropertyDefs, propertyId);
}

QuibError CastrelSDKGetHandleTypeForProperty(const CastrelHandleState *record, int propertyId,
                                             int expectedType, const CastrelPropertyDef **outDef)
{
    *outDef = NULL;
    if (IsPropertyList(record)) {
        return QUIB_OK;
    }
    if (const CastrelPropertyDef *def =
            CastrelFindPropertyInTable(record->propertyDefs, propertyId)) {
        if (expectedType != 0 && def->propertyType != expectedType) {
            return QUIB_E_TYPE_MISMATCH;
        }
        *outDef = def;
        return QUIB_OK;
    }
    if ((*outDef = CastrelFindPropertyInTable(castrelCommonPropertyDefs, propertyId)) != NULL) {
        return QUIB_OK;
    }
    QUIB_LOG(
        "CastrelSDKGetHandleTypeForProperty. Cannot find a property. propertyID = %d, "
        "propertyType = %d\n",
        propertyId, expectedType);
    return QUIB_E_UNRECOGNIZED_PROPERTY;
}

QuibError Quib_GetPropertyType(QuibHandle handle, int propertyId, int *outType)
{
    if (outType == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    const CastrelHandleState *record = NULL;
    if (handle != 0 &&
        (record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_NONE, NULL)) == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    const CastrelPropertyDef *def = CastrelFindPropertyDefinition(record, propertyId);
    if (def == NULL) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    *outType = def->propertyType;
    return QUIB_OK;
}

QuibError QuibCheckPropertyChange(const CastrelHandleState *record, const CastrelPropertyDef *def)
{
    switch (record->handleType) {
        case CASTREL_HANDLE_TYPE_JOB:
        case CASTREL_HANDLE_TYPE_PROPERTY_LIST:
        case CASTREL_HANDLE_TYPE_HOST_OBJECT:
        case CASTREL_HANDLE_TYPE_SNAPSHOT:  // no working copies: the type's setter decides
            return QUIB_OK;
    }
    if (!record->isWorkingCopy) {
        return (def->flags & CASTREL_PROPERTY_FLAG_CHANGE_ORIGINAL) ? QUIB_OK
                                                                    : QUIB_E_NEEDS_WORKING_COPY;
    }
    if (record->readOnlyCopy == 1) {
        QUIB_LOG("%s: cannot change a property on a read only working copy\n",
                 "QuibCheckPropertyChange");
        return QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
    }
    return QUIB_OK;
}

QuibError CastrelGetPropertyDUDOContext(CastrelHandleState *record, const char *definitionPath,
                                        DudoCtxH *outContext)
{
    const char *parentPath = record->parent != NULL ? record->parent->dudoPath : NULL;
    auto namesChangeSide = [](const char *path) {
        return path != NULL && strstr(path, "setCfgState") != NULL;
    };
    bool writeSide = namesChangeSide(definitionPath) || namesChangeSide(parentPath) ||
                     namesChangeSide(record->dudoPath);
    DudoCtxH context =
        record->isWorkingCopy && writeSide ? record->writeContext : record->dudoContext;
    *outContext = context;
    if (context == NULL) {
        return QUIB_E_DUDO;
    }
    if ((parentPath != NULL && Dudo_SetCurrentPath(context, parentPath) < 0) ||
        (record->dudoPath != NULL && Dudo_SetCurrentPath(context, record->dudoPath) < 0)) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

int CastrelFindCachedInt(const CastrelHandleState *record, int32 id)
{
    const int32 *ids = (const int32 *)record->cachedIntIds.buf.data;
    size_t count = DynBufArray_Count(&record->cachedIntIds);
    for (size_t i = 0; i < count; i++) {
        if (ids[i] == id) {
            return (int)i;
        }
    }
    return -1;
}

QuibError Quib_SetPropertiesImpl(CastrelHandleState *record, int firstPropertyId, va_list args)
{
    va_list values;
    va_copy(values, args);
    QuibError err = QUIB_OK;
    CastrelHandleStateLock lock(record);
    for (int id = firstPropertyId; id > 0 && err == QUIB_OK; id = va_arg(values, int)) {
        const CastrelPropertyDef *def = CastrelFindPropertyDefinition(record, id);
        if (def == NULL) {
            err = QUIB_E_UNRECOGNIZED_PROPERTY;
        } else if ((err = QuibCheckPropertyChange(record, def)) == QUIB_OK) {
            err = SetOneFromArgs(record, def, id, &values);
        }
    }
    va_end(values);
    return err;
}

QuibError Quib_GetPropertiesImpl(CastrelHandleState *record, int firstPropertyId, va_list args)
{
    va_list outs;
    va_copy(outs, args);
    QuibError err = QUIB_OK;
    CastrelHandleStateLock lock(record);
    for (int id = firstPropertyId; id > 0 && err == QUIB_OK; id = va_arg(outs, int)) {
        const CastrelPropertyDef *def = CastrelFindPropertyDefinition(record, id);
        if (def == NULL) {
            err = QUIB_E_UNRECOGNIZED_PROPERTY;
            QUIB_LOG(
                "%s: Unable to get definition for property %d, handleId = %d, handleType = %d, "
                "err = %llu\n",
                "Quib_GetPropertiesImpl", id, record->handleId, record->handleType,
                (unsigned long long)err);
            break;
        }
        const char *kind = "";
        if ((err = GetOneIntoArgs(record, def, id, &outs, &kind)) != QUIB_OK) {
            QUIB_LOG("%s: Unable to get %s property %d (%llu).\n", "Quib_GetPropertiesImpl", kind,
                     id, (unsigned long long)err);
        }
    }
    va_end(outs);
    return err;
}

QuibError QuibGetPropertiesVargs(QuibHandle handle, int firstPropertyId, va_list args)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_NONE, NULL);
    return record != NULL ? Quib_GetPropertiesImpl(record, firstPropertyId, args)
                          : QUIB_E_INVALID_HANDLE;
}

QuibError QuibSetPropertiesVargs(QuibHandle handle, int firstPropertyId, va_list args)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_NONE, NULL);
    return record != NULL ? Quib_SetPropertiesImpl(record, firstPropertyId, args)
                          : QUIB_E_INVALID_HANDLE;
}

QuibError Quib_GetProperties(QuibHandle handle, int firstPropertyId, ...)
{
    va_list args;
    va_start(args, firstPropertyId);
    QuibError err = QuibGetPropertiesVargs(handle, firstPropertyId, args);
    va_end(args);
    return err;
}

QuibError Quib_SetProperties(QuibHandle handle, int firstPropertyId, ...)
{
    va_list args;
    va_start(args, firstPropertyId);
    QuibError err = QuibSetPropertiesVargs(handle, firstPropertyId, args);
    va_end(args);
    return err;
}

QuibError Quib_SetPropertiesFromList(QuibHandle handle, QuibHandle listHandle)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_NONE, NULL);
    if (record == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    void *listState = NULL;
    CastrelHandleState *listRecord =
        CastrelSDKGetHandleState(listHandle, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &listState);
    if (listRecord == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "not a property list");
    }
    QuibError err = QUIB_OK;
    CastrelHandleStateLock lockHandle(record);
    CastrelHandleStateLock lockList(listRecord);
    for (QuibProperty *node = *(QuibPropertyList *)listState; node != NULL && err == QUIB_OK;
         node = node->next) {
        const CastrelPropertyDef *def = CastrelFindPropertyDefinition(record, node->id);
        if (def == NULL) {
            QUIB_LOG("%s: error on finding property %d, handleId = %d, handleType %d\n",
                     "Quib_SetPropertiesFromList", node->id, record->handleId, record->handleType);
            err = QUIB_E_UNRECOGNIZED_PROPERTY;
        } else if ((err = QuibCheckPropertyChange(record, def)) == QUIB_OK) {
            err = SetOneFromNode(record, def, node);
        }
    }
    return err;
}

namespace {

// Appends one item; FALSE when the text is full or the format failed.
bool AppendItem(char *buffer, size_t size, int &length, const char *format, ...) PRINTF_DECL(4, 5);
bool AppendItem(char *buffer, size_t size, int &length, const char *format, ...)
{
    if ((size_t)length >= size) {
        return false;
    }
    va_list args;
    va_start(args, format);
    int written = Str_Vsnprintf(buffer + length, size - length, format, args);
    va_end(args);
    if (written < 0) {
        buffer[length] = '\0';  // no half item
        return false;
    }
    length += written;
    return true;
}

// One value of args in its trace form; secrets and blobs are never shown.
bool AppendValue(char *buffer, size_t size, int &length, const char *separator,
                 const CastrelPropertyDef *def, Bool showValues, va_list *args)
{
    const char *name = def->name != NULL ? def->name : "";
    bool hidden = !showValues || (def->flags & CASTREL_PROPERTY_FLAG_SENSITIVE) != 0;
    switch (def->propertyType) {
        case QUIB_PROPERTYTYPE_INTEGER:
        case QUIB_PROPERTYTYPE_HANDLE:
        case QUIB_PROPERTYTYPE_BOOL: {
            int value = va_arg(*args, int);
            if (hidden) {
                break;
            }
            if (def->propertyType == QUIB_PROPERTYTYPE_BOOL) {
                return AppendItem(buffer, size, length, "%s%s, %s", separator, name,
                                  value ? "true" : "false");
            }
            return AppendItem(buffer, size, length, "%s%s, %d", separator, name, value);
        }
        case QUIB_PROPERTYTYPE_STRING: {
            const char *text = va_arg(*args, const char *);
            if (hidden) {
                break;
            }
            return AppendItem(buffer, size, length, "%s%s, %s", separator, name,
                              text != NULL ? text : "(null)");
        }
        case QUIB_PROPERTYTYPE_INT64: {
            long long value = va_arg(*args, int64);
            if (hidden) {
                break;
            }
            return AppendItem(buffer, size, length, "%s%s, %lld", separator, name, value);
        }
        case QUIB_PROPERTYTYPE_POINTER: {
            void *value = va_arg(*args, void *);
            if (hidden) {
                break;
            }
            return AppendItem(buffer, size, length, "%s%s, %p", separator, name, value);
        }
        case QUIB_PROPERTYTYPE_BLOB:
            (void)va_arg(*args, int32);
            (void)va_arg(*args, const uint8 *);
            break;
        default:
            return false;
    }
    return AppendItem(buffer, size, length, "%s%s, ...", separator, name);
}

}  // namespace

int QuibPropertyArgsToString(char *buffer, size_t size, Bool showValues,
                             const CastrelHandleState *record, int firstPropertyId, va_list args)
{
    if (buffer == NULL || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    va_list values;
    va_copy(values, args);
    int length = 0;
    for (int id = firstPropertyId; id > 0; id = va_arg(values, int)) {
        const char *separator = length > 0 ? ", " : "";
        const CastrelPropertyDef *def = CastrelFindPropertyDefinition(record, id);
        if (def == NULL) {
            AppendItem(buffer, size, length, "%sBAD_PROPERTY, ???", separator);
            break;
        }
        if (!AppendValue(buffer, size, length, separator, def, showValues, &values)) {
            break;
        }
    }
    va_end(values);
    return length;
}
