// The typed setters: each writes one property by the storage kind of its definition. The
// caller holds the record's lock.
#include <string.h>

#include <functional>

#include "base64.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelPropertiesInt.h"
#include "castrelPropertyList.h"

namespace {

typedef std::function<DudoRet(DudoCtxH, const char *)> DudoWrite;

const size_t kMaxClassPath = 254;

xmlNodePtr XmlGroup(const CastrelHandleState *record)
{
    return (xmlNodePtr)record->xmlNode;
}

// A secret's node is marked before its value arrives, so that the list wipes the value
// whenever it frees or replaces it.
QuibError MarkIfSensitive(QuibPropertyList *list, const CastrelPropertyDef *def, int id, int32 type)
{
    if (list == NULL || def == NULL || !(def->flags & CASTREL_PROPERTY_FLAG_SENSITIVE)) {
        return QUIB_OK;
    }
    QuibProperty *node = NULL;
    QuibError err = QuibPropertyList_FindProperty(list, id, type, 0, TRUE, &node);
    if (err == QUIB_OK) {
        node->sensitive = TRUE;
    }
    return err;
}

// A request path below a device's class ("in/val/dev/#_vcpu/class/vcpu/num") first names
// the class: the node ending in "/class" receives the component after it ("vcpu").
QuibError SetDeviceClassNode(DudoCtxH context, const char *path)
{
    const char *classPart = strstr(path, "/class");
    if (strstr(path, "val/dev/") == NULL || classPart == NULL) {
        return QUIB_OK;
    }
    if (strlen(path) > kMaxClassPath) {
        return QUIB_E_DUDO;
    }
    std::string classNode(path, classPart + strlen("/class") - path);
    const char *name = classPart + strlen("/class");
    name += *name == '/' ? 1 : 0;
    std::string deviceClass(name, strcspn(name, "/"));
    if (deviceClass.empty() || Dudo_Set(context, classNode.c_str(), deviceClass.c_str()) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

QuibError WriteDudo(CastrelHandleState *record, const CastrelPropertyDef *def, int id,
                    const DudoWrite &write)
{
    bool devicePaths = (CastrelGetHandleTypeInfo(record->handleType)->typeFlags &
                        CASTREL_TYPE_FLAG_DEVICE_PATHS) != 0;
    const char *path = devicePaths ? def->location : def->requestPath;
    if (record->writeContext == NULL || path == NULL) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    if (record->writePath == NULL) {
        return QUIB_E_NEEDS_WORKING_COPY;
    }
    if (Dudo_SetCurrentPath(record->writeContext, record->writePath) < 0) {
        return QUIB_E_DUDO;
    }
    QuibError err = devicePaths ? CastrelSetDeviceOrBackingDUDOPathForSetCfgState(record, id)
                                : SetDeviceClassNode(record->writeContext, path);
    if (err != QUIB_OK) {
        return err;
    }
    return CastrelPropertyDudoError(write(record->writeContext, path));
}

// The storage kinds every setter handles alike: list or cache, none, and unknown kinds.
// FALSE when the kind is left to the caller.
bool WriteCommon(CastrelHandleState *record, const CastrelPropertyDef *def, int id, int32 type,
                 const char *setter, const std::function<QuibError(QuibPropertyList *)> &store,
                 QuibError *err)
{
    QuibPropertyList *list = NULL;
    if (CastrelPropertyValueList(record, def, &list)) {
        *err = MarkIfSensitive(list, def, id, type);
        if (*err == QUIB_OK) {
            *err = store(list);
        }
        return true;
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
        case CASTREL_STORAGE_DUDO:
        case CASTREL_STORAGE_OPERATION:
            return false;
        case CASTREL_STORAGE_NONE:
            *err = QUIB_OK;
            return true;
        default:
            *err = CastrelPropertyStorageFault(setter, id, def->storageType);
            return true;
    }
}

template <typename Slot, typename... Value>
QuibError CallSlot(Slot slot, CastrelHandleState *record, int id, Value... value)
{
    return slot != NULL ? slot(record, id, value...) : QUIB_E_UNRECOGNIZED_PROPERTY;
}

char *EncodeBlob(int32 length, const uint8 *value)
{
    char *text = NULL;
    return Base64_EasyEncode(value, (size_t)length, &text) ? text : NULL;
}

void RememberInt(CastrelHandleState *record, int32 id, int32 value)
{
    int index = CastrelFindCachedInt(record, id);
    if (index < 0) {
        size_t count = DynBufArray_Count(&record->cachedIntIds);
        if (!DynBufArray_SetCount(&record->cachedIntIds, count + 1) ||
            !DynBufArray_SetCount(&record->cachedIntValues, count + 1)) {
            DynBufArray_SetCount(&record->cachedIntIds, count);
            return;  // the read goes to DUDO instead
        }
        index = (int)count;
        ((int32 *)record->cachedIntIds.buf.data)[index] = id;
    }
    ((int32 *)record->cachedIntValues.buf.data)[index] = value;
}

}  // namespace

QuibError CastrelSetStringProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                   int propertyId, const char *value)
{
    CASTREL_ASSERT_LOCKED(record);
    if (value == NULL && record->handleType != CASTREL_HANDLE_TYPE_PROPERTY_LIST) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "property %d has no text", propertyId);
    }
    QuibError err = QUIB_OK;
    if (WriteCommon(
            record, def, propertyId, QUIB_PROPERTYTYPE_STRING, "CastrelSetStringProperty",
            [&](QuibPropertyList *list) {
                return QuibPropertyList_SetString(list, propertyId, value);
            },
            &err)) {
        return err;
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
            return CastrelFile_SetStringValue(record->xmlFile, XmlGroup(record), def->location, 0,
                                              value);
        case CASTREL_STORAGE_DUDO:
            return WriteDudo(record, def, propertyId, [value](DudoCtxH context, const char *path) {
                return Dudo_Set(context, path, value);
            });
        default:
            return CallSlot(record->ops->setStringProperty, record, propertyId, value);
    }
}

