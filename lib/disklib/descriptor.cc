// Descriptor text: line sources, the parser and the composer.
#include "descriptor.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "createParam.h"
#include "diskLibInt.h"
#include "dynbuf.h"
#include "encryption.h"
#include "keySafe.h"
#include "log.h"
#include "random.h"
#include "panic.h"
#include "sectorCipher.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"

#define DESCRIPTOR_MAX_FILE_LINE 8192
#define DESCRIPTOR_READ_CHUNK 16384

enum { LINE_FAILED = 0, LINE_END = 1, LINE_MORE = 2 };

static const char *const extentKeywords[16] = {
    "SPARSE", "FLAT", "ZERO", "ZELDRA", "VPCSPARSE", "NBD", "VPCFLAT", "LEGACYZELDRA",
    "ZELDRASPARSE", "EMPTY", "ZELDRARDM", "ZELDRARAW", "ZELDRAFLATDELTA", "LEGACYZELDRASPARSE",
    "LEGACYZELDRARDM", "PARALLELSSPARSE",
};
static const char *const accessKeywords[5] = {"XXX", "RDONLY", "RW", "NOACCESS", "XXX"};

const char *DescriptorExtentTypeName(int32 type)
{
    return type >= 0 && type < 16 ? extentKeywords[type] : NULL;
}

const char *DescriptorAccessName(int32 access)
{
    return access >= 0 && access < 5 ? accessKeywords[access] : NULL;
}

// Keywords the parser takes: the writer's table without the types that are never read.
static int ExtentTypeFromKeyword(const std::string &word)
{
    for (int type = 0; type < 16; type++) {
        if (type != DESCRIPTOR_EXTENT_NBD && type != DESCRIPTOR_EXTENT_EMPTY &&
            strcasecmp(word.c_str(), extentKeywords[type]) == 0) {
            return type;
        }
    }
    static const char *const pluginKeywords[] = {"RPZ", "TIB", "SPF"};
    for (const char *keyword : pluginKeywords) {
        if (strcasecmp(word.c_str(), keyword) == 0) {
            return DESCRIPTOR_EXTENT_PLUGIN;
        }
    }
    return -1;
}

DiskLibDescriptor *DescriptorAlloc(const char *fileName)
{
    DiskLibDescriptor *desc = (DiskLibDescriptor *)Util_SafeCalloc(1, sizeof *desc);
    desc->fileName = Util_SafeStrdup(fileName);
    desc->logName = DiskLibPathForLog(fileName);
    desc->encoding = STRING_ENCODING_UNKNOWN;
    FileIO_Invalidate(&desc->lock);
    desc->ddb = DiskLibDB_Create();
    return desc;
}

static void FreeExtents(DiskLibDescriptor *desc)
{
    for (int i = 0; i < desc->extentCount; i++) {
        free(desc->extents[i].location);
    }
    free(desc->extents);
    desc->extents = NULL;
    desc->extentCount = 0;
}

void DescriptorFree(DiskLibDescriptor *desc)
{
    if (desc == NULL) {
        return;
    }
    // A descriptor lock holds no open file: its token and name say that it is taken.
    if (desc->lock.lockToken != NULL || desc->lock.fileName != NULL) {
        FileIO_Unlock(&desc->lock);
        FileIO_Cleanup(&desc->lock);
    }
    free(desc->fileName);
    free(desc->memText);
    free(desc->logName);
    free(desc->parentFileNameHint);
    free(desc->genFilePath);
    free(desc->changeTrackPath);
    FreeExtents(desc);
    DiskLibDB_Destroy(desc->ddb);
    KeySafe_Destroy(desc->keySafe);
    KeySafe_Destroy(desc->descKeySafe);
    free(desc);
}

static char *DupOrNull(const char *s)
{
    return s == NULL ? NULL : Util_SafeStrdup(s);
}

DiskLibError DescriptorClone(const DiskLibDescriptor *desc, DiskLibDescriptor **copy)
{
    DiskLibDescriptor *c = DescriptorAlloc(desc->fileName);
    c->embeddedOffset = desc->embeddedOffset;
    c->embeddedSize = desc->embeddedSize;
    c->type = desc->type;
    c->dirty = desc->dirty;
    c->version = desc->version;
    c->encoding = desc->encoding;
    c->encodingInHeader = desc->encodingInHeader;
    c->cid = desc->cid;
    c->parentCid = desc->parentCid;
    c->keyId = desc->keyId;
    c->parentFileNameHint = DupOrNull(desc->parentFileNameHint);
    c->createType = desc->createType;
    c->genFilePath = DupOrNull(desc->genFilePath);
    c->changeTrackPath = DupOrNull(desc->changeTrackPath);
    // Keys go in reverse so the copy lists them in the original's order.
    char **keys = DiskLibDB_GetKeys(desc->ddb);
    int n = 0;
    while (keys[n] != NULL) {
        n++;
    }
    for (int i = n - 1; i >= 0; i--) {
        char *value = DiskLibDB_Get(desc->ddb, keys[i]);
        DiskLibDB_Set(c->ddb, keys[i], "%s", value);
        free(value);
    }
    for (int i = 0; i < n; i++) {
        free(keys[i]);
    }
    free(keys);
    c->extentCount = desc->extentCount;
    c->extents = (DescriptorExtent *)Util_SafeCalloc(desc->extentCount + 1, sizeof(DescriptorExtent));
    for (int i = 0; i < desc->extentCount; i++) {
        c->extents[i] = desc->extents[i];
        c->extents[i].location = DupOrNull(desc->extents[i].location);
    }
    *copy = c;
    return DISKLIB_SUCCESS;
}

/*
 * Line sources.
 */

