#include "dudoPath.h"

#include <stdio.h>
#include <charconv>
#include <string.h>

#include <string>

#include "str.h"

namespace {

const size_t kMax = DUDO_PATH_MAX_LEN;

// Copies a result that fits the limit into out; false otherwise.
bool Emit(char *out, const char *text, size_t len)
{
    if (len > kMax) {
        return false;
    }
    memmove(out, text, len);
    out[len] = '\0';
    return true;
}

bool StartsWithDotDot(const char *rel)
{
    return rel[0] == '.' && rel[1] == '.' && (rel[2] == '/' || rel[2] == '\0');
}

bool StartsComponent(const char *path, size_t i)
{
    return i == 0 || path[i - 1] == '/';
}

// The last component, ignoring one trailing "/".
const char *LastComponent(const char *path, size_t *len)
{
    size_t end = strlen(path);
    if (end > 0 && path[end - 1] == '/') {
        end--;
    }
    size_t start = DudoPathComponentStart(path, end);
    *len = end - start;
    return path + start;
}

DudoRet CheckedResult(const char *result, char *buf)
{
    if (result == NULL || (result != buf && !Emit(buf, result, strlen(result)))) {
        return DUDO_E_INVALID_PATH;
    }
    return DUDO_S_OK;
}

}  // namespace

const char *DudoPathJoin(const char *base, const char *relPath, char *out)
{
    return DudoPathJoinWithLength(base, relPath, out, NULL);
}

const char *DudoPathJoinWithLength(const char *base, const char *relPath, char *out, size_t *length)
{
    if (out == NULL) {
        return NULL;
    }
    const char *rel = relPath == NULL ? "" : relPath;
    size_t relLen = strlen(rel);
    if (rel[0] == '/') {
        if (rel[relLen - 1] == '/') {
            if (relLen > kMax) {
                return NULL;
            }
            if (length != NULL) {
                *length = relLen;
            }
            return rel;
        }
        if (relLen > kMax - 1) {
            return NULL;
        }
        memmove(out, rel, relLen);
        out[relLen] = '/';
        out[relLen + 1] = '\0';
        if (length != NULL) {
            *length = relLen + 1;
        }
        return out;
    }

    char climbed[DUDO_PATH_BUF_SIZE];
    const char *b = base == NULL ? "" : base;
    bool climbs = false;
    while (StartsWithDotDot(rel)) {
        // Neither the root nor an empty base has a parent to climb to.
        if (b[0] == '\0' || DudoPathParent(b, climbed) == NULL) {
            return NULL;
        }
        b = climbed;
        rel += rel[2] == '/' ? 3 : 2;
        climbs = true;
    }

    char joined[DUDO_PATH_BUF_SIZE];
    size_t baseLen = strlen(b);
    if (climbs) {
        relLen = strlen(rel);
    }
    if (baseLen + relLen > kMax) {
        return NULL;
    }
    size_t len = baseLen;
    memcpy(joined, b, baseLen);
    if (len > 0 && joined[len - 1] != '/') {
        if (len > kMax - 1) {
            return NULL;
        }
        joined[len++] = '/';
    }
    if (len + relLen > kMax) {
        return NULL;
    }
    memcpy(joined + len, rel, relLen);
    len += relLen;
    if (len > 0 && joined[len - 1] != '/') {
        if (len > kMax - 1) {
            return NULL;
        }
        joined[len++] = '/';
    }
    if (!Emit(out, joined, len)) {
        return NULL;
    }
    if (length != NULL) {
        *length = len;
    }
    return out;
}

Bool DudoPathSplit(const char *path, char *parent, char *leaf)
{
    size_t pathLen = path == NULL ? 0 : strlen(path);
    if (path == NULL || (pathLen == 1 && path[0] == '/') || pathLen > kMax) {
        return FALSE;
    }
    auto overlaps = [&](const char *out) { return out >= path && out <= path + pathLen; };
    char copy[DUDO_PATH_BUF_SIZE];
    if (overlaps(parent) || overlaps(leaf)) {
        memcpy(copy, path, pathLen + 1);
        path = copy;
    }
    size_t leafLen;
    const char *last = LastComponent(path, &leafLen);
    if (leaf != NULL) {
        Emit(leaf, last, leafLen);
    }
    if (parent != NULL) {
        Emit(parent, path, last - path);
    }
    return TRUE;
}

