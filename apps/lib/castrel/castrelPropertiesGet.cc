// The typed getters: each reads one property by the storage kind of its definition.
#include <string.h>

#include "base64.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelPropertiesInt.h"
#include "castrelPropertyList.h"

namespace {

const char *const kReadPlaces[] = {"a property list", "the property cache", "the XML file"};

void LogFailedRead(QuibError err, const char *place, const char *getter, int id)
{
    if (err != QUIB_OK) {
        QUIB_LOG("%s: Unable to read property %d from %s.\n", getter, id, place);
    }
}

QuibError ReadFromList(QuibError err, const CastrelHandleState *record, const char *getter, int id)
{
    LogFailedRead(
        err,
        record->handleType == CASTREL_HANDLE_TYPE_PROPERTY_LIST ? kReadPlaces[0] : kReadPlaces[1],
        getter, id);
    return err;
}

QuibError ReadFromXml(QuibError err, const char *getter, int id)
{
    LogFailedRead(err, kReadPlaces[2], getter, id);
    return err;
}

xmlNodePtr XmlGroup(const CastrelHandleState *record)
{
    return (xmlNodePtr)record->xmlNode;
}

// Without a DUDO context a definition marked for it is answered by the type's getter after
// the configuration file is read.
QuibError ReadConfigInstead(CastrelHandleState *record, const CastrelPropertyDef *def, bool hasSlot)
{
    if (!(def->flags & CASTREL_PROPERTY_FLAG_CONFIG_FALLBACK) || !hasSlot) {
        return QUIB_E_DUDO_NOT_MOUNTED;
    }
    return Quib_ReadConfigFile(record);
}

// The context to read def->location with, once the record has a DUDO context.
QuibError DudoReadContext(CastrelHandleState *record, const CastrelPropertyDef *def,
                          DudoCtxH *context)
{
    if (def->location == NULL) {
        return QUIB_E_NOT_FOUND;
    }
    return CastrelGetPropertyDUDOContext(record, def->location, context);
}

template <typename Slot, typename Out>
QuibError CallSlot(Slot slot, CastrelHandleState *record, int id, Out out)
{
    return slot != NULL ? slot(record, id, out) : QUIB_E_UNRECOGNIZED_PROPERTY;
}

// Reads a DUDO value with read, or through slot without a DUDO context.
template <typename Slot, typename Out, typename Read>
QuibError ReadDudo(CastrelHandleState *record, const CastrelPropertyDef *def, int id, Slot slot,
                   Out out, Read read)
{
    if (record->dudoContext == NULL) {
        QuibError err = ReadConfigInstead(record, def, slot != NULL);
        return err != QUIB_OK ? err : slot(record, id, out);
    }
    DudoCtxH context = NULL;
    QuibError err = DudoReadContext(record, def, &context);
    return err != QUIB_OK ? err : CastrelPropertyDudoError(read(context, def->location));
}

QuibError DecodeBlob(const char *text, int32 *length, uint8 **value)
{
    size_t size = 0;
    if (!Base64_EasyDecode(text, value, &size) || size > INT32_MAX) {
        free(*value);
        *value = NULL;
        return QUIB_E_FAIL;
    }
    *length = (int32)size;
    return QUIB_OK;
}

}  // namespace

Bool CastrelPropertyValueList(CastrelHandleState *record, const CastrelPropertyDef *def,
                              QuibPropertyList **outList)
{
    if (record->handleType == CASTREL_HANDLE_TYPE_PROPERTY_LIST) {
        *outList = (QuibPropertyList *)record->typeState;
        return TRUE;
    }
    if (def != NULL && (def->storageType & record->propertyCacheMask) != 0) {
        *outList = record->propertyCache;
        return TRUE;
    }
    *outList = NULL;
    return FALSE;
}

QuibError CastrelPropertyDudoError(DudoRet ret)
{
    if (ret >= 0) {
        return QUIB_OK;
    }
    // This code answers a read or write of a node that does not exist.
    return ret == DUDO_E_ONEOF_VIOLATION ? QUIB_E_NOT_FOUND : QUIB_E_DUDO;
}