int DescriptorBufferNextLine(void *data, char **line)
{
    DescriptorBufferCursor *cursor = (DescriptorBufferCursor *)data;
    if (cursor->pos >= cursor->end) {
        return LINE_END;
    }
    const char *p = cursor->pos;
    while (p < cursor->end && *p != '\r' && *p != '\n' && *p != '\0') {
        p++;
    }
    if (p == cursor->pos && p < cursor->end && *p == '\0') {
        cursor->pos = cursor->end;
        return LINE_END;
    }
    *line = Util_SafeStrndup(cursor->pos, p - cursor->pos);
    if (p < cursor->end && *p == '\0') {
        cursor->pos = cursor->end;
    } else if (p < cursor->end && *p == '\r') {
        p++;
        cursor->pos = p < cursor->end && *p == '\n' ? p + 1 : p;
    } else {
        cursor->pos = p < cursor->end ? p + 1 : p;
    }
    return LINE_MORE;
}

struct DescriptorLineReader {
    DiskLibDescriptor *desc;
    uint64 remaining;
    Bool unlimited;
    uint64 offset;
    size_t readPos;
    size_t unread;
    int state;
    Bool skipLF;  // a CR ended the last line; a LF that follows belongs to it
    uint8 *buffer;
};

DescriptorLineReader *DescriptorLineReaderCreate(DiskLibDescriptor *desc, uint64 offset,
                                                 uint64 size)
{
    DescriptorLineReader *r = (DescriptorLineReader *)Util_SafeCalloc(1, sizeof *r);
    r->desc = desc;
    r->unlimited = offset == 0;
    r->remaining = size;
    r->offset = offset;
    r->state = LINE_MORE;
    if (posix_memalign((void **)&r->buffer, 4096, DESCRIPTOR_READ_CHUNK) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    return r;
}

void DescriptorLineReaderFree(DescriptorLineReader *reader)
{
    if (reader != NULL) {
        free(reader->buffer);
        free(reader);
    }
}

struct ReadDone {
    uint64 bytes;
    AIOMgrResult result;
};

static void ReaderReadDone(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    ReadDone *done = (ReadDone *)data;
    done->bytes = bytes;
    done->result = result;
}

static void ReaderRefill(DescriptorLineReader *r)
{
    uint64 want = DESCRIPTOR_READ_CHUNK;
    if (!r->unlimited && r->remaining < want) {
        want = r->remaining;
    }
    if (want == 0) {
        r->state = LINE_END;
        return;
    }
    struct iovec entry = {r->buffer, (size_t)want};
    ReadDone done = {0, AIOMGR_RESULT_ASYNC};
    AIOMgr_Queue(r->desc->aio, &entry, 1, FALSE, r->offset, want, NULL, ReaderReadDone, &done);
    AIOMgr_Wait(r->desc->aio, FALSE, NULL);
    if (!AIOMGR_IS_SUCCESS(done.result) && AIOMGR_KIND(done.result) != AIOMGR_KIND_EOF) {
        r->state = LINE_FAILED;
        return;
    }
    if (done.bytes == 0) {
        r->state = LINE_END;
        return;
    }
    r->readPos = 0;
    r->unread = (size_t)done.bytes;
    r->offset += done.bytes;
    if (!r->unlimited) {
        r->remaining -= done.bytes;
    }
}

// The next byte, or -1 when the text has ended (state set).
static int ReaderPeek(DescriptorLineReader *r)
{
    if (r->state != LINE_MORE) {
        return -1;
    }
    if (r->unread == 0) {
        ReaderRefill(r);
        if (r->state != LINE_MORE) {
            return -1;
        }
    }
    return r->buffer[r->readPos];
}

static void ReaderTake(DescriptorLineReader *r)
{
    r->readPos++;
    r->unread--;
}

int DescriptorLineReaderNextLine(void *data, char **line)
{
    DescriptorLineReader *r = (DescriptorLineReader *)data;
    if (r->skipLF) {
        r->skipLF = FALSE;
        if (ReaderPeek(r) == '\n') {
            ReaderTake(r);
        }
    }
    std::string text;
    bool ended = false;
    while (text.size() < DESCRIPTOR_MAX_FILE_LINE) {
        int c = ReaderPeek(r);
        if (c < 0) {
            break;
        }
        if (c == '\0') {
            r->state = LINE_END;
            break;
        }
        ReaderTake(r);
        if (c == '\n') {
            ended = true;
            break;
        }
        if (c == '\r') {
            r->skipLF = TRUE;
            ended = true;
            break;
        }
        text.push_back((char)c);
    }
    if (text.empty() && !ended) {
        return r->state == LINE_FAILED ? LINE_FAILED : LINE_END;
    }
    *line = Util_SafeStrdup(text.c_str());
    return LINE_MORE;
}

/*
 * Encodings.
 */

// A descriptor's strings are the bytes of its lines up to their NUL, whatever the width of
// the encoding's units: an encoding of two- or four-byte units is not asked to find its own end.
Bool DescriptorIsValidInEncoding(const char *string, int32 encoding)
{
    return Unicode_IsBufferValid(string, strlen(string), (StringEncoding)encoding);
}

DiskLibError DescriptorConvertFromEncoding(char **string, int32 encoding)
{
    if (!DescriptorIsValidInEncoding(*string, encoding)) {
        return DiskLib_MakeError(DISKLIB_ENCODING, 0);
    }
    if (encoding != STRING_ENCODING_UTF8) {
        char *utf8 = (char *)Unicode_AllocWithLength(*string, strlen(*string),
                                                     (StringEncoding)encoding);
        free(*string);
        *string = utf8;
    }
    return DISKLIB_SUCCESS;
}

DiskLibError DescriptorConvertToEncoding(char **string, int32 encoding, Bool *switchToUtf8)
{
    Bool validUtf8 = Unicode_IsBufferValid(*string, -1, STRING_ENCODING_UTF8);
    if (encoding == STRING_ENCODING_UTF8) {
        if (!validUtf8) {
            Log("DISKLIB-DSCPTR: '%s' is not in internally used utf-8 encoding.\n", *string);
            return DiskLib_MakeError(DISKLIB_ENCODING, 0);
        }
        return DISKLIB_SUCCESS;
    }
    if (validUtf8 && Unicode_CanGetBytesWithEncoding(*string, (StringEncoding)encoding)) {
        char *bytes = (char *)Unicode_GetAllocBytes(*string, (StringEncoding)encoding);
        free(*string);
        *string = bytes;
        return DISKLIB_SUCCESS;
    }
    if (validUtf8) {
        Log("DISKLIB-DSCPTR: Upgrading encoding to utf-8 for string '%s'.\n", *string);
        *switchToUtf8 = TRUE;
        return DISKLIB_SUCCESS;
    }
    Log("DISKLIB-DSCPTR: '%s' is not in internally using utf-8 encoding after upgrade.\n",
        *string);
    return DiskLib_MakeError(DISKLIB_ENCODING, 0);
}

// The host's encoding, looked up once per process.
static int32 HostEncoding(void)
{
    static const int32 encoding =
        Unicode_EncodingNameToEnum(Unicode_EncodingEnumToName(STRING_ENCODING_DEFAULT));
    return encoding;
}

/*
 * Parsing.
 */

namespace {

struct ParseState {
    DiskLibDescriptor *desc;
    DiskLibError err = DISKLIB_SUCCESS;
    const char *message = NULL;
    bool seenCid = false;
    bool seenParentCid = false;
    bool seenKeyId = false;
    bool seenVersion = false;
    uint64 totalSectors = 0;

    bool Fail(uint32 category, const char *why, uint32 code = 0)
    {
        err = DiskLib_MakeError(category, code);
        message = why;
        return false;
    }
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Splits off the next run of non-blanks; pos moves past the blanks after it.
std::string NextWord(const std::string &line, size_t *pos)
{
    size_t start = *pos;
    while (start < line.size() && IsBlank(line[start])) {
        start++;
    }
    size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) {
        end++;
    }
    *pos = end;
    return line.substr(start, end - start);
}

int AccessFromKeyword(const std::string &word)
{
    for (int access = DESCRIPTOR_ACCESS_RDONLY; access <= DESCRIPTOR_ACCESS_NOACCESS; access++) {
        if (strcasecmp(word.c_str(), accessKeywords[access]) == 0) {
            return access;
        }
    }
    return 0;
}

// -1: no extent line; 0: taken; 1: an extent line that fails.
int ParseExtentLine(ParseState *s, const std::string &line)
{
    size_t pos = 0;
    int access = AccessFromKeyword(NextWord(line, &pos));
    if (access == 0) {
        return -1;
    }
    std::string sizeWord = NextWord(line, &pos);
    char *end = NULL;
    errno = 0;
    long long size = sizeWord.empty() ? 0 : strtoll(sizeWord.c_str(), &end, 10);
    if (sizeWord.empty() || *end != '\0' || errno == ERANGE) {
        return -1;
    }
    int type = ExtentTypeFromKeyword(NextWord(line, &pos));
    if (type < 0) {
        return -1;
    }
    // Negative sizes, and sizes whose sum leaves 64 bits, would wrap the sector arithmetic
    // of every layer above.
    if (size < 0 || s->totalSectors + (uint64)size < s->totalSectors) {
        s->Fail(DISKLIB_INVALIDDISK, "Invalid extent size.");
        return 1;
    }
    s->totalSectors += (uint64)size;
    while (pos < line.size() && IsBlank(line[pos])) {
        pos++;
    }
    DiskLibDescriptor *desc = s->desc;
    desc->extents = (DescriptorExtent *)Util_SafeRealloc(
        desc->extents, (desc->extentCount + 1) * sizeof(DescriptorExtent));
    DescriptorExtent *extent = &desc->extents[desc->extentCount++];
    extent->type = type;
    extent->access = access;
    extent->size = (uint64)size;
    extent->location = pos < line.size() ? Util_SafeStrdup(line.c_str() + pos) : NULL;
    return 0;
}

bool SplitKeyLine(const std::string &line, std::string *key, std::string *value)
{
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    size_t kStart = 0;
    while (kStart < eq && IsBlank(line[kStart])) {
        kStart++;
    }
    size_t kEnd = eq;
    while (kEnd > kStart && IsBlank(line[kEnd - 1])) {
        kEnd--;
    }
    *key = line.substr(kStart, kEnd - kStart);
    size_t vStart = eq + 1;
    while (vStart < line.size() && IsBlank(line[vStart])) {
        vStart++;
    }
    std::string v = line.substr(vStart);
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
        size_t close = v.rfind(v[0]);
        if (close == 0) {
            return false;
        }
        v = v.substr(1, close - 1);
    }
    while (!v.empty() && IsBlank(v.back())) {
        v.pop_back();
    }
    *value = v;
    return true;
}

// Up to 8 hexadecimal digits; false when there is none.
bool ParseHex32(const std::string &text, uint32 *out)
{
    unsigned int value;
    if (sscanf(text.c_str(), "%8x", &value) != 1) {
        return false;
    }
    *out = value;
    return true;
}

bool SetCreateType(ParseState *s, const std::string &value)
{
    if (s->desc->createType != DISKLIB_CREATETYPE_NONE) {
        return s->Fail(DISKLIB_INVALIDDISK, "Multiple create types specified.");
    }
    int type = DiskLib_CreateTypeFromName(value.c_str());
    if (type == DISKLIB_CREATETYPE_UNKNOWN || type == DISKLIB_CREATETYPE_NONE) {
        return s->Fail(DISKLIB_INVALIDDISK, "Invalid create type.");
    }
    s->desc->createType = type;
    return true;
}

bool SetParentHint(ParseState *s, const std::string &value)
{
    if (s->desc->parentFileNameHint != NULL) {
        return s->Fail(DISKLIB_INVALIDDISK, "Multiple parents specified.");
    }
    s->desc->parentFileNameHint = Util_SafeStrdup(value.c_str());
    return true;
}

bool ParseVersion(ParseState *s, const std::string &value)
{
    if (s->desc->version != 0) {
        return s->Fail(DISKLIB_INVALIDDISK, "Multiple descriptor versions specified.");
    }
    int version;
    if (sscanf(value.c_str(), "%d", &version) != 1) {
        return s->Fail(DISKLIB_INVALIDDISK, "Invalid version string.");
    }
    if (version > 3) {
        return s->Fail(DISKLIB_UNSUPPORTEDDISKVERSION, "Descriptor version too new.");
    }
    s->desc->version = version;
    return true;
}

bool ParseEncryptionKeys(ParseState *s, const std::string &value)
{
    if (s->desc->keySafe != NULL) {
        return s->Fail(DISKLIB_INVALIDDISK, "Multiple encryption keys specified.");
    }
    KeySafeError ksErr = KeySafe_Import(value.c_str(), value.size(), &s->desc->keySafe);
    if (ksErr != 0) {
        s->desc->keySafe = NULL;
        return s->Fail(DISKLIB_KEYSAFE, "Error parsing encryption keys.", (uint32)ksErr);
    }
    return true;
}

bool ParseDDBLine(ParseState *s, const std::string &name, const std::string &value)
{
    DiskLibDescriptor *desc = s->desc;
    if (strcasecmp(name.c_str(), "createType") == 0) {
        desc->dirty = TRUE;
        return SetCreateType(s, value);
    }
    if (strcasecmp(name.c_str(), "parentFileName") == 0) {
        desc->dirty = TRUE;
        return SetParentHint(s, value);
    }
    DiskLibDB_Set(desc->ddb, name.c_str(), "%s", value.c_str());
    return true;
}

bool ParseKeyLine(ParseState *s, const std::string &line)
{
    std::string key, value;
    if (!SplitKeyLine(line, &key, &value)) {
        return s->Fail(DISKLIB_INVALIDDISK, "Wrong line format.");
    }
    DiskLibDescriptor *desc = s->desc;
    const char *k = key.c_str();
    if (strcasecmp(k, "version") == 0) {
        return ParseVersion(s, value);
    }
    if (strcasecmp(k, "encoding") == 0) {
        StringEncoding encoding = Unicode_EncodingNameToEnum(value.c_str());
        if (encoding == STRING_ENCODING_UNKNOWN || !Unicode_IsEncodingValid(encoding)) {
            return s->Fail(DISKLIB_ENCODING, "Invalid encoding tag value in descriptor file.");
        }
        desc->encoding = encoding;
        desc->encodingInHeader = TRUE;
        return true;
    }
    if (strcasecmp(k, "CID") == 0) {
        if (s->seenCid) {
            return s->Fail(DISKLIB_INVALIDDISK, "Multiple CIDs specified.");
        }
        s->seenCid = true;
        return ParseHex32(value, &desc->cid) || s->Fail(DISKLIB_INVALIDDISK, "CID invalid");
    }
    if (strcasecmp(k, "parentCID") == 0) {
        if (s->seenParentCid) {
            return s->Fail(DISKLIB_INVALIDDISK, "Multiple parentCIDs specified.");
        }
        s->seenParentCid = true;
        return ParseHex32(value, &desc->parentCid) ||
               s->Fail(DISKLIB_INVALIDDISK, "parent CID invalid");
    }
    if (strcasecmp(k, "isNativeSnapshot") == 0) {
        desc->isNativeSnapshot = strcasecmp(value.c_str(), "yes") == 0;
        return true;
    }
    if (strcasecmp(k, "createType") == 0) {
        return SetCreateType(s, value);
    }
    if (strcasecmp(k, "keyID") == 0) {
        if (s->seenKeyId) {
            return s->Fail(DISKLIB_INVALIDDISK, "Multiple key IDs specified.");
        }
        s->seenKeyId = true;
        ParseHex32(value, &desc->keyId);
        return true;
    }
    if (strcasecmp(k, "encryptionKeys") == 0) {
        return ParseEncryptionKeys(s, value);
    }
    if (strcasecmp(k, "parentFileNameHint") == 0) {
        return SetParentHint(s, value);
    }
    char **path = strcasecmp(k, "genFilePath") == 0       ? &desc->genFilePath
                  : strcasecmp(k, "changeTrackPath") == 0 ? &desc->changeTrackPath
                                                          : NULL;
    if (path != NULL) {
        free(*path);
        *path = Util_SafeStrdup(value.c_str());
        return true;
    }
    if (key.size() > 4 && strncasecmp(k, "ddb.", 4) == 0) {
        return ParseDDBLine(s, key.substr(4), value);
    }
    Log("DISKLIB-DSCPTR: Unrecognized ddb entry. ID='%s' Val='%s'\n", k, value.c_str());
    return true;
}

bool ParseLine(ParseState *s, const char *text)
{
    std::string line(text);
    if (line.empty() || line[0] == '#') {
        return true;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
        return true;
    }
    int extent = ParseExtentLine(s, line);
    if (extent >= 0) {
        return extent == 0;
    }
    return ParseKeyLine(s, line);
}

bool SettleEncoding(ParseState *s)
{
    DiskLibDescriptor *desc = s->desc;
    if (desc->encodingInHeader) {
        return true;
    }
    char *name = DiskLibDB_Get(desc->ddb, "encoding");
    if (name != NULL) {
        StringEncoding encoding = Unicode_EncodingNameToEnum(name);
        free(name);
        if (encoding == STRING_ENCODING_UNKNOWN || !Unicode_IsEncodingValid(encoding)) {
            Log("DISKLIB-DSCPTR: %s : Invalid encoding tag in DDB.\n",
                "DescriptorReadHandleEncoding");
            return s->Fail(DISKLIB_ENCODING, "");
        }
        desc->encoding = encoding;
        return true;
    }
    int32 host = HostEncoding();
    if (host == STRING_ENCODING_UNKNOWN || !Unicode_IsEncodingValid((StringEncoding)host)) {
        Log("DISKLIB-DSCPTR: %s : Current system encoding not supported.\n",
            "DescriptorReadHandleEncoding");
        return s->Fail(DISKLIB_ENCODING, "");
    }
    desc->encoding = host;
    return true;
}

bool ConvertOneFrom(ParseState *s, char **string, const char *what)
{
    if (*string == NULL || DISKLIB_IS_SUCCESS(DescriptorConvertFromEncoding(string, s->desc->encoding))) {
        return true;
    }
    Log("DISKLIB-DSCPTR: Failed to read descriptor: Invalid %s '%s' for encoding %s.\n", what,
        *string, Unicode_EncodingEnumToName((StringEncoding)s->desc->encoding));
    return s->Fail(DISKLIB_ENCODING, "");
}

bool ConvertStringsFrom(ParseState *s)
{
    DiskLibDescriptor *desc = s->desc;
    if (!ConvertOneFrom(s, &desc->parentFileNameHint, "parentFileNameHint") ||
        !ConvertOneFrom(s, &desc->genFilePath, "genfile path") ||
        !ConvertOneFrom(s, &desc->changeTrackPath, "change track path")) {
        return false;
    }
    for (int i = 0; i < desc->extentCount; i++) {
        if (!ConvertOneFrom(s, &desc->extents[i].location, "extentLine")) {
            return false;
        }
    }
    return true;
}

const char *BaseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash == NULL ? path : slash + 1;
}

