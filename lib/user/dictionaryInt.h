// Layout of a dictionary, shared by the dictionary sources only.
#pragma once

#include <stdlib.h>
#include <string.h>

#include "dictionary.h"
#include "dynbuf.h"
#include "syncRecMutex.h"
#include "utilMem.h"

struct DictionaryIndex;
struct KeySafe;
struct CryptoKey;
struct DictionaryCrypt;
struct WriteLine;

union Value {
    char *stringValue;  // DICT_ANY and DICT_STRING; may be NULL
    Bool boolValue;
    int32 longValue;  // DICT_LONG and DICT_TRISTATE
    int64 i64Value;
    double doubleValue;
};

#define DICT_ROOM_SIZE 56

struct Entry {
    char *name;   // as first seen; names compare without regard to case
    uint32 hash;  // of the name folded to lower case
    DictionaryType type;
    Value value;
    Bool modified;
    Bool written;      // scratch mark of one write pass
    int defaultLevel;  // 0: real; 1: recorded default; loaders may give others
    Bool versionSpec;
    Bool dontEncrypt;
    uint32 nameLen;    // of name, or 0 where it was not measured
    char *convBuffer;  // text form of a typed value handed out last, in room when it fits
    Value scratch;     // what a read of another type than the stored one gets
    WriteLine *line;
    Entry *next;
    // Holds a copied name that fits, and after it (or from its start for a longer name) a copied
    // text value or a typed value's text form that fits: such texts are not separate
    // allocations.
    char room[DICT_ROOM_SIZE];
};

struct WriteLine {
    char *string;   // the line without its line end, in the index's text blocks
    size_t length;  // of string, which may hold zero bytes when it is kept junk
    Entry *entry;   // the entry it defines, or NULL
    WriteLine *next;
};

struct Dictionary {
    Entry *firstEntry;
    Entry *lastEntry;
    WriteLine *firstWriteLine;
    WriteLine *lastWriteLine;
    char *currentFile;
    int currentLine;
    Bool needSaveForSure;
    char oldExecFlags[100];
    DictionaryIndex *index;  // the entries by name, and the store of entries and lines
    KeySafe *keySafe;
    CryptoKey *key;
    const DictionaryCrypt *crypt;  // NULL until keys were installed
    int numEntries;
    StringEncoding encoding;
    SyncRecMutex lock;
};

#define DICT_TYPE_MASK 0xFFF
#define DICT_LEVEL_MASK 0xF

#define DICTIONARY_ASSERT_LOCKED(dict) ASSERT(SyncRecMutex_IsHeldByCaller(&(dict)->lock))

// What a find by name leaves for an add of the same name: the name's hash and length and,
// when it was not found, the free slot of the index where its probe ended, which the add
// takes while the index is unchanged since (vacant and changes are the index's to read).
struct DictionaryProbe {
    uint32 hash;
    uint32 vacant;
    uint32 changes;
    size_t nameLen;
};

// Shared between the dictionary sources; the caller holds the lock.
Entry *DictionaryFindEntry(Dictionary *dict, const char *name);
Entry *DictionaryAddEntry(Dictionary *dict, const char *name, DictionaryType type,
                          const Value *value, int defaultLevel);
// The pair above with the name hashed and its slot found once: the find gives the probe that
// an add of the same name takes.
Entry *DictionaryFindHashedEntry(Dictionary *dict, const char *name, DictionaryProbe *probe);
// The same for a name whose length is known.
Entry *DictionaryFindHashedEntry(Dictionary *dict, const char *name, size_t nameLen,
                                 DictionaryProbe *probe);
Entry *DictionaryAddHashedEntry(Dictionary *dict, const char *name, const DictionaryProbe &probe,
                                DictionaryType type, const Value *value, int defaultLevel);
// DictionaryAddHashedEntry that copies a text value instead of taking it over, into the
// entry's room when it fits; textLen is the text's length when the caller knows it.
Entry *DictionaryAddHashedCopy(Dictionary *dict, const char *name, const DictionaryProbe &probe,
                               DictionaryType type, const Value *value, int defaultLevel,
                               size_t textLen = SIZE_MAX);
// DictionaryAddHashedCopy of the default that a read of a missing name records: a level 1
// entry, not modified, kept out of the encrypted part when dontEncrypt.
Entry *DictionaryAddDefault(Dictionary *dict, const char *name, const DictionaryProbe &probe,
                            DictionaryType type, Value value, Bool dontEncrypt);
struct DictionaryFound {
    Entry *entry;
    bool found;  // false: the entry is the default recorded
};
// The entry of the name, of nameLen bytes, or the default that DictionaryAddDefault records
// when there is none. Its arguments and result travel in registers.
DictionaryFound DictionaryFindOrAddDefault(Dictionary *dict, const char *name, size_t nameLen,
                                           DictionaryType type, Value value, Bool dontEncrypt);