QuibError CastrelSetIntegerProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                    int propertyId, int32 value)
{
    CASTREL_ASSERT_LOCKED(record);
    QuibError err = QUIB_OK;
    if (WriteCommon(
            record, def, propertyId, QUIB_PROPERTYTYPE_INTEGER, "CastrelSetIntegerProperty",
            [&](QuibPropertyList *list) {
                return QuibPropertyList_SetInteger(list, propertyId, value);
            },
            &err)) {
        return err;
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
            return CastrelFile_SetIntegerValue(record->xmlFile, XmlGroup(record), def->location, 0,
                                               value);
        case CASTREL_STORAGE_DUDO:
            err = WriteDudo(record, def, propertyId, [value](DudoCtxH context, const char *path) {
                return Dudo_SetInt(context, path, value);
            });
            if (err == QUIB_OK) {
                RememberInt(record, propertyId, value);
            }
            return err;
        default:
            return CallSlot(record->ops->setIntegerProperty, record, propertyId, value);
    }
}

QuibError CastrelSetBoolProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                 int propertyId, Bool value)
{
    CASTREL_ASSERT_LOCKED(record);
    QuibError err = QUIB_OK;
    if (WriteCommon(
            record, def, propertyId, QUIB_PROPERTYTYPE_BOOL, "CastrelSetBoolProperty",
            [&](QuibPropertyList *list) {
                return QuibPropertyList_SetBool(list, propertyId, value);
            },
            &err)) {
        return err;
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
            return CastrelFile_SetIntegerValue(record->xmlFile, XmlGroup(record), def->location, 0,
                                               value ? 1 : 0);
        case CASTREL_STORAGE_DUDO:
            return WriteDudo(record, def, propertyId, [value](DudoCtxH context, const char *path) {
                return Dudo_SetBool(context, path, value);
            });
        default:
            return CallSlot(record->ops->setBoolProperty, record, propertyId, value);
    }
}