char *DudoPathParent(const char *path, char *buf)
{
    return buf != NULL && DudoPathSplit(path, buf, NULL) ? buf : NULL;
}

const char *DudoPathMakeRelative(const char *path, const char *base, char *out, Bool nonEmpty)
{
    if (path == NULL) {
        return NULL;
    }
    if (path[0] != '/' || base == NULL) {
        return path;
    }
    if (out == NULL) {
        return NULL;
    }
    // Consume the components of base ("/name/", sharing their slashes) that path repeats.
    size_t pb = 0;
    size_t pp = 0;
    if (base[0] == '/') {
        for (const char *close; (close = strchr(base + pb + 1, '/')) != NULL;) {
            size_t len = close - (base + pb) + 1;
            if (strncmp(path + pp, base + pb, len) != 0 || (nonEmpty && path[pp + len] == '\0')) {
                break;
            }
            pb += len - 1;
            pp += len - 1;
        }
        pb++;
    }
    size_t ups = 0;
    for (const char *p = base + pb; *p != '\0'; p++) {
        ups += *p == '/';
    }
    const char *rest = path + pp + 1;
    size_t restLen = strlen(rest);
    if (ups > kMax / 3 || 3 * ups + restLen > kMax) {
        return NULL;
    }
    char rel[DUDO_PATH_BUF_SIZE];
    for (size_t i = 0; i < ups; i++) {
        memcpy(rel + 3 * i, "../", 3);
    }
    memcpy(rel + 3 * ups, rest, restLen);
    return Emit(out, rel, 3 * ups + restLen) ? out : NULL;
}

const char *DudoPathRelative(const char *path, const char *base, char *out)
{
    return DudoPathMakeRelative(path, base, out, FALSE);
}

const char *DudoPathRelativeNonEmpty(const char *path, const char *base, char *out)
{
    return DudoPathMakeRelative(path, base, out, TRUE);
}

Bool DudoPathIsArrayElement(const char *path)
{
    return path != NULL && DudoPathIsArrayElementOfLength(path, strlen(path));
}

Bool DudoPathIsNewElement(const char *path)
{
    size_t len;
    return path != NULL && strncmp(LastComponent(path, &len), "##", 2) == 0 && len >= 2;
}

const char *DudoPathFindNewElement(const char *path)
{
    if (path == NULL) {
        return NULL;
    }
    for (size_t i = 0; path[i] != '\0'; i++) {
        if (path[i] == '#' && path[i + 1] == '#' && StartsComponent(path, i)) {
            return path + i + 2;
        }
    }
    return NULL;
}

Bool DudoPathIsFixed(const char *path)
{
    if (path == NULL) {
        return TRUE;
    }
    for (size_t i = 0; path[i] != '\0'; i++) {
        if (path[i] == '#' && StartsComponent(path, i)) {
            return FALSE;
        }
    }
    return TRUE;
}

Bool DudoPathIsConcrete(const char *path)
{
    if (path == NULL) {
        return TRUE;
    }
    for (size_t i = 0; path[i] != '\0'; i++) {
        if (path[i] != '#' || !StartsComponent(path, i)) {
            continue;
        }
        size_t hashes = path[i + 1] == '#' ? 2 : 1;
        char after = path[i + hashes];
        if (after == '/' || after == '\0') {
            return FALSE;
        }
    }
    return TRUE;
}

Bool DudoPathMatchPattern(const char *path, const char *pattern, Bool *exact)
{
    if (path == NULL || pattern == NULL) {
        return FALSE;
    }
    size_t i = 0;
    size_t j = 0;
    while (pattern[j] != '\0') {
        if (path[i] == pattern[j]) {
            i++;
            j++;
            continue;
        }
        // Only a "#" component of the pattern stands for a key of the path.
        if (path[i] == '\0' || pattern[j] != '/' || j == 0 || pattern[j - 1] != '#') {
            return FALSE;
        }
        while (path[i] != '/') {
            if (path[i] == '\0') {
                return FALSE;
            }
            i++;
        }
    }
    if (exact != NULL) {
        *exact = path[i] == '\0';
    }
    return TRUE;
}

size_t DudoPathCountSlashes(const char *path)
{
    return DudoPathCountSlashesOfLength(path, strlen(path));
}

