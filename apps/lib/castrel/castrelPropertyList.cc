#include "castrelPropertyList.h"

#include <stdlib.h>
#include <string.h>

#include "castrelLog.h"
#include "castrelProperties.h"
#include "unicode.h"

namespace {

QuibPropertyList *ListOf(QuibHandle handle, CastrelHandleState **outRecord)
{
    void *state = NULL;
    *outRecord = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &state);
    return (QuibPropertyList *)state;
}

bool IsValidText(const char *text)
{
    return text == NULL || Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8);
}

bool HasArgumentForm(int32 type)
{
    return type >= QUIB_PROPERTYTYPE_INTEGER && type <= QUIB_PROPERTYTYPE_POINTER;
}

// Frees a chain of nodes that is no longer linked into any list.
void FreeChain(QuibProperty *first)
{
    for (QuibProperty *node = first; node != NULL; node = node->next) {
        if (node->type == QUIB_PROPERTYTYPE_HANDLE && node->value.handleValue != 0) {
            QuibHandle held = (QuibHandle)node->value.handleValue;
            node->value.handleValue = 0;
            Quib_ReleaseHandle(held);
        }
    }
    QuibPropertyList_Clear(&first);
}

// Unlinks node from list and frees it.
void UnlinkAndFree(QuibPropertyList *list, QuibProperty *node)
{
    for (QuibProperty **link = list; *link != NULL; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            node->next = NULL;
            FreeChain(node);
            return;
        }
    }
}

uint8 *CopyBytes(const uint8 *bytes, int32 length)
{
    if (bytes == NULL || length <= 0) {
        return NULL;
    }
    uint8 *copy = (uint8 *)malloc(length);
    if (copy != NULL) {
        memcpy(copy, bytes, length);
    }
    return copy;
}

