// The disk database of a descriptor: text keys with text values, newest key first.
#pragma once

#include "vm_basic_types.h"

struct DiskLibDBEntry {
    char *key;
    char *value;
    DiskLibDBEntry *next;
};

struct DiskLibDB {
    DiskLibDBEntry *head;
};

DiskLibDB *DiskLibDB_Create(void);
void DiskLibDB_Destroy(DiskLibDB *db);
// A new copy of the value, or NULL when the key is absent.
char *DiskLibDB_Get(const DiskLibDB *db, const char *key);
// True when the value begins with a decimal integer.
Bool DiskLibDB_GetInt(const DiskLibDB *db, const char *key, int *value);
// Keys compare byte for byte; a changed value is logged, a new key goes to the head.
void DiskLibDB_Set(DiskLibDB *db, const char *key, const char *format, ...) PRINTF_DECL(3, 4);
void DiskLibDB_Remove(DiskLibDB *db, const char *key);
// Turns the list around: a reader that added keys in the order of its text gets that order back.
void DiskLibDB_Reverse(DiskLibDB *db);
// A new NULL-terminated array of new copies of the keys, in list order.
char **DiskLibDB_GetKeys(const DiskLibDB *db);
void DiskLibDB_Dump(const DiskLibDB *db);
