#include "err.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "coreTypesBundle.h"
#include "hashTable.h"
#include "str.h"
#include "utilMem.h"

struct ErrInfo {
    Err_Number number;
    char *string;  // owned by the cache, never freed
};

static const uint32 kErrTableBuckets = 2048;
static const size_t kErrTextBuffer = 2048;

// number -> ErrInfo, and text address -> ErrInfo. Entries are only ever added.
static HashTable *errNumTable;
static HashTable *errPtrTable;

// strerror_r comes as the XSI form (int result) or the GNU form (the text); both end here.
[[maybe_unused]] static const char *StrerrorText(int result, const char *buf)
{
    return result == 0 ? buf : NULL;
}

[[maybe_unused]] static const char *StrerrorText(const char *result, const char *)
{
    return result;
}

// The English text of errorNumber, copied into buf (of kErrTextBuffer bytes); NULL when the
// C library has none.
static const char *ErrSystemText(Err_Number errorNumber, char *buf)
{
    const char *text = StrerrorText(strerror_r(errorNumber, buf, kErrTextBuffer), buf);
    if (text != NULL && text != buf) {
        Str_Strcpy(buf, text, kErrTextBuffer);
    }
    return text == NULL ? NULL : buf;
}

// Drops a UTF-8 sequence that the end of the text cuts short.
static void ErrTrimPartialUtf8(char *text)
{
    size_t length = strlen(text);
    if (length == 0) {
        return;
    }
    size_t lead = length - 1;
    while (lead > 0 && ((unsigned char)text[lead] & 0xC0) == 0x80) {
        lead--;
    }
    unsigned char c = (unsigned char)text[lead];
    size_t have = length - lead;
    size_t want = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (c >= 0x80 && want != have) {
        text[lead] = '\0';
    }
}

static ErrInfo *ErrMakeInfo(Err_Number errorNumber)
{
    char buf[kErrTextBuffer];
    ErrInfo *info = (ErrInfo *)Util_SafeMalloc(sizeof *info);
    info->number = errorNumber;
    if (ErrSystemText(errorNumber, buf) != NULL) {
        info->string = Util_SafeStrdup(buf);
    } else {
        info->string = Str_SafeAsprintf(NULL, "Unknown error %d", errorNumber);
    }
    ErrTrimPartialUtf8(info->string);
    return info;
}

const char *Err_Errno2String(Err_Number errorNumber)
{
    int savedErrno = errno;
    HashTable *numTable =
        HashTable_AllocOnce(&errNumTable, kErrTableBuckets, HASH_KEY_INT | HASH_FLAG_ATOMIC, NULL);
    HashTable *ptrTable =
        HashTable_AllocOnce(&errPtrTable, kErrTableBuckets, HASH_KEY_INT | HASH_FLAG_ATOMIC, NULL);
    const void *key = (const void *)(intptr_t)errorNumber;
    void *found;
    ErrInfo *info;
    if (HashTable_Lookup(numTable, key, &found)) {
        info = (ErrInfo *)found;
    } else {
        ErrInfo *mine = ErrMakeInfo(errorNumber);
        info = (ErrInfo *)HashTable_LookupOrInsert(numTable, key, mine);
        if (info != mine) {  // another thread was first
            free(mine->string);
            free(mine);
        }
    }
    HashTable_LookupOrInsert(ptrTable, info->string, info);
    errno = savedErrno;
    return info->string;
}

const char *Err_ErrString(void)
{
    return Err_Errno2String(errno);
}

Err_Number Err_String2Errno(const char *string)
{
    HashTable *ptrTable = std::atomic_ref<HashTable *>(errPtrTable).load(std::memory_order_acquire);
    void *found;
    if (ptrTable == NULL || !HashTable_Lookup(ptrTable, string, &found)) {
        return ERR_INVALID;
    }
    return ((ErrInfo *)found)->number;
}

char *Err_Errno2LocalString(Err_Number errorNumber)
{
    char buf[kErrTextBuffer];
    if (ErrSystemText(errorNumber, buf) == NULL) {
        return NULL;
    }
    return CoreTypes_CopyLocalizedString("ErrnoErrors", buf);
}