bool SettleKeys(ParseState *s, uint32 openFlags, KeySafeUserRing *userRing,
                DiskLibKeyList *keyList, SectorCipher **dataKey)
{
    DiskLibDescriptor *desc = s->desc;
    if (desc->keySafe == NULL) {
        return true;
    }
    KeySafeError ksErr = userRing == NULL ? 3 : KeySafe_Unlock(NULL, desc->keySafe, userRing);
    if (ksErr == 0) {
        const uint8 *data;
        size_t size;
        if (KeySafe_GetData(desc->keySafe, &data, &size) == 0 &&
            DiskLibKeyListImport(keyList, data, size) == 0) {
            Log("DISKLIB-DSCPTR:no keys successfully imported\n");
        }
        KeySafe_Lock(desc->keySafe);
    } else if (ksErr != 3) {
        return s->Fail(DISKLIB_KEYSAFE, " Failed to interpret encryption keys.", (uint32)ksErr);
    }
    SectorCipher *key = keyList == NULL ? NULL : DiskLibKeyListFind(keyList, desc->keyId);
    if (key == NULL && !(openFlags & DISKLIB_OPEN_NO_IO)) {
        return s->Fail(DISKLIB_NEEDKEY, " Encryption key not available.");
    }
    if (dataKey != NULL) {
        *dataKey = key;
    } else if (key != NULL) {
        SectorCipher_Release(key);
    }
    return true;
}

