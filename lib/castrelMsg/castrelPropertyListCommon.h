// Property lists of the automation API: typed values keyed by property id, and their serial
// form of packed little-endian records {int32 id, int32 type, int32 length, value}.
#pragma once

#include "castrelMsg.h"

typedef enum QuibPropertyType {
    QUIB_PROPERTYTYPE_ANY = 0,
    QUIB_PROPERTYTYPE_INTEGER = 1,
    QUIB_PROPERTYTYPE_STRING = 2,
    QUIB_PROPERTYTYPE_BOOL = 3,
    QUIB_PROPERTYTYPE_HANDLE = 4,
    QUIB_PROPERTYTYPE_INT64 = 5,
    QUIB_PROPERTYTYPE_BLOB = 6,
    QUIB_PROPERTYTYPE_POINTER = 7,
} QuibPropertyType;

typedef struct QuibProperty {
    int32 id;
    int32 type;
    union {
        int32 intValue;
        Bool boolValue;
        int64 int64Value;
        char *strValue;  // owned
        struct {
            uint8 *blobContents;  // owned
            int32 blobSize;
        } blobValue;
        int32 handleValue;  // a plain id at this level
        void *ptrValue;     // not owned
    } value;
    Bool dirty;      // set on creation and by every setter
    Bool sensitive;  // string and blob values are wiped before they are freed or replaced
    struct QuibProperty *next;
} QuibProperty;

// The first node, NULL when empty; the list owns its nodes and their values.
typedef QuibProperty *QuibPropertyList;

void QuibPropertyList_Initialize(QuibPropertyList *list);
QuibPropertyList *QuibPropertyList_Clear(QuibPropertyList *list);
QuibError QuibPropertyListAppendProperty(QuibPropertyList *list, int32 id, int32 type,
                                         QuibProperty **outNode);
// The index-th node of id; with create a missing one is appended. A node of another type
// (type not 0) is returned with QUIB_E_TYPE_MISMATCH.
QuibError QuibPropertyList_FindProperty(QuibPropertyList *list, int32 id, int32 type, int index,
                                        Bool create, QuibProperty **outNode);
Bool QuibPropertyList_PropertyExists(QuibPropertyList *list, int32 id, int32 type);

// A new zero-filled buffer of the records (only dirty nodes with dirtyOnly); the caller frees it.
QuibError QuibPropertyList_Serialize(QuibPropertyList *list, Bool dirtyOnly, size_t *outSize,
                                     char **outBuffer);
// Both readers refuse pointer records: they read bytes from outside the process. Any failure
// empties the list.
QuibError QuibPropertyList_Deserialize(QuibPropertyList *list, const char *buffer, size_t length);
QuibError QuibPropertyList_DeserializeUpdate(QuibPropertyList *list, const char *buffer,
                                             size_t length);
// The same for bytes this process serialised itself, pointer records included.
QuibError QuibPropertyList_DeserializeInProcess(QuibPropertyList *list, const char *buffer,
                                                size_t length);

QuibError QuibPropertyList_GetInteger(QuibPropertyList *list, int32 id, int index, int32 *out);
QuibError QuibPropertyList_SetInteger(QuibPropertyList *list, int32 id, int32 value);
// A new copy the caller frees, NULL when the value is NULL.
QuibError QuibPropertyList_GetString(QuibPropertyList *list, int32 id, int index, char **out);
QuibError QuibPropertyList_SetString(QuibPropertyList *list, int32 id, const char *value);
QuibError QuibPropertyList_GetBool(QuibPropertyList *list, int32 id, int index, Bool *out);
QuibError QuibPropertyList_SetBool(QuibPropertyList *list, int32 id, Bool value);
QuibError QuibPropertyList_GetInt64(QuibPropertyList *list, int32 id, int index, int64 *out);
QuibError QuibPropertyList_SetInt64(QuibPropertyList *list, int32 id, int64 value);
// A new copy and its length, or 0 and NULL for an empty blob.
QuibError QuibPropertyList_GetBlob(QuibPropertyList *list, int32 id, int index, int *outLength,
                                   uint8 **outBytes);
QuibError QuibPropertyList_SetBlob(QuibPropertyList *list, int32 id, int length,
                                   const uint8 *bytes);
QuibError QuibPropertyList_GetPtr(QuibPropertyList *list, int32 id, int index, void **out);
QuibError QuibPropertyList_SetPtr(QuibPropertyList *list, int32 id, void *value);
