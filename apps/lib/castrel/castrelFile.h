// The XML store kept beside VMs and teams: a reference-counted libxml2 document with its
// path, file lock and a vocabulary of groups and typed values. Callers serialise access
// through the lock of the handle the store belongs to; only the count is atomic.
#pragma once

#include <libxml/tree.h>

#include "castrelMsg.h"

struct CryptoKey;

typedef struct CastrelFile {
    int32 refCount;
    char *fileName;  // NULL for a store that lives only in memory
    int32 version;
    int lockState;  // 0 unlocked, 1 read lock held, 2 write lock held
    void *lockToken;
    xmlDocPtr document;
    xmlNodePtr rootElement;
    xmlNodePtr topElement;  // default parent of groups
    int objectType;         // 3 VM, 4 team
} CastrelFile;

QuibError CastrelFile_Create(const char *path, const char *templatePath, int objectType,
                             CastrelFile **outStore);
// CastrelFile_OpenEx without a key.
QuibError CastrelFile_Open(const char *path, CastrelFile **outStore, int *outObjectType);
// With a key the file is read through the encrypted-file layer; it may hold at most
// 102,400 bytes of text.
QuibError CastrelFile_OpenEx(const char *path, CastrelFile **outStore, int *outObjectType,
                             CryptoKey *key);
QuibError CastrelFile_OpenFromString(const char *name, const char *bytes, size_t length,
                                     CastrelFile **outStore, int *outObjectType);
// Replaces the file durably, keeping its mode and owner; a failed save keeps the old file.
QuibError CastrelFile_Save(CastrelFile *store);
// CastrelFile_Save through the encrypted-file layer with key: the file is written encrypted
// beside the old one and then put in its place, with the same guarantee. Without a key it is
// CastrelFile_Save.
QuibError CastrelFile_SaveEx(CastrelFile *store, CryptoKey *key);
QuibError CastrelFile_MakePersistent(CastrelFile *store, const char *path);
QuibError CastrelFile_Delete(CastrelFile *store);
QuibError CastrelFile_CopyContents(CastrelFile *destination, CastrelFile *source);
// The store's file exists and can be read, or written too; a store kept only in memory passes.
QuibError CastrelFileCheckAccess(CastrelFile *store, Bool write);
int32 CastrelFile_AddRef(CastrelFile *store);
int32 CastrelFile_Release(CastrelFile *store);
const char *CastrelFile_GetFileName(CastrelFile *store);
xmlNodePtr CastrelFile_GetObjectNode(CastrelFile *store);

QuibError CastrelFile_Lock(CastrelFile *store, Bool readOnly);
QuibError CastrelFile_Unlock(CastrelFile *store, Bool readOnly);
Bool CastrelFile_IsLocked(CastrelFile *store, Bool readOnly);

// group NULL means the top element.
QuibError CastrelFile_GetValueGroup(CastrelFile *store, xmlNodePtr group, const char *name,
                                    int index, xmlNodePtr *outGroup);
// index -1 appends; 0 or more puts the group before the index-th element of name.
QuibError CastrelFile_AddValueGroup(CastrelFile *store, xmlNodePtr group, const char *name,
                                    int index, xmlNodePtr *outGroup);
// The first group of name, added when there is none; an element of name that is not a group
// gives QUIB_E_TYPE_MISMATCH.
QuibError CastrelFile_GetOrAddValueGroup(CastrelFile *store, xmlNodePtr group, const char *name,
                                         xmlNodePtr *outGroup);
QuibError CastrelFile_DeleteGroup(CastrelFile *store, xmlNodePtr groupElement);

int CastrelFile_GetNumValues(CastrelFile *store, xmlNodePtr group, const char *name);
QuibError CastrelFile_GetStringValueCopy(CastrelFile *store, xmlNodePtr group, const char *name,
                                         int index, char **outText);
QuibError CastrelFile_GetIntegerValue(CastrelFile *store, xmlNodePtr group, const char *name,
                                      int index, int *outValue);
QuibError CastrelFile_GetIndexedStringValueCopy(CastrelFile *store, xmlNodePtr group, int index,
                                                char **outName, char **outText);
QuibError CastrelFile_SetStringValue(CastrelFile *store, xmlNodePtr group, const char *name,
                                     int index, const char *text);
QuibError CastrelFile_SetIntegerValue(CastrelFile *store, xmlNodePtr group, const char *name,
                                      int index, int value);
QuibError CastrelFileSetValueTextNode(CastrelFile *store, xmlNodePtr group, const char *name,
                                      int index, const char *type, const char *text);
QuibError CastrelFile_DeleteNthValue(CastrelFile *store, xmlNodePtr group, const char *name,
                                     int index);
QuibError CastrelFile_DeleteAllValues(CastrelFile *store, xmlNodePtr group, const char *name);
