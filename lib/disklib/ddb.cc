#include "ddb.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "str.h"
#include "utilMem.h"

DiskLibDB *DiskLibDB_Create(void)
{
    return (DiskLibDB *)Util_SafeCalloc(1, sizeof(DiskLibDB));
}

void DiskLibDB_Destroy(DiskLibDB *db)
{
    if (db == NULL) {
        return;
    }
    DiskLibDBEntry *entry = db->head;
    while (entry != NULL) {
        DiskLibDBEntry *next = entry->next;
        free(entry->key);
        free(entry->value);
        free(entry);
        entry = next;
    }
    free(db);
}

static DiskLibDBEntry *Find(const DiskLibDB *db, const char *key)
{
    for (DiskLibDBEntry *entry = db->head; entry != NULL; entry = entry->next) {
        if (strcmp(entry->key, key) == 0) {
            return entry;
        }
    }
    return NULL;
}

char *DiskLibDB_Get(const DiskLibDB *db, const char *key)
{
    DiskLibDBEntry *entry = Find(db, key);
    return entry == NULL ? NULL : Util_SafeStrdup(entry->value);
}

Bool DiskLibDB_GetInt(const DiskLibDB *db, const char *key, int *value)
{
    DiskLibDBEntry *entry = Find(db, key);
    return entry != NULL && sscanf(entry->value, "%d", value) == 1;
}

void DiskLibDB_Set(DiskLibDB *db, const char *key, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *value = Str_Vasprintf(NULL, format, args);
    va_end(args);

    DiskLibDBEntry *entry = Find(db, key);
    if (entry == NULL) {
        entry = (DiskLibDBEntry *)Util_SafeMalloc(sizeof *entry);
        entry->key = Util_SafeStrdup(key);
        entry->value = value;
        entry->next = db->head;
        db->head = entry;
        return;
    }
    if (strcmp(entry->value, value) != 0) {
        Log("DISKLIB-DDB   : \"%s\" = \"%s\" (was \"%s\")\n", key, value, entry->value);
    }
    free(entry->value);
    entry->value = value;
}

void DiskLibDB_Remove(DiskLibDB *db, const char *key)
{
    for (DiskLibDBEntry **at = &db->head; *at != NULL; at = &(*at)->next) {
        if (strcmp((*at)->key, key) == 0) {
            DiskLibDBEntry *entry = *at;
            *at = entry->next;
            free(entry->key);
            free(entry->value);
            free(entry);
            return;
        }
    }
}

void DiskLibDB_Reverse(DiskLibDB *db)
{
    DiskLibDBEntry *reversed = NULL;
    while (db->head != NULL) {
        DiskLibDBEntry *entry = db->head;
        db->head = entry->next;
        entry->next = reversed;
        reversed = entry;
    }
    db->head = reversed;
}

char **DiskLibDB_GetKeys(const DiskLibDB *db)
{
    size_t count = 0;
    for (DiskLibDBEntry *entry = db->head; entry != NULL; entry = entry->next) {
        count++;
    }
    char **keys = (char **)Util_SafeCalloc(count + 1, sizeof(char *));
    size_t i = 0;
    for (DiskLibDBEntry *entry = db->head; entry != NULL; entry = entry->next) {
        keys[i++] = Util_SafeStrdup(entry->key);
    }
    return keys;
}

void DiskLibDB_Dump(const DiskLibDB *db)
{
    for (DiskLibDBEntry *entry = db->head; entry != NULL; entry = entry->next) {
        Log("DISKLIB-DDB   : %20s = '%s'\n", entry->key, entry->value);
    }
}
