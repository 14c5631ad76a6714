// Dictionary files: ordered name = "value" configuration files held in memory.
//
// Loading keeps every line of the file; writing reproduces unchanged lines byte for byte,
// re-marshals modified entries in place and appends new entries. Values stay text until a
// typed access narrows them. Load and write failures append messages to the pending message
// list and return FALSE; they never stop the program.
//
// Every operation takes the dictionary's lock, so one dictionary may be used from several
// threads. Pointers into a dictionary (Dictionary_Get, Dictionary_GetAsString) stay valid
// only while no other thread changes the entry; other threads use the Dict_ getters, which
// return copies.
#pragma once

#include "unicodeTypes.h"
#include "vm_basic_types.h"

struct Dictionary;
struct FileIODescriptor;

// Entry types; the flags combine with a type in the typed calls.
typedef int32 DictionaryType;
#define DICT_ANY 0
#define DICT_STRING 1
#define DICT_BOOL 2
#define DICT_LONG 3
#define DICT_DOUBLE 4
#define DICT_TRISTATE 5
#define DICT_INT64 6
#define DICT_VERSIONSPEC 0x1000
#define DICT_DONTENCRYPT 0x2000

// Life cycle.
Dictionary *Dictionary_Create(void);
void Dictionary_Free(Dictionary *dict);
void Dictionary_Clear(Dictionary *dict);
// Dictionary_Clear that keeps the key safe and the key.
void Dictionary_ClearPreserveKeys(Dictionary *dict);
int Dictionary_NumberOfEntries(Dictionary *dict);
// Holds the dictionary's lock until the matching Dictionary_Release, so that a run of calls
// from one thread takes it once; other threads wait until the release. Holds nest, and the
// messages the calls post wait until the thread holds no dictionary.
void Dictionary_Hold(Dictionary *dict);
void Dictionary_Release(Dictionary *dict);
// A hold for a scope, taken by Hold and given back by Release.
template <void (*Hold)(Dictionary *), void (*Release)(Dictionary *)>
class DictionaryScopedHold {
public:
    explicit DictionaryScopedHold(Dictionary *dict) : dict_(dict) { Hold(dict); }
    ~DictionaryScopedHold() { Release(dict_); }
    DictionaryScopedHold(const DictionaryScopedHold &) = delete;
    DictionaryScopedHold &operator=(const DictionaryScopedHold &) = delete;

private:
    Dictionary *dict_;
};
// A hold for a scope.
using DictionaryLock = DictionaryScopedHold<Dictionary_Hold, Dictionary_Release>;

// Loading. TRUE when the whole input was read without error; on FALSE the reasons are on the
// pending message list. Lines that cannot be used (bad syntax, bytes invalid in the file's
// encoding, names defined twice) are reported with their line number and kept as text, and
// the rest of the input is still read, so that writing back never loses a line. The path "-"
// is the standard input. defaultLevel (0-15) is the level of every entry created.
Bool Dictionary_Load(Dictionary *dict, const char *pathName, int defaultLevel);
Bool Dictionary_LoadWithDefaultEncoding(Dictionary *dict, const char *pathName, int defaultLevel,
                                        StringEncoding defaultEncoding);
Bool Dictionary_Append(Dictionary *dict, const char *pathName, int defaultLevel);
Bool Dictionary_LoadFile(Dictionary *dict, FileIODescriptor *file, int defaultLevel);
Bool Dictionary_LoadFileWithDefaultEncoding(Dictionary *dict, FileIODescriptor *file,
                                            int defaultLevel, StringEncoding defaultEncoding);
Bool Dictionary_AppendFile(Dictionary *dict, FileIODescriptor *file, int defaultLevel);
// The text must be writable: a CR before an LF is replaced for the duration of the call.
Bool Dictionary_LoadFromBuffer(Dictionary *dict, char *buffer, int defaultLevel, Bool append);
Bool Dictionary_LoadFromBufferWithDefaultEncoding(Dictionary *dict, char *buffer, int defaultLevel,
                                                  Bool append, StringEncoding defaultEncoding);

// Writing. The buffer is a malloc block ending in one NUL byte that size counts.
Bool Dictionary_WriteToBuffer(Dictionary *dict, Bool enableEncrypt, char **buffer, size_t *size);
// Replaces the file as a whole: a crash or failure leaves either the old or the new file.
Bool Dictionary_Write(Dictionary *dict, const char *pathName);
Bool Dictionary_WriteSync(Dictionary *dict, const char *pathName);
// Rewrites an open file from its start; the descriptor stays open.
Bool Dictionary_WriteFile(Dictionary *dict, FileIODescriptor *file);
Bool Dictionary_NeedSave(Dictionary *dict);
void Dictionary_MarkModified(Dictionary *dict, const char *name);

// Encoding, file decoration and other services.
StringEncoding Dictionary_GetEncoding(Dictionary *dict);
void Dictionary_SetEncoding(Dictionary *dict, StringEncoding encoding);
Bool Dictionary_ChangeEncoding(Dictionary *dict, StringEncoding encoding);
Bool Dictionary_SetExecPath(Dictionary *dict, const char *execPath);
Bool Dictionary_MakeExecutable(const char *pathName);
void Dictionary_SetFileHeader(const char **comments, Dictionary *dict);
void Dictionary_Update(Dictionary *oldDict, Dictionary *newDict);

typedef void (*DictionaryIterateFunc)(const char *name, const char *value, int index,
                                      void *clientData);
int Dictionary_Iterate(Dictionary *dict, DictionaryIterateFunc func, void *clientData,
                       Bool doDefault);