QuibError CastrelPropertyStorageFault(const char *functionName, int propertyId, uint32 storageType)
{
    QUIB_LOG("%s() wants to assert, propertyID %d, storageType %d\n", functionName, propertyId,
             (int)storageType);
    return QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
}

QuibError CastrelGetStringProperty(CastrelHandleState *record, int propertyId, char **value)
{
    static const char kGetter[] = "CastrelGetStringProperty";
    *value = NULL;
    CastrelHandleStateLock lock(record);
    const CastrelPropertyDef *def = NULL;
    QuibError err =
        CastrelSDKGetHandleTypeForProperty(record, propertyId, QUIB_PROPERTYTYPE_STRING, &def);
    QuibPropertyList *list = NULL;
    if (err != QUIB_OK) {
        return err;
    }
    if (CastrelPropertyValueList(record, def, &list)) {
        return ReadFromList(QuibPropertyList_GetString(list, propertyId, 0, value), record, kGetter,
                            propertyId);
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
            return ReadFromXml(CastrelFile_GetStringValueCopy(record->xmlFile, XmlGroup(record),
                                                              def->location, 0, value),
                               kGetter, propertyId);
        case CASTREL_STORAGE_OPERATION:
            return CallSlot(record->ops->getStringProperty, record, propertyId, value);
        case CASTREL_STORAGE_DUDO:
            return ReadDudo(record, def, propertyId, record->ops->getStringProperty, value,
                            [value](DudoCtxH context, const char *path) {
                                return Dudo_AllocGet(context, NULL, path, value);
                            });
        case CASTREL_STORAGE_NONE:
            return QUIB_OK;
        default:
            return CastrelPropertyStorageFault(kGetter, propertyId, def->storageType);
    }
}

QuibError CastrelGetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value)
{
    static const char kGetter[] = "CastrelGetIntegerProperty";
    *value = 0;
    CastrelHandleStateLock lock(record);
    const CastrelPropertyDef *def = NULL;
    QuibError err =
        CastrelSDKGetHandleTypeForProperty(record, propertyId, QUIB_PROPERTYTYPE_INTEGER, &def);
    QuibPropertyList *list = NULL;
    if (err != QUIB_OK) {
        return err;
    }
    if (CastrelPropertyValueList(record, def, &list)) {
        return ReadFromList(QuibPropertyList_GetInteger(list, propertyId, 0, value), record,
                            kGetter, propertyId);
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
            return ReadFromXml(CastrelFile_GetIntegerValue(record->xmlFile, XmlGroup(record),
                                                           def->location, 0, value),
                               kGetter, propertyId);
        case CASTREL_STORAGE_OPERATION:
            return CallSlot(record->ops->getIntegerProperty, record, propertyId, value);
        case CASTREL_STORAGE_DUDO: {
            // A value written through this handle reads back before the change is committed.
            int cached = CastrelFindCachedInt(record, propertyId);
            if (cached >= 0) {
                *value = ((const int32 *)record->cachedIntValues.buf.data)[cached];
                return QUIB_OK;
            }
            return ReadDudo(record, def, propertyId, record->ops->getIntegerProperty, value,
                            [value](DudoCtxH context, const char *path) {
                                return Dudo_GetInt(context, path, value);
                            });
        }
        case CASTREL_STORAGE_NONE:
            return QUIB_OK;
        default:
            return CastrelPropertyStorageFault(kGetter, propertyId, def->storageType);
    }
}