bool SettleRecord(ParseState *s, uint32 openFlags, KeySafeUserRing *userRing,
                  DiskLibKeyList *keyList, SectorCipher **dataKey)
{
    DiskLibDescriptor *desc = s->desc;
    if (!SettleEncoding(s) || !ConvertStringsFrom(s)) {
        return false;
    }
    if (!desc->encodingInHeader) {
        DiskLibDB_Set(desc->ddb, "encoding", "%s",
                      Unicode_EncodingEnumToName((StringEncoding)desc->encoding));
    }
    if (desc->extentCount == 0) {
        return s->Fail(DISKLIB_INVALIDDISK, "Descriptor file contains no extents.");
    }
    if (desc->createType == DISKLIB_CREATETYPE_NONE) {
        desc->createType = desc->embeddedOffset != 0 ? DISKLIB_CREATETYPE_MONOLITHIC_SPARSE
                                                     : DISKLIB_CREATETYPE_2GBMAX_SPARSE;
        desc->dirty = TRUE;
    }
    if (desc->createType == DISKLIB_CREATETYPE_MONOLITHIC_SPARSE ||
        desc->createType == DISKLIB_CREATETYPE_STREAM_OPTIMIZED) {
        free(desc->extents[0].location);
        desc->extents[0].location = Str_Asprintf(NULL, "\"%s\"", BaseName(desc->fileName));
    }
    return SettleKeys(s, openFlags, userRing, keyList, dataKey);
}

}  // namespace