size_t DudoPathCountSlashesOfLength(const char *path, size_t len)
{
    size_t n = 0;
    size_t i = 0;
#ifdef __SSE2__
    if (len >= 16) {
        // Sixteen bytes at a time, each "/" a 1 in its byte's count, the counts of at most 254
        // blocks summed at once, and of the bytes after the last whole block, which are those
        // of the path's last 16 that the lanes of kTail let through: a count stays below 256.
        static const uint8_t kTail[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,
                                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        const __m128i slash = _mm_set1_epi8('/');
        while (i + 16 <= len) {
            size_t blocks = (len - i) / 16 < 254 ? (len - i) / 16 : 254;
            __m128i counts = _mm_setzero_si128();
            for (size_t b = 0; b < blocks; b++, i += 16) {
                counts = _mm_sub_epi8(
                    counts, _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(path + i)), slash));
            }
            if (i < len && i + 16 > len) {
                __m128i last =
                    _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(path + len - 16)), slash);
                __m128i lanes = _mm_loadu_si128((const __m128i *)(kTail + (len - i)));
                counts = _mm_sub_epi8(counts, _mm_and_si128(last, lanes));
                i = len;
            }
            __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
            n += (size_t)_mm_cvtsi128_si32(sums) + (size_t)_mm_extract_epi16(sums, 4);
        }
        return n;
    }
#endif
    // Eight bytes at a time: each byte of a word that is a "/" becomes 0x80, the rest 0, and
    // a multiply sums the marks into the top byte.
    const uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
    for (; i + 8 <= len; i += 8) {
        uint64_t word;
        memcpy(&word, path + i, sizeof word);
        uint64_t x = word ^ (kOnes * '/');
        uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
        n += (size_t)(((zero >> 7) * kOnes) >> 56);
    }
    for (; i < len; i++) {
        n += path[i] == '/';
    }
    return n;
}

Bool DudoPathIsPrefix(const char *prefix, const char *path)
{
    return prefix != NULL && path != NULL && strncmp(prefix, path, strlen(prefix)) == 0;
}

Bool DudoPathHasSuffix(const char *suffix, const char *path)
{
    if (suffix == NULL || path == NULL) {
        return FALSE;
    }
    size_t suffixLen = strlen(suffix);
    size_t pathLen = strlen(path);
    return pathLen >= suffixLen && strcmp(path + pathLen - suffixLen, suffix) == 0;
}

Bool DudoPathEqualIgnoreSlash(const char *a, const char *b)
{
    if (a == NULL || b == NULL) {
        return FALSE;
    }
    size_t aLen = strlen(a);
    size_t bLen = strlen(b);
    aLen -= aLen > 0 && a[aLen - 1] == '/';
    bLen -= bLen > 0 && b[bLen - 1] == '/';
    return aLen == bLen && strncmp(a, b, aLen) == 0;
}

Bool DudoStrEqual(const char *a, const char *b)
{
    return strcmp(a == NULL ? "" : a, b == NULL ? "" : b) == 0;
}

char *DudoPathRangeEnd(const char *path, char *buf)
{
    if (path == NULL || path[0] == '\0' || buf == NULL || !Emit(buf, path, strlen(path))) {
        return NULL;
    }
    buf[strlen(buf) - 1] = '0';
    return buf;
}

char *DudoPathToCopySource(const char *baseRoot, const char *subRoot, const char *path, char *buf)
{
    char sourceBuf[DUDO_PATH_BUF_SIZE];
    char copyRootBuf[DUDO_PATH_BUF_SIZE];
    char relBuf[DUDO_PATH_BUF_SIZE];
    const char *source = DudoPathJoin(path, baseRoot, sourceBuf);
    const char *copyRoot = DudoPathJoin(path, subRoot, copyRootBuf);
    if (source == NULL || copyRoot == NULL || buf == NULL) {
        return NULL;
    }
    const char *rel = DudoPathMakeRelative(path, copyRoot, relBuf, FALSE);
    const char *result = rel == NULL ? NULL : DudoPathJoin(source, rel, buf);
    if (result == NULL || (result != buf && !Emit(buf, result, strlen(result)))) {
        return NULL;
    }
    return buf;
}

OffRBTreeNode *DudoFindCoveringEntry(const OffRBTreePrefix *tree, const char *path)
{
    OffRBTreeNode *entry = OffRBTreePrefix_Find(tree, path);
    if (entry == NULL || strlen(OffRBTreePrefix_Key(tree, entry)) > strlen(path)) {
        return NULL;
    }
    return entry;
}