QuibError CastrelGetBoolProperty(CastrelHandleState *record, int propertyId, Bool *value)
{
    static const char kGetter[] = "CastrelGetBoolProperty";
    *value = FALSE;
    CastrelHandleStateLock lock(record);
    const CastrelPropertyDef *def = NULL;
    QuibError err =
        CastrelSDKGetHandleTypeForProperty(record, propertyId, QUIB_PROPERTYTYPE_BOOL, &def);
    QuibPropertyList *list = NULL;
    if (err != QUIB_OK) {
        return err;
    }
    if (CastrelPropertyValueList(record, def, &list)) {
        return ReadFromList(QuibPropertyList_GetBool(list, propertyId, 0, value), record, kGetter,
                            propertyId);
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML: {
            int number = 0;
            err = CastrelFile_GetIntegerValue(record->xmlFile, XmlGroup(record), def->location, 0,
                                              &number);
            *value = err == QUIB_OK && number != 0;
            return ReadFromXml(err, kGetter, propertyId);
        }
        case CASTREL_STORAGE_OPERATION:
            return CallSlot(record->ops->getBoolProperty, record, propertyId, value);
        case CASTREL_STORAGE_DUDO:
            return ReadDudo(record, def, propertyId, record->ops->getBoolProperty, value,
                            [value, def](DudoCtxH context, const char *path) {
                                DudoRet ret = Dudo_GetBool(context, path, value);
                                char absolute[DUDO_PATH_BUF_SIZE] = "";
                                if (ret == DUDO_E_ONEOF_VIOLATION && quibLogLevel != 0) {
                                    Dudo_GetAbsPath(context, path, absolute);
                                    QUIB_LOG(
                                        "CastrelGetBoolProperty: dudo path = %s, property = %s\n",
                                        absolute, def->location);
                                }
                                return ret;
                            });
        case CASTREL_STORAGE_NONE:
            return QUIB_OK;
        default:
            return CastrelPropertyStorageFault(kGetter, propertyId, def->storageType);
    }
}

QuibError CastrelGetHandleProperty(CastrelHandleState *record, int propertyId, QuibHandle *value)
{
    static const char kGetter[] = "CastrelGetHandleProperty";
    *value = 0;
    CastrelHandleStateLock lock(record);
    const CastrelPropertyDef *def = NULL;
    QuibError err =
        CastrelSDKGetHandleTypeForProperty(record, propertyId, QUIB_PROPERTYTYPE_HANDLE, &def);
    QuibPropertyList *list = NULL;
    if (err != QUIB_OK) {
        return err;
    }
    if (CastrelPropertyValueList(record, def, &list)) {
        return ReadFromList(QuibPropertyList_GetHandle(list, propertyId, 0, value), record, kGetter,
                            propertyId);
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
        case CASTREL_STORAGE_DUDO:
            return QUIB_E_FAIL;
        case CASTREL_STORAGE_OPERATION:
            if (propertyId == QUIB_PROPERTY_META_DATA_CONTAINER) {
                if (record->metadataHandle == 0) {
                    return QUIB_E_NOT_SUPPORTED_ON_HANDLE_TYPE;
                }
                Quib_AddRefHandle(record->metadataHandle);
                *value = record->metadataHandle;
                return QUIB_OK;
            }
            return CallSlot(record->ops->getHandleProperty, record, propertyId, value);
        case CASTREL_STORAGE_NONE:
            return QUIB_OK;
        default:
            return CastrelPropertyStorageFault(kGetter, propertyId, def->storageType);
    }
}

QuibError CastrelGetInt64Property(CastrelHandleState *record, int propertyId, int64 *value)
{
    static const char kGetter[] = "CastrelGetInt64Property";
    *value = 0;
    CastrelHandleStateLock lock(record);
    const CastrelPropertyDef *def = NULL;
    QuibError err =
        CastrelSDKGetHandleTypeForProperty(record, propertyId, QUIB_PROPERTYTYPE_INT64, &def);
    QuibPropertyList *list = NULL;
    if (err != QUIB_OK) {
        return err;
    }
    if (CastrelPropertyValueList(record, def, &list)) {
        return ReadFromList(QuibPropertyList_GetInt64(list, propertyId, 0, value), record, kGetter,
                            propertyId);
    }
    int32 number = 0;
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
            err = CastrelFile_GetIntegerValue(record->xmlFile, XmlGroup(record), def->location, 0,
                                              &number);
            *value = number;
            return ReadFromXml(err, kGetter, propertyId);
        case CASTREL_STORAGE_OPERATION:
            if (propertyId == QUIB_PROPERTY_USER_CONTEXT) {
                *value = (int64)record->userContext;
                return QUIB_OK;
            }
            return CallSlot(record->ops->getInt64Property, record, propertyId, value);
        case CASTREL_STORAGE_DUDO:
            return ReadDudo(record, def, propertyId, record->ops->getInt64Property, value,
                            [value](DudoCtxH context, const char *path) {
                                int32 read = 0;
                                DudoRet ret = Dudo_GetInt(context, path, &read);
                                *value = read;
                                return ret;
                            });
        case CASTREL_STORAGE_NONE:
            return QUIB_OK;
        default:
            return CastrelPropertyStorageFault(kGetter, propertyId, def->storageType);
    }
}

