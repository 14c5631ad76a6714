// Crypto dictionaries: an insertion-ordered list of escaped name=value records.
#include "cryptoDict.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "crypto.h"
#include "hexDigit.h"
#include "log.h"
#include "str.h"

// Keeps name=value strings in a singly linked list and converts them to and from one line of text
// or one record per line. Setters copy their input and end in a shared routine that replaces the
// value of a known name where it stands or appends a new record, so names stay unique and order is
// that of first insertion. Export escapes the characters that structure the text, which lets
// import split on the raw separators first and unescape afterwards. Lookups and iterators hand out
// pointers into the list, valid only until that record is set again or the dictionary is freed.
struct Pair {
    Pair *next;
    char *name;
    char *value;
};

struct CryptoDict {
    // Raised when storing runs out of memory and never lowered again, so a caller can make a
    // series of Set calls and check once at the end.
    Bool error;
    Pair *pairs;
};

struct CryptoDictIterator {
    Pair *next;
};

// Recognised by its address, not its content, so a stored empty value still counts as found.
// Callers must compare the pointer.
const char CryptoDict_NotFound[] = "";

static const char kHexDigits[] = "0123456789abcdef";

static Bool NeedsEscape(uint8 c)
{
    // Covers every character that IsSeparator accepts, plus '=' and '%'. An escaped string
    // therefore can't be mistaken for a record boundary; a separator added there must be added
    // here too.
    return c < 0x20 || c == '%' || c == ':' || c == '=' || c >= 0x7f;
}

static Bool IsSeparator(char c)
{
    return c == '\n' || c == '\r' || c == ':';
}

static size_t EncodedLength(const char *s)
{
    size_t len = 0;
    for (; *s != '\0'; s++) {
        // Must agree with Encode, since Export sizes its buffer from this: "a=b" counts 1 + 3 + 1
        // = 5 and is written as "a%3db".
        len += NeedsEscape((uint8)*s) ? 3 : 1;
    }
    return len;
}

static char *Encode(const char *s, char *out)
{
    for (; *s != '\0'; s++) {
        uint8 c = (uint8)*s;
        if (NeedsEscape(c)) {
            *out++ = '%';
            *out++ = kHexDigits[c >> 4];
            *out++ = kHexDigits[c & 0xf];
        } else {
            *out++ = (char)c;
        }
    }
    return out;
}

// Unescapes size bytes into a new string, or NULL when memory runs out.
static char *Decode(const char *s, size_t size)
{
    // Unescaping never lengthens the text, so size bytes plus the terminator are enough.
    char *out = (char *)malloc(size + 1);
    if (out == NULL) {
        return NULL;
    }
    size_t n = 0;
    for (size_t i = 0; i < size; i++) {
        int hi, lo;
        // A '%' without two hex digits after it inside the given range is kept as it is, so "100%"
        // comes through unchanged. The range check comes first, so the digits are never read from
        // beyond the record.
        if (s[i] == '%' && i + 2 < size && (hi = HexDigitValue(s[i + 1])) >= 0 &&
            (lo = HexDigitValue(s[i + 2])) >= 0) {
            out[n++] = (char)(hi << 4 | lo);
            i += 2;
        } else {
            out[n++] = s[i];
        }
    }
    out[n] = '\0';
    return out;
}

CryptoError CryptoDict_Create(CryptoDict **dict)
{
    *dict = (CryptoDict *)calloc(1, sizeof **dict);
    return *dict != NULL ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_NOMEM;
}

CryptoError CryptoDict_CreateAndImport(const char *buffer, size_t size, CryptoDict **dict)
{
    CryptoError err = CryptoDict_Create(dict);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoDict_Import(*dict, buffer, size);
        if (err != CRYPTO_ERROR_SUCCESS) {
            CryptoDict_Free(*dict);
            *dict = NULL;
        }
    }
    return err;
}

void CryptoDict_Free(CryptoDict *dict)
{
    if (dict == NULL) {
        return;
    }
    for (Pair *p = dict->pairs; p != NULL;) {
        // The link is read before its pair is freed.
        Pair *next = p->next;
        Crypto_FreeString(p->name);
        Crypto_FreeString(p->value);
        free(p);
        p = next;
    }
    free(dict);
}