QuibError CastrelSetHandleProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                   int propertyId, QuibHandle value)
{
    CASTREL_ASSERT_LOCKED(record);
    if (record->handleType == CASTREL_HANDLE_TYPE_PROPERTY_LIST) {
        return QuibPropertyList_SetHandle((QuibPropertyList *)record->typeState, propertyId, value);
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
        case CASTREL_STORAGE_DUDO:
            return QUIB_E_FAIL;
        case CASTREL_STORAGE_OPERATION:
            return CallSlot(record->ops->setHandleProperty, record, propertyId, value);
        case CASTREL_STORAGE_NONE:
            return QUIB_OK;
        default:
            return CastrelPropertyStorageFault("CastrelSetHandleProperty", propertyId,
                                               def->storageType);
    }
}

QuibError CastrelSetInt64Property(CastrelHandleState *record, const CastrelPropertyDef *def,
                                  int propertyId, int64 value)
{
    CASTREL_ASSERT_LOCKED(record);
    QuibError err = QUIB_OK;
    if (WriteCommon(
            record, def, propertyId, QUIB_PROPERTYTYPE_INT64, "CastrelSetInt64Property",
            [&](QuibPropertyList *list) {
                return QuibPropertyList_SetInt64(list, propertyId, value);
            },
            &err)) {
        return err;
    }
    int32 low = (int32)(uint32)(uint64)value;  // these stores keep 32 bits
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
            return CastrelFile_SetIntegerValue(record->xmlFile, XmlGroup(record), def->location, 0,
                                               low);
        case CASTREL_STORAGE_DUDO:
            return WriteDudo(record, def, propertyId, [low](DudoCtxH context, const char *path) {
                return Dudo_SetInt(context, path, low);
            });
        default:
            if (propertyId == QUIB_PROPERTY_USER_CONTEXT) {
                record->userContext = (uint64)value;
                CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_USER_CONTEXT_SET);
                return QUIB_OK;
            }
            return CallSlot(record->ops->setInt64Property, record, propertyId, value);
    }
}

QuibError CastrelSetBlobProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                 int propertyId, int32 length, const uint8 *value)
{
    CASTREL_ASSERT_LOCKED(record);
    if (length < 0 || value == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "blob property %d without data", propertyId);
    }
    QuibError err = QUIB_OK;
    if (WriteCommon(
            record, def, propertyId, QUIB_PROPERTYTYPE_BLOB, "CastrelSetBlobProperty",
            [&](QuibPropertyList *list) {
                return QuibPropertyList_SetBlob(list, propertyId, length, value);
            },
            &err)) {
        return err;
    }
    if (def->storageType == CASTREL_STORAGE_OPERATION) {
        return CallSlot(record->ops->setBlobProperty, record, propertyId, length, value);
    }
    char *text = EncodeBlob(length, value);
    if (text == NULL) {
        return QUIB_E_FAIL;
    }
    if (def->storageType == CASTREL_STORAGE_XML) {
        err = CastrelFile_SetStringValue(record->xmlFile, XmlGroup(record), def->location, 0, text);
    } else {
        err = WriteDudo(record, def, propertyId, [text](DudoCtxH context, const char *path) {
            return Dudo_Set(context, path, text);
        });
    }
    free(text);
    return err;
}

QuibError CastrelSetPtrProperty(CastrelHandleState *record, const CastrelPropertyDef *def,
                                int propertyId, void *value)
{
    CASTREL_ASSERT_LOCKED(record);
    QuibError err = QUIB_OK;
    if (WriteCommon(
            record, def, propertyId, QUIB_PROPERTYTYPE_POINTER, "CastrelSetPtrProperty",
            [&](QuibPropertyList *list) {
                return QuibPropertyList_SetPtr(list, propertyId, value);
            },
            &err)) {
        return err;
    }
    switch (def->storageType) {
        case CASTREL_STORAGE_XML:
        case CASTREL_STORAGE_DUDO:
            return QUIB_E_FAIL;
        default:
            return CallSlot(record->ops->setPointerProperty, record, propertyId, value);
    }
}