// The offset in the entry's room after its name (0 for a name kept apart), where texts go.
inline size_t DictionaryRoomAfterName(const Entry *entry)
{
    return entry->name == entry->room ? entry->nameLen + 1 : 0;
}
// A copy of the len bytes at text, terminated, in the entry's room from offset at when it fits,
// else a separate copy.
inline char *DictionaryCopyText(Entry *entry, size_t at, const char *text, size_t len)
{
    static_assert(DICT_ROOM_SIZE <= 64);
    if (len < sizeof entry->room - at) {
        char *copy = entry->room + at;
        Util_MoveShort(copy, text, len);
        copy[len] = '\0';
        return copy;
    }
    return Util_SafeStrndup(text, len);
}
// Frees a text value of the entry, unless it is kept in the entry's room.
inline void DictionaryFreeText(Entry *entry, char *text)
{
    if (text != NULL && (uintptr_t)text - (uintptr_t)entry->room >= sizeof entry->room) {
        free(text);
    }
}
// Replaces the entry's text value by a copy of text (may be NULL).
void DictionaryReplaceText(Entry *entry, const char *text);
// DictionaryAddEntry that takes over name, a malloc'd text, instead of copying it.
Entry *DictionaryAdoptEntry(Dictionary *dict, char *name, DictionaryType type, const Value *value,
                            int defaultLevel);
// Links a line last; string lies in the index's text blocks, which keep it.
void DictionaryAppendLine(Dictionary *dict, char *string, size_t length, Entry *entry);
// Narrows an untyped entry to the type, with a default (NULL or dictionaryNoDefault: none).
void DictionaryNarrowEntry(Dictionary *dict, Entry *entry, DictionaryType type,
                           const void *defaultValue);
// Stores the value (pointed to as by Dictionary_Set) into the entry when it differs, texts
// copied; forceModified marks the entry modified even when the value is the same.
void DictionaryModifyEntry(Dictionary *dict, Entry *entry, const void *value, DictionaryType type,
                           int level, Bool forceModified);
// The value's text form for logs and marshalling (kept in convBuffer for typed values).
const char *DictionaryEntryAsString(Entry *entry);
// The digits of a DICT_LONG or DICT_INT64 entry's value (as "%d" and "%lld" write them) in
// buf, not terminated: their count.
size_t DictionaryIntegerText(const Entry *entry, char (&buf)[24]);
// TRUE when the entry is hidden from a read without DICT_DONTENCRYPT.
Bool DictionaryEntryHidden(const Dictionary *dict, const Entry *entry, int type);
// TRUE for names whose values are keys or otherwise never shown in logs and messages.
Bool DictionaryIsSecretName(const Dictionary *dict, const char *name);
// Removes every entry whose name matches the key, with its lines.
void DictionaryRemoveEntries(Dictionary *dict, bool (*matches)(const char *name, const char *key),
                             const char *key);
Bool DictionaryChangeEncodingLocked(Dictionary *dict, StringEncoding encoding);
// STRING_ENCODING_DEFAULT resolved to the host's current encoding.
StringEncoding DictionaryResolveEncoding(StringEncoding encoding);
// Encodings in which a zero byte is never part of a character.
Bool DictionaryIsByteEncoding(StringEncoding encoding);
// Posts the errors that typed accesses of this thread held back; called when the thread
// releases its last dictionary lock.
void DictionaryFlushPosts(void);

// The dictionary locks this thread holds, and whether typed accesses held back posts since.
extern constinit thread_local int dictionaryLockDepth;
extern constinit thread_local bool dictionaryPostsDeferred;

// Dictionary_Hold and Dictionary_Release, inlined in the typed accesses, which take the lock
// once each.
inline void DictionaryHoldLock(Dictionary *dict)
{
    VERIFY(SyncRecMutex_Lock(&dict->lock));
    dictionaryLockDepth++;
}

inline void DictionaryReleaseLock(Dictionary *dict)
{
    SyncRecMutex_Unlock(&dict->lock);
    if (--dictionaryLockDepth == 0 && dictionaryPostsDeferred) {
        DictionaryFlushPosts();
    }
}

// DictionaryLock of the inlined pair.
using DictionaryHeld = DictionaryScopedHold<DictionaryHoldLock, DictionaryReleaseLock>;

// Encryption, installed with the keys by the module that sets them: releaseKeys destroys
// the key safe and frees the key; encryptBody replaces the body text by the two envelope
// lines.
struct DictionaryCrypt {
    void (*releaseKeys)(Dictionary *dict);
    Bool (*encryptBody)(Dictionary *dict, DynBuf *plain, DynBuf *out);
};