const char *CryptoDict_Get(CryptoDict *dict, const char *name)
{
    for (Pair *p = dict->pairs; p != NULL; p = p->next) {
        if (strcmp(p->name, name) == 0) {
            return p->value;
        }
    }
    return CryptoDict_NotFound;
}

// Takes ownership of name and value on success.
static CryptoError SetNoCopy(CryptoDict *dict, char *name, char *value)
{
    // link points at the pointer to the current pair, so after the loop it is the place to append,
    // whether the list was empty or not.
    Pair **link = &dict->pairs;
    for (; *link != NULL; link = &(*link)->next) {
        Pair *p = *link;
        if (strcmp(p->name, name) == 0) {
            Crypto_FreeString(p->name);
            Crypto_FreeString(p->value);
            // Only the strings are swapped, so the record keeps its place in the list.
            p->name = name;
            p->value = value;
            return CRYPTO_ERROR_SUCCESS;
        }
    }
    Pair *p = (Pair *)malloc(sizeof *p);
    if (p == NULL) {
        dict->error = TRUE;
        return CRYPTO_ERROR_NOMEM;
    }
    p->next = NULL;
    p->name = name;
    p->value = value;
    *link = p;
    return CRYPTO_ERROR_SUCCESS;
}

// Stores the two strings, or frees them when they cannot be stored.
static CryptoError SetOrFree(CryptoDict *dict, char *name, char *value)
{
    CryptoError err = CRYPTO_ERROR_NOMEM;
    // Either string may be NULL when its allocation failed, so callers can pass strdup and Decode
    // results straight in without checking them.
    if (name == NULL || value == NULL) {
        dict->error = TRUE;
    } else {
        err = SetNoCopy(dict, name, value);
    }
    if (err != CRYPTO_ERROR_SUCCESS) {
        Crypto_FreeString(name);
        Crypto_FreeString(value);
    }
    return err;
}

CryptoError CryptoDict_Set(CryptoDict *dict, const char *name, const char *value)
{
    // Both copies are made before the old strings are freed, so value may be a pointer obtained
    // from this dictionary, even for the same name.
    return SetOrFree(dict, strdup(name), strdup(value));
}

CryptoError CryptoDict_SetUint32(CryptoDict *dict, const char *name, uint32 value)
{
    char text[32];
    Str_Snprintf(text, sizeof text, "%lu", (unsigned long)value);
    return CryptoDict_Set(dict, name, text);
}

CryptoError CryptoDict_SetBase64(CryptoDict *dict, const char *name, const uint8 *data, size_t size)
{
    size_t textSize = Base64_EncodedLength(data, size);
    char *text = textSize > 0 ? (char *)malloc(textSize) : NULL;
    if (text == NULL) {
        dict->error = TRUE;
        return CRYPTO_ERROR_NOMEM;
    }
    CryptoError err;
    if (!Base64_Encode(data, size, text, textSize, NULL)) {
        Log("base-64 encoding failed\n");
        err = CRYPTO_ERROR_OPERATION_FAILED;
    } else {
        err = CryptoDict_Set(dict, name, text);
    }
    // CryptoDict_Set stored its own copy, so the temporary text is released on success and failure
    // alike.
    Crypto_Free(text, textSize);
    return err;
}