DiskLibError DescriptorParseNormal(DescriptorLineSource source, void *sourceData,
                                   DiskLibDescriptor *desc, uint32 openFlags,
                                   KeySafeUserRing *userRing, DiskLibKeyList *keyList,
                                   SectorCipher **dataKey)
{
    ParseState s;
    s.desc = desc;
    if (dataKey != NULL) {
        *dataKey = NULL;
    }
    bool ok = true;
    char *line = NULL;
    while (ok && source(sourceData, &line) == LINE_MORE) {
        ok = ParseLine(&s, line);
        free(line);
        line = NULL;
    }
    if (ok) {
        // The entries were added newest first; a rewrite keeps them in the text's order.
        DiskLibDB_Reverse(desc->ddb);
        ok = SettleRecord(&s, openFlags, userRing, keyList, dataKey);
    }
    if (ok) {
        return DISKLIB_SUCCESS;
    }
    Log("DISKLIB-DSCPTR: Failed to parse %sdescriptor file in normal mode: %s\n",
        desc->embeddedOffset != 0 && desc->embeddedSize != 0 ? "embedded " : "",
        s.message != NULL ? s.message : "Possible invalid line in descriptor");
    return s.err;
}

/*
 * Composing.
 */

namespace {

struct ComposeStrings {
    char *parentHint = NULL;
    char *genFile = NULL;
    char *changeTrack = NULL;
    std::vector<char *> locations;