Bool DudoFormatKey(uint64 key, char *buf, size_t size)
{
    if (buf == NULL || size == 0) {
        return FALSE;
    }
    std::to_chars_result out = std::to_chars(buf, buf + size - 1, key, 16);
    if (out.ec != std::errc()) {
        return FALSE;
    }
    *out.ptr = '\0';
    return TRUE;
}

uint64 DudoParseKey(const char *text)
{
    unsigned long long key = 0;
    if (text == NULL || sscanf(text, "%llx", &key) != 1) {
        return 0;
    }
    return key;
}

DudoRet Dudo_JoinPath(const char *base, const char *relPath, char *buf)
{
    if (buf == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return CheckedResult(DudoPathJoin(base, relPath, buf), buf);
}

DudoRet Dudo_GetParentPath(const char *path, char *buf)
{
    if (buf == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return DudoPathSplit(path, buf, NULL) ? DUDO_S_OK : DUDO_E_INVALID_PATH;
}

DudoRet Dudo_GetLeafName(const char *path, char *buf)
{
    if (buf == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return DudoPathSplit(path, NULL, buf) ? DUDO_S_OK : DUDO_E_INVALID_PATH;
}

DudoRet Dudo_MakeRelativePath(const char *path, const char *base, char *buf)
{
    if (buf == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return CheckedResult(DudoPathMakeRelative(path, base, buf, FALSE), buf);
}

namespace {

// The head of a path this thread worked out, up to the "/" that ends a component holding a
// "#", with the head's schema form: a path with that head and no "#" after it has the head's
// schema form followed by the rest as it is.
struct SchemaHead {
    size_t len;  // 0: none
    size_t schemaLen;
    char text[DUDO_PATH_BUF_SIZE];
    char schema[DUDO_PATH_BUF_SIZE];

    bool heads(const char *path, size_t pathLen) const
    {
        return len != 0 && len <= pathLen && memcmp(path, text, len) == 0 &&
               memchr(path + len, '#', pathLen - len) == NULL;
    }
    size_t schemaOf(const char *path, size_t pathLen, char *buf) const
    {
        size_t rest = pathLen - len;
        memcpy(buf, schema, schemaLen);
        memcpy(buf + schemaLen, path + len, rest);
        buf[schemaLen + rest] = '\0';
        return schemaLen + rest;
    }
    void take(const char *path, size_t headLen, const char *pathSchema, size_t headSchemaLen)
    {
        len = headLen;
        schemaLen = headSchemaLen;
        memcpy(text, path, headLen);
        memcpy(schema, pathSchema, headSchemaLen);
    }
};

// Of the last path worked out whose head was not known: up to its last such component.
thread_local SchemaHead lastHead;

}  // namespace

size_t DudoPathSchemaOf(const char *path, char *buf)
{
    return path == NULL ? SIZE_MAX : DudoPathSchemaOfLength(path, strlen(path), buf);
}

size_t DudoPathSchemaOfLength(const char *path, size_t pathLen, char *buf)
{
    if (pathLen > kMax) {
        return SIZE_MAX;
    }
    const bool apart = buf != path;
    if (apart && lastHead.heads(path, pathLen)) {
        return lastHead.schemaOf(path, pathLen, buf);
    }
    size_t headLen = 0;
    size_t headSchemaLen = 0;
    // Eight bytes at a time while they hold no "#". Written as it is read: the schema path
    // never runs ahead of the path, so buf may be path.
    const uint64 kOnes = 0x0101010101010101ull;
    size_t len = 0;
    for (size_t i = 0; i < pathLen;) {
        uint64 word;
        if (i + sizeof word <= pathLen) {
            memcpy(&word, path + i, sizeof word);
            uint64 x = word ^ (kOnes * '#');
            uint64 hashes = (x - kOnes) & ~x & (kOnes << 7);
            if (hashes == 0) {
                memcpy(buf + len, &word, sizeof word);
                len += sizeof word;
                i += sizeof word;
                continue;
            }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // The lowest marked byte is the first "#"; the bytes before it go at once, into a
            // buffer of its own as the whole word (the schema path never outgrows the path).
            size_t before = (size_t)__builtin_ctzll(hashes) / 8;
            if (apart) {
                memcpy(buf + len, &word, sizeof word);
            } else {
                memcpy(buf + len, &word, before);
            }
            len += before;
            i += before;
#endif
        }
        char c = path[i++];
        buf[len++] = c;
        if (c == '#') {
            if (path[i] == '#') {
                buf[len++] = path[i++];
            }
            const char *slash = (const char *)memchr(path + i, '/', pathLen - i);
            i = slash == NULL ? pathLen : (size_t)(slash - path);
            if (slash != NULL) {
                headLen = i + 1;  // with the "/", which goes next
                headSchemaLen = len + 1;
            }
        }
    }
    buf[len] = '\0';
    if (apart && headLen != 0) {
        lastHead.take(path, headLen, buf, headSchemaLen);
    }
    return len;
}

DudoRet Dudo_GetSchemaPath(const char *path, char *buf)
{
    if (buf == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (path == NULL || strlen(path) > kMax) {
        return DUDO_E_INVALID_PATH;
    }
    DudoPathSchemaOf(path, buf);
    return DUDO_S_OK;
}

DudoRet Dudo_ResolvePathPattern(const char *path, const char *pattern, char *buf)
{
    if (path == NULL || pattern == NULL || buf == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (strlen(path) > kMax) {
        return DUDO_E_INVALID_PATH;
    }
    char resolved[DUDO_PATH_BUF_SIZE];
    size_t len = 0;
    size_t i = 0;
    size_t j = 0;
    while (path[i] != '\0' && pattern[j] != '\0') {
        if (path[i] == '#') {
            // An element of the path faces "#" or "##" in the pattern.
            if (pattern[j] != '#') {
                return DUDO_E_INVALID_ARG;
            }
            while (path[i] != '\0' && path[i] != '/') {
                resolved[len++] = path[i++];
            }
            j += pattern[j + 1] == '#' ? 2 : 1;
            continue;
        }
        if (path[i] != pattern[j]) {
            return DUDO_E_INVALID_ARG;
        }
        resolved[len++] = path[i++];
        j++;
    }
    Emit(buf, resolved, len);
    return DUDO_S_OK;
}

Bool Dudo_IsArrayElementPath(const char *path)
{
    return DudoPathIsArrayElement(path);
}

Bool Dudo_IsNewElementPath(const char *path)
{
    return DudoPathIsNewElement(path);
}

Bool DudoPathIsSecret(const char *path)
{
    static const char *const secretNames[] = {
        "password", "passwd",    "oldPassword",     "newPassword",       "oldPwd",
        "newPwd",   "recKeyPwd", "currentPassword", "firstTimePassword", "pocketKORUPassword",
    };
    static const char *const secretPairs[][2] = {{"keyLocatorCacheRequest", "data"},
                                                 {"vnc", "key"}};
    std::string previous;
    for (const char *s = path == NULL ? "" : path; *s != '\0';) {
        size_t len = strcspn(s, "/");
        std::string component(s, len);
        for (const char *name : secretNames) {
            if (component == name) {
                return TRUE;
            }
        }
        for (const auto &pair : secretPairs) {
            if (previous == pair[0] && component == pair[1]) {
                return TRUE;
            }
        }
        if (len > 0) {
            previous = component;
        }
        s += len + (s[len] == '/');
    }
    return FALSE;
}

const char *DudoPathLoggedValue(const char *path, const char *value)
{
    return value != NULL && DudoPathIsSecret(path) ? DUDO_VALUE_REDACTED : value;
}

Bool DudoPathSecretFlag(const char *path, char *flag, size_t size)
{
    std::string text = path == NULL ? "" : path;
    bool slash = !text.empty() && text.back() == '/';
    if (slash) {
        text.pop_back();
    }
    for (const char *parent : {"in/data", "input/data"}) {
        std::string tail = std::string("/") + parent;
        bool whole = text == parent;
        if (whole || (text.size() > tail.size() &&
                      text.compare(text.size() - tail.size(), tail.size(), tail) == 0)) {
            std::string result = text.substr(0, text.size() - 4) + "password" + (slash ? "/" : "");
            if (result.size() >= size) {
                return FALSE;
            }
            memcpy(flag, result.c_str(), result.size() + 1);
            return TRUE;
        }
    }
    return FALSE;
}
