// Pure string operations on DUDO paths. Paths are "/"-separated, at most DUDO_PATH_MAX_LEN
// characters; the directory form ends with "/". A component "#key" is an array element, "#"
// the template of all elements, "##" a request for a new element. Buffers are
// DUDO_PATH_BUF_SIZE bytes; nothing is ever truncated: a result that does not fit fails.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <string.h>

#include "dudolib.h"
#include "offRBTree.h"

// Joins relPath onto base in directory form. Only leading ".." segments climb; climbing above
// the root fails. Returns out, or relPath itself when it is absolute and ends with "/", or
// NULL. base and relPath may both be out.
const char *DudoPathJoin(const char *base, const char *relPath, char *out);
// The same, the result's length in *length when it is given.
const char *DudoPathJoinWithLength(const char *base, const char *relPath, char *out, size_t *length);
// base (baseLen bytes) + path as DudoPathJoin gives it, for a base that ends with "/" and a
// relative path that climbs nowhere: the joined length; 0 for other paths and for results
// near the length limit, which take the full join.
static inline size_t DudoPathJoinDownward(const char *base, size_t baseLen, const char *path,
                                          char *out)
{
    if (path == NULL || path[0] == '\0' || path[0] == '/' || (path[0] == '.' && path[1] == '.')) {
        return 0;
    }
    size_t pathLen = strlen(path);
    if (baseLen == 0 || base[baseLen - 1] != '/' || baseLen + pathLen + 1 > DUDO_PATH_MAX_LEN) {
        return 0;
    }
    memcpy(out, base, baseLen);
    memcpy(out + baseLen, path, pathLen);
    size_t len = baseLen + pathLen;
    if (out[len - 1] != '/') {
        out[len++] = '/';
    }
    out[len] = '\0';
    return len;
}
// parent and leaf of a path: /a/b/ gives /a/ and b, /a gives / and a, a gives "" and a.
// FALSE for NULL, for "/" and for a path that is too long.
Bool DudoPathSplit(const char *path, char *parent, char *leaf);
char *DudoPathParent(const char *path, char *buf);
// The path relative to base (read as a directory), climbing with "../" where needed. With
// nonEmpty the result names at least the path's own leaf. Returns out, path itself when it is
// relative or base is NULL, NULL when path is NULL or the result does not fit.
const char *DudoPathMakeRelative(const char *path, const char *base, char *out, Bool nonEmpty);
const char *DudoPathRelative(const char *path, const char *base, char *out);
const char *DudoPathRelativeNonEmpty(const char *path, const char *base, char *out);

// Where the component that ends at end begins: just after the last "/" before end, else 0.
// Sixteen bytes at a time back from end while 16 are left.
static inline size_t DudoPathComponentStart(const char *path, size_t end)
{
    size_t i = end;
#ifdef __SSE2__
    const __m128i slash = _mm_set1_epi8('/');
    for (; i >= 16; i -= 16) {
        uint32_t slashes = (uint32_t)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(path + i - 16)), slash));
        if (slashes != 0) {
            return i - 16 + (size_t)(32 - __builtin_clz(slashes));
        }
    }
#endif
    while (i > 0 && path[i - 1] != '/') {
        i--;
    }
    return i;
}

Bool DudoPathIsArrayElement(const char *path);
// The same for a path of len bytes; inline, as each set of a known length asks it.
static inline Bool DudoPathIsArrayElementOfLength(const char *path, size_t len)
{
    size_t end = len > 0 && path[len - 1] == '/' ? len - 1 : len;
    size_t start = DudoPathComponentStart(path, end);
    return start < end && path[start] == '#';
}
Bool DudoPathIsNewElement(const char *path);
// Just after the first "##" that begins a component, or NULL.
const char *DudoPathFindNewElement(const char *path);
// No component begins with "#".
Bool DudoPathIsFixed(const char *path);
// No component is exactly "#" or "##".
Bool DudoPathIsConcrete(const char *path);
// TRUE when the path begins with what the pattern describes ("#" standing for any key);
// exact tells whether the path ends with the pattern.
Bool DudoPathMatchPattern(const char *path, const char *pattern, Bool *exact);

Bool DudoPathIsPrefix(const char *prefix, const char *path);
// The number of "/" in path.
size_t DudoPathCountSlashes(const char *path);
// The same for a path of len bytes.
size_t DudoPathCountSlashesOfLength(const char *path, size_t len);
// DudoPathIsPrefix of a prefix len long (without a NUL in it), for walks that test key after
// key: the keys of a subtree share long heads, which the library's compare takes by the word.
static inline bool DudoPathStartsWith(const char *path, const char *prefix, size_t len)
{
    return strncmp(path, prefix, len) == 0;
}
Bool DudoPathHasSuffix(const char *suffix, const char *path);
Bool DudoPathEqualIgnoreSlash(const char *a, const char *b);
Bool DudoStrEqual(const char *a, const char *b);

// The first key after every key that begins with the directory-form path: its final
// character replaced by "0".
char *DudoPathRangeEnd(const char *path, char *buf);
// The path of a copied subtree mapped back into the subtree it was copied from.
char *DudoPathToCopySource(const char *baseRoot, const char *subRoot, const char *path, char *buf);
// The entry whose key is the path or one of its ancestor directories.
OffRBTreeNode *DudoFindCoveringEntry(const OffRBTreePrefix *tree, const char *path);

// Dudo_GetSchemaPath in one pass: the length of the schema path written to buf (which may
// be path), or SIZE_MAX for NULL or a path that is too long, with buf then left changed.
size_t DudoPathSchemaOf(const char *path, char *buf);
// DudoPathSchemaOf of a path whose length the caller knows.
size_t DudoPathSchemaOfLength(const char *path, size_t pathLen, char *buf);

// A hash of a path len bytes long, eight bytes at a time, for tables of paths.
static inline uint32 DudoPathHash(const char *path, size_t len)
{
    uint64 hash = 0x9e3779b97f4a7c15ull ^ len;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64 word;
        memcpy(&word, path + i, 8);
        hash = (hash ^ word) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 29;
    }
    uint64 tail = 0;
    if (i < len && len >= 8) {
        // The last eight bytes in one load, those hashed already shifted out.
        memcpy(&tail, path + len - 8, 8);
        tail >>= 8 * (8 - (len - i));
    } else {
        for (unsigned shift = 0; i < len; i++, shift += 8) {
            tail |= (uint64)(uint8)path[i] << shift;
        }
    }
    hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53ull;
    return (uint32)(hash ^ (hash >> 32));
}

// Array keys: lower-case hexadecimal without leading zeros.
Bool DudoFormatKey(uint64 key, char *buf, size_t size);
uint64 DudoParseKey(const char *text);

#define DUDO_VALUE_REDACTED "<redacted>"
// TRUE when the path names a node that holds a secret (a password, a key), or lies below one.
Bool DudoPathIsSecret(const char *path);
// The value as a log line may show it: DUDO_VALUE_REDACTED for a secret node's value.
const char *DudoPathLoggedValue(const char *path, const char *value);
// The flag beside path that, set to "1", makes path's value a secret: the data of an answer or
// of a message's input given as a password ("in/data" or "input/data" beside "password").
// Writes the flag's path (with the form of path's ending) to flag and returns TRUE; FALSE for
// any other path.
Bool DudoPathSecretFlag(const char *path, char *flag, size_t size);