CryptoError CryptoDict_GetUint32(CryptoDict *dict, const char *name, uint32 *value)
{
    *value = 0;
    const char *text = CryptoDict_Get(dict, name);
    if (text == CryptoDict_NotFound) {
        return CRYPTO_ERROR_NAME_NOT_FOUND;
    }
    // strtoul wraps negative numbers and takes more than 32 bits: both are refused.
    if (strchr(text, '-') != NULL) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    char *end;
    errno = 0;
    // Base 0 accepts decimal, hexadecimal and octal: "31", "0x1f" and "037" all give 31.
    unsigned long n = strtoul(text, &end, 0);
    // Refuses trailing characters, as in "12x". The ERANGE test catches overflow where unsigned
    // long has 32 bits, the comparison where it has 64.
    if (*end != '\0' || errno == ERANGE || n > 0xffffffffUL) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    *value = (uint32)n;
    return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoDict_GetBase64(CryptoDict *dict, const char *name, uint8 **data, size_t *size)
{
    *data = NULL;
    *size = 0;
    const char *text = CryptoDict_Get(dict, name);
    if (text == CryptoDict_NotFound) {
        return CRYPTO_ERROR_NAME_NOT_FOUND;
    }
    size_t bufferSize = Base64_DecodedLength(text, strlen(text));
    // malloc(0) may return NULL, which would be taken for a lack of memory, so at least one byte
    // is requested.
    uint8 *buffer = (uint8 *)malloc(bufferSize > 0 ? bufferSize : 1);
    if (buffer == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    size_t decoded = 0;
    if (!Base64_Decode(text, buffer, bufferSize, &decoded)) {
        Log("base-64 decoding failed\n");
        Crypto_Free(buffer, bufferSize);
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    *data = buffer;
    *size = decoded;
    return CRYPTO_ERROR_SUCCESS;
}

Bool CryptoDict_HadSetError(CryptoDict *dict)
{
    return dict->error;
}

CryptoError CryptoDict_Export(CryptoDict *dict, Bool multiline, char **buffer, size_t *size)
{
    *buffer = NULL;
    *size = 0;
    size_t length = 0;
    for (Pair *p = dict->pairs; p != NULL; p = p->next) {
        // The 2 stands for '=' and the mark after the record. The single-line form has no mark
        // after its last record, hence the decrement below: a=1 and b=2 take 8 characters
        // multiline and 7 as "a=1:b=2".
        length += EncodedLength(p->name) + EncodedLength(p->value) + 2;
    }
    if (!multiline && dict->pairs != NULL) {
        length--;
    }
    char *text = (char *)malloc(length + 1);
    if (text == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    char *out = text;
    for (Pair *p = dict->pairs; p != NULL; p = p->next) {
        out = Encode(p->name, out);
        *out++ = '=';
        out = Encode(p->value, out);
        if (multiline) {
            *out++ = '\n';
        } else if (p->next != NULL) {
            *out++ = ':';
        }
    }
    *out = '\0';
    *buffer = text;
    *size = length;
    return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoDict_Import(CryptoDict *dict, const char *buffer, size_t size)
{
    size_t i = 0;
    while (i < size) {
        // Runs of separators are skipped, so blank lines, "\r\n" endings and a trailing ':'
        // produce no records.
        if (IsSeparator(buffer[i])) {
            i++;
            continue;
        }
        size_t start = i;
        while (i < size && !IsSeparator(buffer[i])) {
            i++;
        }
        const char *record = buffer + start;
        size_t recordLen = i - start;
        // The first '=' divides the record, so an unescaped one further on belongs to the value:
        // "x=a=b" gives x the value "a=b". Without any '=', the whole record is a name with an
        // empty value.
        const char *eq = (const char *)memchr(record, '=', recordLen);
        size_t nameLen = eq != NULL ? (size_t)(eq - record) : recordLen;
        char *name = Decode(record, nameLen);
        char *value = eq != NULL ? Decode(eq + 1, recordLen - nameLen - 1) : Decode("", 0);
        // A name that is already present takes the new value, so the last duplicate wins. After a
        // failure the records stored so far remain in the dictionary.
        CryptoError err = SetOrFree(dict, name, value);
        if (err != CRYPTO_ERROR_SUCCESS) {
            return err;
        }
    }
    return CRYPTO_ERROR_SUCCESS;
}

CryptoDictIterator *CryptoDictIterator_Create(CryptoDict *dict)
{
    CryptoDictIterator *iter = (CryptoDictIterator *)malloc(sizeof *iter);
    if (iter != NULL) {
        // The iterator points straight into the list and owns nothing, so it must not be used
        // after the dictionary is freed.
        iter->next = dict->pairs;
    }
    return iter;
}

Bool CryptoDictIterator_HasNext(CryptoDictIterator *iter)
{
    return iter->next != NULL;
}

Bool CryptoDictIterator_Next(CryptoDictIterator *iter, const char **name, const char **value)
{
    if (iter->next == NULL) {
        *name = NULL;
        *value = NULL;
        return FALSE;
    }
    *name = iter->next->name;
    *value = iter->next->value;
    iter->next = iter->next->next;
    return TRUE;
}

void CryptoDictIterator_Destroy(CryptoDictIterator *iter)
{
    free(iter);
}