    ~ComposeStrings() { Clear(); }
    void Clear()
    {
        free(parentHint);
        free(genFile);
        free(changeTrack);
        for (char *l : locations) {
            free(l);
        }
        parentHint = genFile = changeTrack = NULL;
        locations.clear();
    }
    void Copy(const DiskLibDescriptor *desc)
    {
        Clear();
        parentHint = DupOrNull(desc->parentFileNameHint);
        genFile = DupOrNull(desc->genFilePath);
        changeTrack = DupOrNull(desc->changeTrackPath);
        for (int i = 0; i < desc->extentCount; i++) {
            locations.push_back(DupOrNull(desc->extents[i].location));
        }
    }
};

DiskLibError ConvertOneTo(char **string, int32 encoding, Bool *switched, const char *what)
{
    if (*string == NULL) {
        return DISKLIB_SUCCESS;
    }
    DiskLibError err = DescriptorConvertToEncoding(string, encoding, switched);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-DSCPTR: Failed to write descriptor: Invalid %s '%s' for encoding %s.\n",
            what, *string, Unicode_EncodingEnumToName((StringEncoding)encoding));
    }
    return err;
}

// Converts every copy into the encoding. When one cannot be represented there the whole text
// is written in UTF-8 instead, so no string stays in the old encoding under a UTF-8 header.
DiskLibError ConvertStringsTo(DiskLibDescriptor *desc, ComposeStrings *strings)
{
    int32 encoding = desc->encoding;
    strings->Copy(desc);
    Bool switched = FALSE;
    DiskLibError err = ConvertOneTo(&strings->parentHint, encoding, &switched, "parentFileNameHint");
    if (DISKLIB_IS_SUCCESS(err) && !switched) {
        err = ConvertOneTo(&strings->genFile, encoding, &switched, "genfile path");
    }
    if (DISKLIB_IS_SUCCESS(err) && !switched) {
        err = ConvertOneTo(&strings->changeTrack, encoding, &switched, "change track path");
    }
    for (size_t i = 0; DISKLIB_IS_SUCCESS(err) && !switched && i < strings->locations.size(); i++) {
        err = ConvertOneTo(&strings->locations[i], encoding, &switched, "extentLine");
    }
    if (!DISKLIB_IS_SUCCESS(err) || !switched) {
        return err;
    }
    Log("DISKLIB-DSCPTR: Upgraded disk encoding to utf-8.\n");
    desc->encoding = STRING_ENCODING_UTF8;
    return ConvertStringsTo(desc, strings);
}

void Append(std::string *text, const char *format, ...) PRINTF_DECL(2, 3);
void Append(std::string *text, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *s = Str_Vasprintf(NULL, format, args);
    va_end(args);
    text->append(s);
    free(s);
}

// The value written for "geometry.cylinders" of a raw device mapping, or 0 for the stored one.
uint64 RdmCylinders(const DiskLibDescriptor *desc)
{
    if (desc->extents[0].type != DESCRIPTOR_EXTENT_ZELDRARDM) {
        return 0;
    }
    int heads = 0, sectors = 0;
    DiskLibDB_GetInt(desc->ddb, "geometry.heads", &heads);
    DiskLibDB_GetInt(desc->ddb, "geometry.sectors", &sectors);
    if (heads == 0 || sectors == 0) {
        Log("DISKLIB-DSCPTR: DescriptorComposeNormal: could not recompute geometry for RDM: "
            "heads (%d), sectors (%d).\n", heads, sectors);
        return 0;
    }
    uint64 cylinders = desc->extents[0].size / (uint64)(uint32)heads / (uint64)(uint32)sectors;
    return cylinders > 0x7FFFFFF ? 0x7FFFFFFF : cylinders;
}

void ComposeHeader(const DiskLibDescriptor *desc, const ComposeStrings &strings,
                   const char *keySafeText, std::string *text)
{
    text->append("# Disk DescriptorFile\n");
    Append(text, "version=%d\n", desc->version);
    if (desc->encodingInHeader) {
        Append(text, "encoding=\"%s\"\n", Unicode_EncodingEnumToName((StringEncoding)desc->encoding));
    }
    Append(text, "CID=%08x\n", desc->cid);
    Append(text, "parentCID=%08x\n", desc->parentCid);
    Append(text, "isNativeSnapshot=\"%s\"\n", desc->isNativeSnapshot ? "yes" : "no");
    char *createType = DiskLib_CreateTypeName(desc->createType);
    Append(text, "createType=\"%s\"\n", createType != NULL ? createType : "");
    free(createType);
    if (desc->keyId != 0) {
        Append(text, "keyID=%08x\n", desc->keyId);
    }
    if (keySafeText != NULL) {
        Append(text, "encryptionKeys=\"%s\"\n", keySafeText);
    }
    if (strings.parentHint != NULL) {
        Append(text, "parentFileNameHint=\"%s\"\n", strings.parentHint);
    } else {
        text->append("\n");
    }
}