// Reads the value argument of node's type into node, which holds nothing yet.
QuibError StoreArgument(QuibProperty *node, va_list *args)
{
    switch (node->type) {
        case QUIB_PROPERTYTYPE_INTEGER:
            node->value.intValue = va_arg(*args, int);
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_POINTER:
            // A whole pointer: a 32-bit argument would cut it in half.
            node->value.ptrValue = va_arg(*args, void *);
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_BOOL:
            node->value.boolValue = (Bool)va_arg(*args, int);
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_INT64:
            node->value.int64Value = va_arg(*args, int64);
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_STRING: {
            const char *text = va_arg(*args, const char *);
            if (!IsValidText(text)) {
                return QUIB_E_INVALID_UTF8_STRING;
            }
            if (text != NULL && (node->value.strValue = strdup(text)) == NULL) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            return QUIB_OK;
        }
        case QUIB_PROPERTYTYPE_HANDLE:
            node->value.handleValue = (int32)va_arg(*args, QuibHandle);
            Quib_AddRefHandle((QuibHandle)node->value.handleValue);
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_BLOB: {
            int32 length = va_arg(*args, int);
            const uint8 *bytes = va_arg(*args, const uint8 *);
            uint8 *copy = CopyBytes(bytes, length);
            if (copy == NULL && bytes != NULL && length > 0) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            node->value.blobValue.blobContents = copy;
            node->value.blobValue.blobSize = copy != NULL ? length : 0;
            return QUIB_OK;
        }
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

QuibError AppendAll(QuibPropertyList *list, int firstId, va_list *args)
{
    for (int id = firstId; id > 0; id = va_arg(*args, int)) {
        const CastrelPropertyDef *def = CastrelFindPropertyDefinition(NULL, id);
        if (def == NULL || !HasArgumentForm(def->propertyType)) {
            return QUIB_E_UNRECOGNIZED_PROPERTY;
        }
        QuibProperty *node = NULL;
        QuibError err = QuibPropertyListAppendProperty(list, id, def->propertyType, &node);
        if (err != QUIB_OK) {
            return err;
        }
        node->sensitive = (def->flags & CASTREL_PROPERTY_FLAG_SENSITIVE) != 0;
        if ((err = StoreArgument(node, args)) != QUIB_OK) {
            UnlinkAndFree(list, node);  // the failed value leaves no empty node behind
            return err;
        }
    }
    return QUIB_OK;
}

// The out pointers of one property: blobs take a length and a bytes pointer.
struct Outs {
    void *first;
    void *second;
};

Outs ReadOuts(int32 type, va_list *args)
{
    Outs outs = {va_arg(*args, void *), NULL};
    if (type == QUIB_PROPERTYTYPE_BLOB) {
        outs.second = va_arg(*args, void *);
    }
    return outs;
}

QuibError CopyOut(const QuibProperty *node, int32 type, const Outs &outs)
{
    // Read through the definition's type only when the node holds that type.
    if (node->type != type) {
        return QUIB_E_TYPE_MISMATCH;
    }
    if (outs.first == NULL || (type == QUIB_PROPERTYTYPE_BLOB && outs.second == NULL)) {
        return QUIB_E_INVALID_ARG;
    }
    switch (type) {
        case QUIB_PROPERTYTYPE_INTEGER:
            *(int *)outs.first = node->value.intValue;
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_POINTER:
            *(void **)outs.first = node->value.ptrValue;
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_BOOL:
            *(Bool *)outs.first = node->value.boolValue;
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_INT64:
            *(int64 *)outs.first = node->value.int64Value;
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_STRING: {
            char *copy = NULL;
            if (node->value.strValue != NULL && (copy = strdup(node->value.strValue)) == NULL) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            *(char **)outs.first = copy;
            return QUIB_OK;
        }
        case QUIB_PROPERTYTYPE_HANDLE:
            CastrelAddRefHeldHandle((QuibHandle)node->value.handleValue);
            *(QuibHandle *)outs.first = (QuibHandle)node->value.handleValue;
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_BLOB: {
            int32 length = node->value.blobValue.blobSize;
            uint8 *copy = CopyBytes(node->value.blobValue.blobContents, length);
            if (copy == NULL && node->value.blobValue.blobContents != NULL && length > 0) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            *(int *)outs.first = length;
            *(uint8 **)outs.second = copy;
            return QUIB_OK;
        }
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

QuibError ReadAll(QuibPropertyList *list, int firstId, int firstIndex, Bool skipMissing,
                  Bool indexed, va_list *args)
{
    int index = indexed ? firstIndex : 0;
    for (int id = firstId; id > 0;) {
        const CastrelPropertyDef *def = CastrelFindPropertyDefinition(NULL, id);
        if (def == NULL || !HasArgumentForm(def->propertyType)) {
            return QUIB_E_UNRECOGNIZED_PROPERTY;
        }
        Outs outs = ReadOuts(def->propertyType, args);
        QuibProperty *node = NULL;
        if (QuibPropertyList_FindProperty(list, id, 0, index, FALSE, &node) != QUIB_OK) {
            if (!skipMissing) {
                return QUIB_E_UNRECOGNIZED_PROPERTY;
            }
        } else if (QuibError err = CopyOut(node, def->propertyType, outs); err != QUIB_OK) {
            return err;
        }
        id = va_arg(*args, int);
        if (indexed && id > 0) {
            index = va_arg(*args, int);
        }
    }
    return QUIB_OK;
}

QuibError CloneNode(const QuibProperty *source, QuibProperty *copy)
{
    copy->sensitive = source->sensitive;
    switch (source->type) {
        case QUIB_PROPERTYTYPE_INTEGER:
        case QUIB_PROPERTYTYPE_BOOL:
        case QUIB_PROPERTYTYPE_INT64:
        case QUIB_PROPERTYTYPE_POINTER:
            copy->value = source->value;
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_STRING:
            if (source->value.strValue != NULL &&
                (copy->value.strValue = strdup(source->value.strValue)) == NULL) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_HANDLE:
            copy->value.handleValue = source->value.handleValue;
            CastrelAddRefHeldHandle((QuibHandle)source->value.handleValue);
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_BLOB: {
            int32 length = source->value.blobValue.blobSize;
            copy->value.blobValue.blobContents =
                CopyBytes(source->value.blobValue.blobContents, length);
            if (copy->value.blobValue.blobContents == NULL &&
                source->value.blobValue.blobContents != NULL && length > 0) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            copy->value.blobValue.blobSize = copy->value.blobValue.blobContents ? length : 0;
            return QUIB_OK;
        }
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

void FreeTypeState(void *typeState)
{
    CastrelPropertyList_FreeNodes((QuibPropertyList *)typeState);
    free(typeState);
}

}  // namespace

void CastrelPropertyList_InstallTypeOps(void)
{
    CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_PROPERTY_LIST)->ops.freeTypeState =
        FreeTypeState;
}

void CastrelPropertyList_FreeNodes(QuibPropertyList *list)
{
    if (list != NULL) {
        QuibProperty *first = *list;
        *list = NULL;
        FreeChain(first);
    }
}

QuibError QuibPropertyList_Create(QuibHandle *outHandle)
{
    if (outHandle == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outHandle = 0;
    QuibHandle handle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_PROPERTY_LIST, NULL, NULL, &handle);
    if (record == NULL) {
        return QUIB_E_TOO_MANY_HANDLES;
    }
    QuibPropertyList *list = (QuibPropertyList *)calloc(1, sizeof *list);
    if (list == NULL) {
        Quib_ReleaseHandle(handle);
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    record->typeState = list;
    *outHandle = handle;
    return QUIB_OK;
}

QuibError QuibPropertyList_AllocPropertyList(QuibHandle hostHandle, QuibHandle *outHandle,
                                             int firstId, ...)
{
    va_list args;
    va_start(args, firstId);
    QuibError err = QuibPropertyList_AllocPropertyListVargs(hostHandle, outHandle, firstId, args);
    va_end(args);
    return err;
}

QuibError QuibPropertyList_AllocPropertyListVargs(QuibHandle hostHandle, QuibHandle *outHandle,
                                                  int firstId, va_list args)
{
    (void)hostHandle;
    if (outHandle == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibHandle handle = 0;
    QuibError err = QuibPropertyList_Create(&handle);
    if (err != QUIB_OK) {
        *outHandle = 0;
        return err;
    }
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_NONE, NULL);
    CastrelLockHandleState(record);
    err = CastrelAppendPropertiesImpl(record, firstId, args);
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        Quib_ReleaseHandle(handle);
        handle = 0;
    }
    *outHandle = handle;
    return err;
}

QuibError QuibPropertyList_AppendProperties(QuibHandle handle, int firstId, ...)
{
    CastrelHandleState *record = NULL;
    if (ListOf(handle, &record) == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    va_list args;
    va_start(args, firstId);
    CastrelLockHandleState(record);
    QuibError err = CastrelAppendPropertiesImpl(record, firstId, args);
    CastrelUnlockHandleState(record);
    va_end(args);
    return err;
}

QuibError CastrelAppendPropertiesImpl(CastrelHandleState *record, int firstId, va_list args)
{
    if (record == NULL || record->handleType != CASTREL_HANDLE_TYPE_PROPERTY_LIST ||
        record->typeState == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    va_list copy;
    va_copy(copy, args);
    QuibError err = AppendAll((QuibPropertyList *)record->typeState, firstId, &copy);
    va_end(copy);
    return err;
}

QuibError QuibPropertyList_GetProperties(QuibHandle handle, int firstId, ...)
{
    va_list args;
    va_start(args, firstId);
    QuibError err = RUXIPropertyListGetProperties(handle, firstId, 0, TRUE, FALSE, args);
    va_end(args);
    return err;
}

QuibError QuibPropertyList_GetIndexedProperties(QuibHandle handle, int firstId, int firstIndex, ...)
{
    va_list args;
    va_start(args, firstIndex);
    QuibError err = RUXIPropertyListGetProperties(handle, firstId, firstIndex, FALSE, TRUE, args);
    va_end(args);
    return err;
}

QuibError RUXIPropertyListGetProperties(QuibHandle handle, int firstId, int firstIndex,
                                        Bool skipMissing, Bool indexed, va_list args)
{
    CastrelHandleState *record = NULL;
    QuibPropertyList *list = ListOf(handle, &record);
    if (list == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    va_list copy;
    va_copy(copy, args);
    CastrelLockHandleState(record);
    QuibError err = ReadAll(list, firstId, firstIndex, skipMissing, indexed, &copy);
    CastrelUnlockHandleState(record);
    va_end(copy);
    return err;
}

QuibError QuibPropertyList_GetHandle(QuibPropertyList *list, int32 id, int index,
                                     QuibHandle *outHandle)
{
    if (list == NULL || outHandle == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibProperty *node = NULL;
    QuibError err =
        QuibPropertyList_FindProperty(list, id, QUIB_PROPERTYTYPE_HANDLE, index, FALSE, &node);
    if (err != QUIB_OK) {
        return err;
    }
    CastrelAddRefHeldHandle((QuibHandle)node->value.handleValue);
    *outHandle = (QuibHandle)node->value.handleValue;
    return QUIB_OK;
}

QuibError QuibPropertyList_SetHandle(QuibPropertyList *list, int32 id, QuibHandle handle)
{
    if (list == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibProperty *node = NULL;
    QuibError err =
        QuibPropertyList_FindProperty(list, id, QUIB_PROPERTYTYPE_HANDLE, 0, TRUE, &node);
    if (err != QUIB_OK) {
        return err;
    }
    // The new reference first, so that storing the handle already held keeps it alive. The
    // caller holds a reference to handle, so the list's is added without the record's lock:
    // a job's list is written with the job locked, and a VM's lock comes before a job's.
    CastrelAddRefHeldHandle(handle);
    QuibHandle old = (QuibHandle)node->value.handleValue;
    node->value.handleValue = (int32)handle;
    node->dirty = TRUE;
    Quib_ReleaseHandle(old);
    return QUIB_OK;
}

QuibError QuibPropertyList_RemoveFromImpl(QuibPropertyList *list, int32 id)
{
    if (list == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    for (QuibProperty *node = *list; node != NULL; node = node->next) {
        if (node->id == id) {
            UnlinkAndFree(list, node);
            break;
        }
    }
    return QUIB_OK;
}

QuibError QuibPropertyList_Clone(QuibPropertyList *source, QuibPropertyList *destination,
                                 Bool clearDirty)
{
    if (source == NULL || destination == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    for (QuibProperty *node = *source; node != NULL; node = node->next) {
        QuibProperty *copy = NULL;
        QuibError err = QuibPropertyListAppendProperty(destination, node->id, node->type, &copy);
        if (err != QUIB_OK) {
            return err;
        }
        copy->dirty = clearDirty ? FALSE : node->dirty;
        if ((err = CloneNode(node, copy)) != QUIB_OK) {
            UnlinkAndFree(destination, copy);
            return err;
        }
    }
    return QUIB_OK;
}

void QuibPropertyListMoveProperties(QuibPropertyList *source, int32 id,
                                    QuibPropertyList *destination)
{
    if (source == NULL || destination == NULL || source == destination) {
        return;
    }
    QuibProperty **tail = destination;
    while (*tail != NULL) {
        tail = &(*tail)->next;
    }
    for (QuibProperty **link = source; *link != NULL;) {
        QuibProperty *node = *link;
        if (id != 0 && node->id != id) {
            link = &node->next;
            continue;
        }
        *link = node->next;
        node->next = NULL;
        *tail = node;
        tail = &node->next;
    }
}

Bool QuibPropertyList_IsDirty(QuibPropertyList *list)
{
    for (QuibProperty *node = list != NULL ? *list : NULL; node != NULL; node = node->next) {
        if (node->dirty) {
            return TRUE;
        }
    }
    return FALSE;
}

QuibError QuibPropertyList_Remove(QuibHandle handle, int32 id)
{
    CastrelHandleState *record = NULL;
    QuibPropertyList *list = ListOf(handle, &record);
    if (list == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    QuibError err = QuibPropertyList_RemoveFromImpl(list, id);
    CastrelUnlockHandleState(record);
    return err;
}

QuibError QuibPropertyList_RemoveAll(QuibHandle handle)
{
    CastrelHandleState *record = NULL;
    QuibPropertyList *list = ListOf(handle, &record);
    if (list == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    CastrelPropertyList_FreeNodes(list);
    CastrelUnlockHandleState(record);
    return QUIB_OK;
}

int QuibPropertyList_GetNumProperties(QuibHandle handle, int32 id)
{
    CastrelHandleState *record = NULL;
    QuibPropertyList *list = ListOf(handle, &record);
    if (list == NULL) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        return 0;
    }
    int count = 0;
    CastrelLockHandleState(record);
    for (QuibProperty *node = *list; node != NULL; node = node->next) {
        count += node->id == id;
    }
    CastrelUnlockHandleState(record);
    return count;
}