QuibError CastrelGetBlobProperty(CastrelHandleState *record, int propertyId, int32 *length,
                                 uint8 **value)
{
    static const char kGetter[] = "CastrelGetBlobProperty";
    *length = 0;
    *value = NULL;
    CastrelHandleStateLock lock(record);
    const CastrelPropertyDef *def = NULL;
    QuibError err =
        CastrelSDKGetHandleTypeForProperty(record, propertyId, QUIB_PROPERTYTYPE_BLOB, &def);
    QuibPropertyList *list = NULL;
    if (err != QUIB_OK) {
        return err;
    }
    if (CastrelPropertyValueList(record, def, &list)) {
        int size = 0;
        err = QuibPropertyList_GetBlob(list, propertyId, 0, &size, value);
        *length = size;
        return ReadFromList(err, record, kGetter, propertyId);
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML: {
            char *text = NULL;
            err = ReadFromXml(CastrelFile_GetStringValueCopy(record->xmlFile, XmlGroup(record),
                                                             def->location, 0, &text),
                              kGetter, propertyId);
            if (err == QUIB_OK) {
                err = DecodeBlob(text, length, value);
            }
            free(text);
            return err;
        }
        case CASTREL_STORAGE_OPERATION:
            return record->ops->getBlobProperty != NULL
                       ? record->ops->getBlobProperty(record, propertyId, length, value)
                       : QUIB_E_UNRECOGNIZED_PROPERTY;
        case CASTREL_STORAGE_DUDO: {
            DudoCtxH context = NULL;
            if (record->dudoContext == NULL) {
                return QUIB_E_DUDO_NOT_MOUNTED;
            }
            if ((err = DudoReadContext(record, def, &context)) != QUIB_OK) {
                return err;
            }
            char text[2048];
            err = CastrelPropertyDudoError(Dudo_Get(context, def->location, text, sizeof text));
            return err != QUIB_OK ? err : DecodeBlob(text, length, value);
        }
        case CASTREL_STORAGE_NONE:
            return QUIB_OK;
        default:
            return CastrelPropertyStorageFault(kGetter, propertyId, def->storageType);
    }
}

QuibError CastrelGetPtrProperty(CastrelHandleState *record, int propertyId, void **value)
{
    static const char kGetter[] = "CastrelGetPtrProperty";
    *value = NULL;
    CastrelHandleStateLock lock(record);
    const CastrelPropertyDef *def = NULL;
    QuibError err =
        CastrelSDKGetHandleTypeForProperty(record, propertyId, QUIB_PROPERTYTYPE_POINTER, &def);
    QuibPropertyList *list = NULL;
    if (err != QUIB_OK) {
        return err;
    }
    if (CastrelPropertyValueList(record, def, &list)) {
        return ReadFromList(QuibPropertyList_GetPtr(list, propertyId, 0, value), record, kGetter,
                            propertyId);
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_OPERATION:
            return CallSlot(record->ops->getPointerProperty, record, propertyId, value);
        case CASTREL_STORAGE_XML:
        case CASTREL_STORAGE_DUDO:
        case CASTREL_STORAGE_NONE:
            return QUIB_E_FAIL;
        default:
            return CastrelPropertyStorageFault(kGetter, propertyId, def->storageType);
    }
}