void ComposeBody(const DiskLibDescriptor *desc, const ComposeStrings &strings, std::string *text)
{
    text->append("# Extent description\n");
    for (int i = 0; i < desc->extentCount; i++) {
        const DescriptorExtent *e = &desc->extents[i];
        Append(text, "%s %llu %s %s\n", accessKeywords[e->access], (unsigned long long)e->size,
               extentKeywords[e->type], strings.locations[i] != NULL ? strings.locations[i] : "");
    }
    if (strings.genFile != NULL) {
        Append(text, "\n# Generation File\ngenFilePath=\"%s\"\n", strings.genFile);
    }
    if (strings.changeTrack != NULL) {
        Append(text, "\n# Change Tracking File\nchangeTrackPath=\"%s\"\n", strings.changeTrack);
    }
    text->append("\n# The Disk Data Base \n#DDB\n\n");
    uint64 rdmCylinders = RdmCylinders(desc);
    for (DiskLibDBEntry *entry = desc->ddb->head; entry != NULL; entry = entry->next) {
        if (rdmCylinders != 0 && strcmp(entry->key, "geometry.cylinders") == 0) {
            Append(text, "ddb.%s = \"%llu\"\n", entry->key, (unsigned long long)rdmCylinders);
        } else {
            Append(text, "ddb.%s = \"%s\"\n", entry->key, entry->value);
        }
    }
}

// Records that the writer has no form for: they are refused rather than written wrongly.
bool Composable(const DiskLibDescriptor *desc)
{
    for (int i = 0; i < desc->extentCount; i++) {
        const DescriptorExtent *e = &desc->extents[i];
        if (e->type < 0 || e->type >= 16 || e->access < 1 || e->access > 3) {
            return false;
        }
    }
    return desc->extentCount > 0;
}

}  // namespace

DiskLibError DescriptorComposeNormal(DiskLibDescriptor *desc, DynBuf *out)
{
    if (!Composable(desc)) {
        Log("DISKLIB-DSCPTR: Cannot write descriptor \"%s\": an extent has no descriptor form.\n",
            desc->logName);
        return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
    }
    ComposeStrings strings;
    DiskLibError err = ConvertStringsTo(desc, &strings);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    char *keySafeText = NULL;
    size_t keySafeSize = 0;
    if (desc->keySafe != NULL) {
        KeySafeError ksErr = KeySafe_Export(desc->keySafe, &keySafeText, &keySafeSize);
        if (ksErr != 0) {
            return DiskLib_MakeError(DISKLIB_KEYSAFE, (uint32)ksErr);
        }
    }
    if (!desc->encodingInHeader) {
        DiskLibDB_Set(desc->ddb, "encoding", "%s",
                      Unicode_EncodingEnumToName((StringEncoding)desc->encoding));
    }
    std::string text;
    ComposeHeader(desc, strings, keySafeText, &text);
    if (keySafeText != NULL) {
        memset(keySafeText, 0, keySafeSize);
        free(keySafeText);
    }
    ComposeBody(desc, strings, &text);
    DynBuf_Append(out, text.data(), text.size());
    // The text held the key safe too.
    std::fill(text.begin(), text.end(), '\0');
    return DISKLIB_SUCCESS;
}

/*
 * The text of a new link.
 */