// name, NUL, flag byte (1: no value), value and NUL per entry; no block when empty.
void Dictionary_Marshall(Dictionary *dict, char **buffer, size_t *size);
void Dictionary_MarshallModified(Dictionary *dict, char **buffer, size_t *size);
char *Dictionary_DeriveFileName(Dictionary *dict, const char *baseFileName, const char *deviceName,
                                const char *attributeName);
void Dictionary_LogNotDefault(Dictionary *dict);

// Typed access. A value pointer points to a value of the type: a Bool, an int32 (also for
// tristates: 0 false, 1 true, -1 default), an int64, a double, or a char * for texts.

// Passed as the default of a narrowing: there is no default.
extern const char dictionaryNoDefault[];

// The address of the entry's value, narrowed to the type; an absent name is recorded with a
// copy of the default (level 1). Badly formed values are posted and replaced by the default.
void *Dictionary_Get(Dictionary *dict, const void *defaultValue, int type, const char *name);
void Dictionary_Set(Dictionary *dict, const void *value, int type, const char *name);
// A get of the name with the default, then a set of the value with the same type unless the
// get read it already (texts: NULL reads as empty). TRUE when it set.
Bool Dictionary_PutIfDiffers(Dictionary *dict, const void *defaultValue, const void *value,
                             int type, const char *name);
// Dictionary_PutIfDiffers with the name formatted as by the Dict_ calls.
Bool Dict_PutIfDiffers(Dictionary *dict, const void *defaultValue, const void *value, int type,
                       const char *nameFmt, ...);
// The value as text (the stored text, or a form kept in the entry); NULL when absent.
const char *Dictionary_GetAsString(Dictionary *dict, const char *name);
Bool Dictionary_IsDefined(Dictionary *dict, const char *name);
// TRUE when the name is absent or only a recorded default.
Bool Dictionary_NotSet(Dictionary *dict, const char *name);
// Dictionary_NotSet that also sees an entry kept outside the encrypted part of an encrypted file.
Bool Dictionary_NotSetPlain(Dictionary *dict, const char *name);
void Dictionary_Unset(Dictionary *dict, const char *name);
void Dictionary_UnsetWithPrefix(Dictionary *dict, const char *prefix);
void Dictionary_SetAll(Dictionary *dict, const char *prefix, int type, const void *value);
// "name=value": sets the value as text (parsed into the type of a typed entry).
void Dictionary_SetFromString(Dictionary *dict, const char *string);
// "name=value": adds an untyped level-2 value; an existing name is posted as an error.
void Dictionary_RestoreFromString(Dictionary *dict, const char *string);
Bool Dictionary_StringToBool(const char *string, Bool *error);

// The formatted family: the name is a printf format. Getters return copies.
char *Dict_GetString(Dictionary *dict, const char *defaultValue, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
char *Dict_GetStringPlain(Dictionary *dict, const char *defaultValue, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
Bool Dict_GetBool(Dictionary *dict, Bool defaultValue, const char *nameFmt, ...) PRINTF_DECL(3, 4);
Bool Dict_GetBoolPlain(Dictionary *dict, Bool defaultValue, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
int32 Dict_GetLong(Dictionary *dict, int32 defaultValue, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
int32 Dict_GetLongPlain(Dictionary *dict, int32 defaultValue, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
int64 Dict_GetInt64(Dictionary *dict, int64 defaultValue, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
int64 Dict_GetInt64Plain(Dictionary *dict, int64 defaultValue, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
double Dict_GetDouble(Dictionary *dict, double defaultValue, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
// The value when it is one of the allowed texts (a NULL-terminated array), else a copy of the
// default, posting the bad value.
char *Dict_GetStringEnum(Dictionary *dict, const char *defaultValue, const char **choices,
                         const char *nameFmt, ...) PRINTF_DECL(4, 5);
// The getters of a name formed already, a literal name and never a format: each reads as its
// Dict_ getter given "%s" and the name. The type is the base type, with DICT_DONTENCRYPT for
// an entry kept outside the encrypted part.
char *Dictionary_GetString(Dictionary *dict, const char *defaultValue, int type, const char *name);
// Dictionary_GetString with the text in buf (of size bytes) when it fits, else in a new copy;
// the caller frees a result other than buf.
char *Dictionary_GetStringIn(Dictionary *dict, const char *defaultValue, int type, const char *name,
                             char *buf, size_t size);
char *Dictionary_GetStringEnum(Dictionary *dict, const char *defaultValue, const char **choices,
                               const char *name);
Bool Dictionary_GetBool(Dictionary *dict, Bool defaultValue, int type, const char *name);
int32 Dictionary_GetLong(Dictionary *dict, int32 defaultValue, int type, const char *name);
int64 Dictionary_GetInt64(Dictionary *dict, int64 defaultValue, int type, const char *name);

void Dict_SetAny(Dictionary *dict, const char *value, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void Dict_SetString(Dictionary *dict, const char *value, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
void Dict_SetStringPlain(Dictionary *dict, const char *value, const char *nameFmt, ...)
    PRINTF_DECL(3, 4);
void Dict_SetBool(Dictionary *dict, Bool value, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void Dict_SetBoolPlain(Dictionary *dict, Bool value, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void Dict_SetLong(Dictionary *dict, int32 value, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void Dict_SetLongPlain(Dictionary *dict, int32 value, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void Dict_SetInt64(Dictionary *dict, int64 value, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void Dict_SetInt64Plain(Dictionary *dict, int64 value, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void Dict_SetDouble(Dictionary *dict, double value, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void Dict_Unset(Dictionary *dict, const char *nameFmt, ...) PRINTF_DECL(2, 3);