namespace {

// A key ID no chain can confuse: never 0, and drawn at random so that the links of one
// chain do not share IDs.
uint32 NewKeyId(DiskLibKeyList *list)
{
    for (;;) {
        uint32 id = 0;
        Random_Crypto(sizeof id, &id);
        SectorCipher *existing = id == 0 ? NULL : DiskLibKeyListFind(list, id);
        if (existing != NULL) {
            SectorCipher_Release(existing);
            continue;
        }
        if (id != 0) {
            return id;
        }
    }
}

// "keyID" and "encryptionKeys" lines for the new key, sealed into a new key safe.
DiskLibError KeyLines(const DiskLibCreateParam *param, SectorCipher *dataKey, std::string *text)
{
    DiskLibEncryptionParams *enc = param->encryption;
    if (enc == NULL || enc->keyRing == NULL) {
        return DiskLib_MakeError(DISKLIB_NOKEY, 0);
    }
    // A list made here lives only for the sealing.
    DiskLibKeyList *list = enc->keyList != NULL ? enc->keyList : DiskLibKeyListCreate();
    uint32 keyId = NewKeyId(list);
    DiskLibKeyListAdd(list, keyId, dataKey);
    KeySafe *keySafe;
    DiskLibError err = DiskLibKeyListSeal(enc->keyRing, list, &keySafe);
    if (list != enc->keyList) {
        DiskLibKeyListFree(list);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    char *exported = NULL;
    size_t size = 0;
    KeySafeError ksErr = KeySafe_Export(keySafe, &exported, &size);
    KeySafe_Destroy(keySafe);
    if (ksErr != 0) {
        return DiskLib_MakeError(DISKLIB_KEYSAFE, (uint32)ksErr);
    }
    Append(text, "keyID=%08x\nencryptionKeys=\"%s\"\n", keyId, exported);
    memset(exported, 0, size);
    free(exported);
    return DISKLIB_SUCCESS;
}

std::string DirectoryOf(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == NULL) {
        return ".";
    }
    return slash == path ? "/" : std::string(path, slash - path);
}

DiskLibError ExtentLines(const DiskLibCreateParam *param, std::vector<char *> *lines)
{
    // An embedded descriptor lives in the first extent's file.
    const char *owner = param->fileName != NULL ? param->fileName
                                                : param->u.custom.extents[0].backingFile;
    std::string descDir = DirectoryOf(owner != NULL ? owner : "");
    for (int i = 0; i < param->u.custom.numExtents; i++) {
        const DiskLibExtentCreateParam *e = &param->u.custom.extents[i];
        const DiskLibExtentOps *ops;
        DiskLibError err = DiskLibExtentOpsForType(e->type, &ops);
        const char *access = DescriptorAccessName(e->perm);
        if (DISKLIB_IS_SUCCESS(err) && (ops->MakeExtentLine == NULL || access == NULL ||
                                        e->perm < 1 || e->perm > 3)) {
            err = DiskLib_MakeError(DISKLIB_INVAL, 0);
        }
        char *tail = NULL;
        if (DISKLIB_IS_SUCCESS(err)) {
            err = ops->MakeExtentLine(e, descDir.c_str(), &tail);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        lines->push_back(Str_Asprintf(NULL, "%s %llu %s", access, (unsigned long long)e->length, tail));
        free(tail);
    }
    return DISKLIB_SUCCESS;
}

// Converts the copies into the encoding, switching every one to UTF-8 when one cannot be
// represented in it.
DiskLibError ConvertCreateStrings(std::vector<char *> *strings, const std::vector<const char *> &what,
                                  int32 *encoding)
{
    std::vector<std::string> originals;
    for (char *s : *strings) {
        originals.push_back(s != NULL ? s : "");
    }
    Bool switched = FALSE;
    for (size_t i = 0; i < strings->size() && !switched; i++) {
        if ((*strings)[i] == NULL) {
            continue;
        }
        DiskLibError err = DescriptorConvertToEncoding(&(*strings)[i], *encoding, &switched);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-DSCPTR: Invalid %s '%s' for encoding %s.\n", what[i], (*strings)[i],
                Unicode_EncodingEnumToName((StringEncoding)*encoding));
            return err;
        }
    }
    if (switched) {
        Log("DISKLIB-DSCPTR: Upgrading disk encoding to utf-8.\n");
        *encoding = STRING_ENCODING_UTF8;
        for (size_t i = 0; i < strings->size(); i++) {
            if ((*strings)[i] != NULL) {
                free((*strings)[i]);
                (*strings)[i] = Util_SafeStrdup(originals[i].c_str());
            }
        }
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

DiskLibError DescriptorComposeFromCreateParam(const DiskLibCreateParam *param,
                                              SectorCipher *dataKey, const char *genFilePath,
                                              const char *changeTrackPath, DynBuf *out)
{
    if (param->createType != DISKLIB_CREATETYPE_CUSTOM || param->u.custom.numExtents <= 0) {
        Log("DISKLIB-DSCPTR: Failed to compose extent lines.\n");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    std::string keyText;
    if (dataKey != NULL) {
        DiskLibError err = KeyLines(param, dataKey, &keyText);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    int32 encoding = param->u.custom.encoding;
    if (encoding < 0 || !Unicode_IsEncodingValid((StringEncoding)encoding)) {
        encoding = HostEncoding();
        if (encoding == STRING_ENCODING_UNKNOWN || !Unicode_IsEncodingValid((StringEncoding)encoding)) {
            Log("DISKLIB-DSCPTR: %s : Invalid system encoding %d", "DescriptorComposeFromCreateParam",
                encoding);
            return DiskLib_MakeError(DISKLIB_ENCODING, 0);
        }
    }
    std::vector<char *> strings = {DupOrNull(genFilePath), DupOrNull(changeTrackPath)};
    std::vector<const char *> what = {"genfile path", "change track path"};
    DiskLibError err = ExtentLines(param, &strings);
    what.resize(strings.size(), "extent line");
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-DSCPTR: Failed to compose extent lines.\n");
    } else {
        err = ConvertCreateStrings(&strings, what, &encoding);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        Bool inHeader = param->u.custom.flag;
        const char *encodingName = Unicode_EncodingEnumToName((StringEncoding)encoding);
        std::string text = "# Disk Descriptor file\n";
        Append(&text, "version=%d\n", changeTrackPath != NULL ? 3 : dataKey != NULL ? 2 : 1);
        if (inHeader) {
            Append(&text, "encoding=\"%s\"\n", encodingName);
        }
        text += keyText + "# Extent description\n";
        for (size_t i = 2; i < strings.size(); i++) {
            text += strings[i];
        }
        if (strings[0] != NULL) {
            Append(&text, "\n#Generation File\ngenFilePath=\"%s\"\n", strings[0]);
        }
        if (strings[1] != NULL) {
            Append(&text, "\n# Change Tracking File\nchangeTrackPath=\"%s\"\n", strings[1]);
        }
        text += "\n# The Disk Data Base \n#DDB\n\n";
        if (!inHeader) {
            Append(&text, "ddb.%s = \"%s\"\n", "encoding", encodingName);
        }
        DynBuf_Append(out, text.data(), text.size());
        std::fill(text.begin(), text.end(), '\0');
        Log("DISKLIB-DSCPTR: \"%s\" : creation successful.\n",
            param->fileName != NULL ? param->fileName : param->u.custom.extents[0].backingFile);
    }
    std::fill(keyText.begin(), keyText.end(), '\0');
    for (char *s : strings) {
        free(s);
    }
    return err;
}
