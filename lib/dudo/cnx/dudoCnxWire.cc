/*
 * Reads and writes the token stream of a connection: section headers, body lines and end lines.
 * Writers send their tokens in a fixed order and the matching readers take them by position, so a
 * change to one side needs the same change on the other. SCHEMA and TUPLES lines pass their paths
 * through a shared previous-path buffer that both ends update line by line. Paths that arrive are
 * checked after they are rebuilt, and joined to a local root or given a connection prefix by the
 * helpers at the end. Results below zero are failures and stop a reader or writer at once.
 */
#include "dudoCnxWire.h"

#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <initializer_list>

#include "dudoPath.h"
#include "dudoWireNumber.h"

static const char kEndOfLine[] = "\n";

// Serves both directions: DudoCnxWriteHeader looks names up by bit and DudoCnxReadHeader looks
// bits up by name, so a section without a row can be neither written that way nor accepted. The
// version, status and publish writers spell their names out and must agree with these rows.
static const struct {
    uint32 bit;
    const char *name;
} kSections[] = {
    {DUDO_SECTION_PUBLISH, "PUBLISH"}, {DUDO_SECTION_SUBSCRIBE, "SUBSCRIBE"},
    {DUDO_SECTION_SCHEMA, "SCHEMA"},   {DUDO_SECTION_TUPLES, "TUPLES"},
    {DUDO_SECTION_STATUS, "STATUS"},   {DUDO_SECTION_END, "END"},
    {DUDO_SECTION_VERSION, "VERSION"},
};

const char *DudoCnxSectionName(uint32 bit)
{
    for (const auto &s : kSections) {
        if (s.bit == bit) {
            return s.name;
        }
    }
    return NULL;
}

static Bool IsEndOfLine(const char *token)
{
    return token != NULL && strcmp(token, kEndOfLine) == 0;
}

// Writes tokens in order and stops at the first failure.
static DudoRet WriteTokens(IDudoPipe2 *pipe, std::initializer_list<const char *> tokens)
{
    for (const char *token : tokens) {
        DudoRet ret = pipe->WriteStr(pipe, token);
        if (ret < 0) {
            return ret;
        }
    }
    return DUDO_S_OK;
}

// A number token: decimal with a leading "-" when negative, or lower-case hexadecimal.
template <typename T>
static DudoRet WriteNumber(IDudoPipe2 *pipe, T value, int base = 10)
{
    // The longest token is a 64-bit decimal of 20 characters, so to_chars cannot run out of room;
    // one byte is held back for the terminator.
    char text[32];
    *std::to_chars(text, text + sizeof text - 1, value, base).ptr = '\0';
    return pipe->WriteStr(pipe, text);
}

// Sends the number of leading bytes shared with the previous path, then the remainder. After
// "a/b/c", the path "a/b/d" goes out as "4" and "d"; a repeated path goes out as its full length
// and an empty token.
DudoRet DudoCnxWritePath(IDudoPipe2 *pipe, char *prevPath, const char *path)
{
    size_t shared = 0;
    // No test for the end of path is needed: its terminator differs from any byte of prevPath that
    // passes the first condition.
    while (prevPath[shared] != '\0' && prevPath[shared] == path[shared]) {
        shared++;
    }
    size_t length = strlen(path);
    // Checked before the count is written and before the copy below, which needs length + 1 bytes
    // in prevPath.
    if (length >= DUDO_CNX_PREV_PATH_SIZE) {
        return DUDO_E_BUFFER_TOO_SMALL;
    }
    DudoRet ret = WriteNumber(pipe, (long long)shared);
    if (ret >= 0) {
        ret = pipe->WriteStr(pipe, path + shared);
    }
    memcpy(prevPath, path, length + 1);
    return ret;
}

// Undoes DudoCnxWritePath: with "a/b/c" as the previous path, "4" and "d" give "a/b/d". The new
// path then replaces the previous one, ready for the next line.
DudoRet DudoCnxReadPath(IDudoPipe2 *pipe, char *prevPath, char *out, size_t outSize)
{
    char countText[DUDO_CNX_COUNT_SIZE];
    DudoRet ret = pipe->ReadStr(pipe, countText, sizeof countText);
    if (ret < 0) {
        return ret;
    }
    int64 count;
    // The upper bound is the previous path's length, so the copy below never reads past its
    // terminator: after a path of 5 bytes, a count of 6 is refused.
    if (!DudoWire_ParseDecimal(countText, 0, (int64)strlen(prevPath), &count)) {
        return DUDO_E_PIPE_BAD_TOKEN;
    }
    if ((size_t)count >= outSize) {
        return DUDO_E_BUFFER_TOO_SMALL;
    }
    memmove(out, prevPath, count);
    ret = pipe->ReadStr(pipe, out + count, outSize - count);
    if (ret < 0) {
        return ret;
    }
    size_t length = strlen(out);
    // out may be larger than prevPath (256 against 254 bytes for body lines), so a path that fits
    // the first can still be too long for the second.
    if (length >= DUDO_CNX_PREV_PATH_SIZE) {
        return DUDO_E_BUFFER_TOO_SMALL;
    }
    memcpy(prevPath, out, length + 1);
    return ret;
}

DudoRet DudoCnxSkipLine(IDudoPipe2 *pipe)
{
    for (;;) {
        // Most lines end at once: a short token is read on the stack, a longer one allocated.
        char small[DUDO_CNX_SMALL_SIZE];
        DudoRet ret = pipe->ReadStr(pipe, small, sizeof small);
        // A token too long for the small buffer cannot be the one-byte end-of-line token, so it is
        // read whole, dropped and not compared.
        if (ret == DUDO_E_BUFFER_TOO_SMALL) {
            MemPool pool;
            MemPool_InitMalloc(&pool);
            char *token = NULL;
            ret = pipe->AllocReadStr(pipe, &pool, &token);
            pool.Free(&pool, token);
            if (ret < 0) {
                return ret;
            }
            continue;
        }
        if (ret < 0 || IsEndOfLine(small)) {
            return ret;
        }
        if (small[0] == '\0') {
            return DUDO_E_PIPE_BAD_TOKEN;
        }
    }
}

DudoRet DudoCnxExpectEndOfLine(IDudoPipe2 *pipe)
{
    char token[DUDO_CNX_SMALL_SIZE];
    DudoRet ret = pipe->ReadStr(pipe, token, sizeof token);
    if (ret < 0) {
        return ret;
    }
    return IsEndOfLine(token) ? ret : DUDO_E_PIPE_BAD_TOKEN;
}

// The whole line is consumed before the name is judged, so a refusal leaves the pipe at the start
// of the next line. For "TUPLES", "/a", "\n" the argument is "/a" and the skip takes the "\n".
DudoRet DudoCnxReadHeader(IDudoPipe2 *pipe, uint32 accepted, uint32 *section, char *name, char *arg)
{
    DudoRet ret = pipe->ReadStr(pipe, name, DUDO_CNX_NAME_SIZE);
    if (ret < 0) {
        return ret;
    }
    ret = pipe->ReadStr(pipe, arg, DUDO_CNX_ARG_SIZE);
    if (ret < 0) {
        return ret;
    }
    // The end of the line was read in the argument's place: there is no argument, and skipping
    // here would swallow the next line.
    if (IsEndOfLine(arg)) {
        arg[0] = '\0';
    } else {
        ret = DudoCnxSkipLine(pipe);
        if (ret < 0) {
            return ret;
        }
    }
    for (const auto &s : kSections) {
        // A known section the caller did not ask for fails in the same way as an unknown name.
        if ((accepted & s.bit) && strcmp(name, s.name) == 0) {
            *section = s.bit;
            return ret;
        }
    }
    return DUDO_E_PIPE_BAD_TOKEN;
}

// Four parts on the wire: the header line, the two numbers, the end of their line and the end
// line. DudoCnxReadVersionBody takes the last three.
DudoRet DudoCnxWriteVersion(IDudoPipe2 *pipe)
{
    DudoRet ret = WriteTokens(pipe, {"VERSION", kEndOfLine});
    if (ret >= 0) {
        ret = WriteNumber(pipe, (long long)DUDO_CNX_VERSION_MAJOR);
    }
    if (ret >= 0) {
        ret = WriteNumber(pipe, (long long)DUDO_CNX_VERSION_MINOR);
    }
    return ret < 0 ? ret : WriteTokens(pipe, {kEndOfLine, kEndOfLine});
}

DudoRet DudoCnxWriteStatus(IDudoPipe2 *pipe, DudoRet code)
{
    DudoRet ret = pipe->WriteStr(pipe, "STATUS");
    if (ret >= 0) {
        ret = WriteNumber(pipe, (long long)code);
    }
    // The code is the header's argument, so the section has no body: the first token ends the
    // header and the second is the end line.
    return ret < 0 ? ret : WriteTokens(pipe, {kEndOfLine, kEndOfLine});
}

DudoRet DudoCnxWritePublish(IDudoPipe2 *pipe)
{
    return WriteTokens(pipe, {"PUBLISH", kEndOfLine, kEndOfLine});
}

DudoRet DudoCnxWriteHeader(IDudoPipe2 *pipe, uint32 section, const char *arg)
{
    const char *name = DudoCnxSectionName(section);
    // Refused before any token goes out, so a bad section bit leaves the stream untouched.
    if (name == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return arg == NULL ? WriteTokens(pipe, {name, kEndOfLine})
                       : WriteTokens(pipe, {name, arg, kEndOfLine});
}

// One token with two uses: after other tokens it closes a line, on a line of its own it closes the
// section.
DudoRet DudoCnxWriteEndOfLine(IDudoPipe2 *pipe)
{
    return pipe->WriteStr(pipe, kEndOfLine);
}

// Paths go out whole, without the compression of SCHEMA and TUPLES lines. A count of 0 still gives
// a complete section, a header and an end line.
DudoRet DudoCnxWritePathSection(IDudoPipe2 *pipe, uint32 section, const char *const *paths,
                                size_t count)
{
    DudoRet ret = DudoCnxWriteHeader(pipe, section, NULL);
    for (size_t i = 0; ret >= 0 && i < count; i++) {
        ret = WriteTokens(pipe, {paths[i], kEndOfLine});
    }
    return ret < 0 ? ret : DudoCnxWriteEndOfLine(pipe);
}

// Token order: action in decimal, the path's two tokens, version in hexadecimal, value, end of
// line. Version 255 is sent as "ff", which DudoCnxReadTupleLine parses as hexadecimal.
DudoRet DudoCnxWriteTupleLine(IDudoPipe2 *pipe, char *prevPath, DudoAction action,
                              const char *relPath, uint64 version, const char *value)
{
    DudoRet ret = WriteNumber(pipe, (long long)action);
    if (ret >= 0) {
        ret = DudoCnxWritePath(pipe, prevPath, relPath);
    }
    if (ret >= 0) {
        ret = WriteNumber(pipe, (unsigned long long)version, 16);
    }
    return ret < 0 ? ret : WriteTokens(pipe, {value, kEndOfLine});
}

DudoRet DudoCnxWriteSchemaLine(IDudoPipe2 *pipe, char *prevPath, const char *relPath,
                               const DudoSchemaInfo *info)
{
    // Holds the first place on the line, where a reader looks for the end line;
    // DudoCnxReadSchemaLine makes no other use of it.
    DudoRet ret = pipe->WriteStr(pipe, "0");
    if (ret >= 0) {
        ret = DudoCnxWritePath(pipe, prevPath, relPath);
    }
    if (ret >= 0) {
        ret = WriteNumber(pipe, (long long)info->flags);
    }
    if (ret >= 0) {
        ret = WriteNumber(pipe, (long long)info->dataType);
    }
    if (ret >= 0) {
        ret =
            WriteTokens(pipe, {info->defaultValue, info->baseRoot, info->subRoot, info->xrefPath});
    }
    // The count must equal the number of tag tokens that follow, so a missing array counts as 0
    // whatever enumTagsSize says.
    int32 tags = info->enumTags == NULL ? 0 : info->enumTagsSize;
    if (ret >= 0) {
        ret = WriteNumber(pipe, (long long)tags);
    }
    for (int32 i = 0; ret >= 0 && i < tags; i++) {
        ret = pipe->WriteStr(pipe, info->enumTags[i]);
    }
    return ret < 0 ? ret : DudoCnxWriteEndOfLine(pipe);
}

DudoRet DudoCnxReadVersionBody(IDudoPipe2 *pipe, int32 *major, int32 *minor)
{
    int32 *numbers[] = {major, minor};
    for (int32 *number : numbers) {
        char text[DUDO_CNX_SMALL_SIZE];
        DudoRet ret = pipe->ReadStr(pipe, text, sizeof text);
        if (ret < 0) {
            return ret;
        }
        int64 value;
        *number = DudoWire_ParseDecimal(text, INT32_MIN, INT32_MAX, &value) ? (int32)value : -1;
    }
    // Two lines are left: the rest of the line with the numbers, then the end line.
    DudoRet ret = DudoCnxSkipLine(pipe);
    return ret < 0 ? ret : DudoCnxSkipLine(pipe);
}

DudoRet DudoCnxReadStatusBody(IDudoPipe2 *pipe, const char *arg, DudoRet *code)
{
    DudoRet ret = DudoCnxExpectEndOfLine(pipe);
    // Starts as a failure, so a caller that looks at the code after the end line could not be read
    // does not find a success there.
    int64 value = DUDO_E_PIPE_BAD_TOKEN;
    if (ret >= 0 && !DudoWire_ParseDecimal(arg, INT32_MIN, INT32_MAX, &value)) {
        ret = DUDO_E_PIPE_BAD_TOKEN;  // a code that is no number must never read as success
    }
    *code = (DudoRet)value;
    return ret;
}

// The first token of a body line: DUDO_S_FALSE when it is the end line.
static DudoRet ReadLineStart(IDudoPipe2 *pipe, char *token, size_t size)
{
    DudoRet ret = pipe->ReadStr(pipe, token, size);
    if (ret < 0) {
        return ret;
    }
    return IsEndOfLine(token) ? DUDO_S_FALSE : DUDO_S_OK;
}

DudoRet DudoCnxReadPathLine(IDudoPipe2 *pipe, char *path, size_t size)
{
    DudoRet ret = ReadLineStart(pipe, path, size);
    // Callers compare with DUDO_S_OK, not with zero: the end line is no failure, yet must also
    // return early. path then holds "\n" and is not a path.
    if (ret != DUDO_S_OK) {
        return ret;
    }
    ret = DudoCnxSkipLine(pipe);
    return ret < 0 ? ret : DUDO_S_OK;
}

// The relative path of a body line, refused unless it stays at or below the section's root.
static DudoRet ReadRelPath(IDudoPipe2 *pipe, char *prevPath, char *out)
{
    DudoRet ret = DudoCnxReadPath(pipe, prevPath, out, DUDO_CNX_LINE_PATH_SIZE);
    if (ret < 0) {
        return ret;
    }
    // The test runs on the rebuilt path because a harmless-looking remainder can complete a bad
    // component: after "a/.x", the tokens "3" and "./b" give "a/../b", which is refused.
    return DudoCnxIsSafeRelPath(out) ? DUDO_S_OK : DUDO_E_INVALID_PATH;
}

static DudoRet ReadDecimalToken(IDudoPipe2 *pipe, int64 min, int64 max, int64 *value)
{
    char text[DUDO_CNX_NUMBER_SIZE];
    DudoRet ret = pipe->ReadStr(pipe, text, sizeof text);
    if (ret < 0) {
        return ret;
    }
    return DudoWire_ParseDecimal(text, min, max, value) ? DUDO_S_OK : DUDO_E_PIPE_BAD_TOKEN;
}

DudoRet DudoCnxReadTupleLine(IDudoPipe2 *pipe, char *prevPath, MemPool *pool,
                             DudoCnxTupleLine *line)
{
    // Cleared first, so value is NULL after an end line and after each failure;
    // DudoCnxReadTuplesBody relies on this and frees nothing when it stops.
    line->value = NULL;
    char text[DUDO_CNX_NUMBER_SIZE];
    // The action may use only 15 bytes of the larger buffer, which is used again below for the
    // version.
    DudoRet ret = ReadLineStart(pipe, text, DUDO_CNX_SMALL_SIZE);
    if (ret != DUDO_S_OK) {
        return ret;
    }
    int64 action;
    if (!DudoWire_ParseDecimal(text, DUDO_ACTION_GET, DUDO_ACTION_UNSET, &action)) {
        return DUDO_E_PIPE_BAD_TOKEN;
    }
    line->action = (DudoAction)action;
    ret = ReadRelPath(pipe, prevPath, line->relPath);
    if (ret < 0) {
        return ret;
    }
    ret = pipe->ReadStr(pipe, text, sizeof text);
    if (ret < 0) {
        return ret;
    }
    if (!DudoWire_ParseHex(text, UINT64_MAX, &line->version)) {
        return DUDO_E_PIPE_BAD_TOKEN;
    }
    // Read by position and not compared with the end-of-line token, so a value that is itself "\n"
    // does not cut the line short.
    ret = pipe->AllocReadStr(pipe, pool, &line->value);
    if (ret >= 0) {
        ret = DudoCnxSkipLine(pipe);
    }
    if (ret < 0) {
        pool->Free(pool, line->value);
        line->value = NULL;
        return ret;
    }
    return DUDO_S_OK;
}

// An optional string of at most 255 bytes, copied into pool.
static DudoRet ReadShortString(IDudoPipe2 *pipe, MemPool *pool, const char **out)
{
    char text[DUDO_CNX_ARG_SIZE];
    DudoRet ret = pipe->ReadStr(pipe, text, sizeof text);
    // An empty token leaves *out as it was, which is NULL because DudoCnxReadSchemaLine clears the
    // whole record first.
    if (ret < 0 || text[0] == '\0') {
        return ret;
    }
    size_t size = strlen(text) + 1;
    char *copy = (char *)pool->Malloc(pool, size);
    if (copy == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    memcpy(copy, text, size);
    *out = copy;
    return ret;
}

static DudoRet ReadEnumTags(IDudoPipe2 *pipe, MemPool *pool, DudoSchemaInfo *info)
{
    int64 count;
    DudoRet ret = ReadDecimalToken(pipe, 0, DUDO_CNX_MAX_ENUM_TAGS, &count);
    if (ret < 0) {
        return ret;
    }
    // No array is allocated for zero tags, so enumTags stays NULL, the same form the writer sends
    // as a count of 0.
    if (count == 0) {
        return DUDO_S_OK;
    }
    const char **tags = (const char **)pool->Calloc(pool, count, sizeof(char *));
    if (tags == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    // Attached before the tags are read, so that DudoCnxSchemaLineRelease can find them after a
    // failure. If the second of three tags fails, the first is freed and the third slot is still
    // NULL from Calloc.
    info->enumTags = tags;
    info->enumTagsSize = (int32)count;
    for (int64 i = 0; i < count; i++) {
        ret = pipe->AllocReadStr(pipe, pool, (char **)&tags[i]);
        if (ret < 0) {
            return ret;
        }
    }
    return DUDO_S_OK;
}

DudoRet DudoCnxReadSchemaLine(IDudoPipe2 *pipe, char *prevPath, MemPool *pool,
                              DudoCnxSchemaLine *line)
{
    // Must come before anything that can fail: the release at the end frees each pointer field,
    // read or not.
    memset(&line->info, 0, sizeof line->info);
    line->relPath[0] = '\0';
    char reserved[DUDO_CNX_SMALL_SIZE];
    DudoRet ret = ReadLineStart(pipe, reserved, sizeof reserved);
    if (ret != DUDO_S_OK) {
        return ret;
    }
    ret = ReadRelPath(pipe, prevPath, line->relPath);
    // Flags are bits: a peer may write them signed or unsigned.
    int64 flags = 0, dataType = 0;
    if (ret >= 0) {
        ret = ReadDecimalToken(pipe, INT32_MIN, UINT32_MAX, &flags);
    }
    if (ret >= 0) {
        ret = ReadDecimalToken(pipe, INT32_MIN, INT32_MAX, &dataType);
    }
    // Both spellings end as the same 32 bits: "-1" and "4294967295" each become 0xFFFFFFFF.
    line->info.flags = (uint32)flags;
    line->info.dataType = (DudoDataType)dataType;
    if (ret >= 0) {
        ret = pipe->AllocReadStr(pipe, pool, (char **)&line->info.defaultValue);
    }
    const char **shortStrings[] = {&line->info.baseRoot, &line->info.subRoot, &line->info.xrefPath};
    for (const char **field : shortStrings) {
        if (ret >= 0) {
            ret = ReadShortString(pipe, pool, field);
        }
    }
    if (ret >= 0) {
        ret = ReadEnumTags(pipe, pool, &line->info);
    }
    if (ret >= 0) {
        ret = DudoCnxSkipLine(pipe);
    }
    if (ret < 0) {
        DudoCnxSchemaLineRelease(pool, line);
        return ret;
    }
    return DUDO_S_OK;
}

// pool must be the one the line was read with. The tags are freed before the array that holds
// them, and the final clearing keeps a second call from freeing the same strings again.
void DudoCnxSchemaLineRelease(MemPool *pool, DudoCnxSchemaLine *line)
{
    DudoSchemaInfo *info = &line->info;
    for (int32 i = 0; info->enumTags != NULL && i < info->enumTagsSize; i++) {
        pool->Free(pool, (void *)info->enumTags[i]);
    }
    const void *fields[] = {info->enumTags, info->defaultValue, info->baseRoot, info->subRoot,
                            info->xrefPath};
    for (const void *field : fields) {
        pool->Free(pool, (void *)field);
    }
    memset(info, 0, sizeof *info);
}

Bool DudoCnxIsSafeRelPath(const char *relPath)
{
    if (relPath[0] == '/') {
        return FALSE;
    }
    const char *component = relPath;
    while (*component != '\0') {
        const char *slash = strchr(component, '/');
        size_t length = slash == NULL ? strlen(component) : (size_t)(slash - component);
        // Only whole components are refused: "a/../b" and "a//b" fail, while "..a" passes because
        // its length is 3.
        if (length == 0 || (length == 1 && component[0] == '.') ||
            (length == 2 && component[0] == '.' && component[1] == '.')) {
            return FALSE;
        }
        // Steps over the slash too. After a trailing slash, as in "a/b/", this reaches the
        // terminator and the path passes.
        component += length + (slash != NULL);
    }
    return TRUE;
}

DudoRet DudoCnxJoinPeerPath(const char *root, const char *relPath, char *out)
{
    // The order matters: out is compared with root only once the join has succeeded and filled it.
    if (!DudoCnxIsSafeRelPath(relPath) || DudoPathJoin(root, relPath, out) == NULL ||
        !DudoPathIsPrefix(root, out)) {
        return DUDO_E_INVALID_PATH;
    }
    return DUDO_S_OK;
}

Bool DudoCnxPrefixFromEntry(const char *entryPath, char *prefix, size_t size)
{
    const char *hash = strrchr(entryPath, '#');
    if (hash == NULL) {
        return FALSE;
    }
    size_t length = strlen(hash + 1);
    // length counts the key and its closing slash, so hash[length] is the last character. For
    // "/db/connection/#7/" it is 2 and the result is "7_": the underscore takes the slash's place,
    // and size must leave one more byte for the terminator.
    if (length == 0 || hash[length] != '/' || length >= size) {
        return FALSE;
    }
    memcpy(prefix, hash + 1, length - 1);
    prefix[length - 1] = '_';
    prefix[length] = '\0';
    return TRUE;
}

// Just after the next "/##" at or after path, or NULL.
static const char *NextNewElementKey(const char *path)
{
    const char *found = strstr(path, "/##");
    return found == NULL ? NULL : found + 3;
}

// With prefix "7_", "/a/##1/b/##2" becomes "/a/##7_1/b/##7_2". Each round copies the text up to
// and including "/##", then the prefix. out must not overlap path and needs DUDO_PATH_MAX_LEN + 1
// bytes; after a failure it may hold part of a path.
DudoRet DudoCnxAddPrefix(const char *path, const char *prefix, char *out)
{
    size_t prefixLength = strlen(prefix);
    size_t used = 0;
    const char *from = path;
    for (const char *key = NextNewElementKey(path); key != NULL; key = NextNewElementKey(key)) {
        size_t chunk = key - from;
        if (used + chunk + prefixLength > DUDO_PATH_MAX_LEN) {
            return DUDO_E_INVALID_PATH;
        }
        memcpy(out + used, from, chunk);
        memcpy(out + used + chunk, prefix, prefixLength);
        used += chunk + prefixLength;
        from = key;
    }
    size_t rest = strlen(from);
    if (used + rest > DUDO_PATH_MAX_LEN) {
        return DUDO_E_INVALID_PATH;
    }
    memcpy(out + used, from, rest + 1);
    return DUDO_S_OK;
}

// Reverses DudoCnxAddPrefix: with prefix "7_", "/a/##7_1" becomes "/a/##1", while "/a/##8_1" is
// refused. A path without "/##" is copied unchanged and accepted. The result is never longer than
// path, so out needs no more room than path takes.
Bool DudoCnxStripPrefix(const char *path, const char *prefix, char *out)
{
    size_t prefixLength = strlen(prefix);
    size_t used = 0;
    const char *from = path;
    for (const char *key = NextNewElementKey(path); key != NULL; key = NextNewElementKey(key)) {
        // The underscore at the end of a prefix keeps keys apart: "7_" does not match an element
        // that begins with "71_".
        if (strncmp(key, prefix, prefixLength) != 0) {
            return FALSE;
        }
        memcpy(out + used, from, key - from);
        used += key - from;
        from = key + prefixLength;
    }
    memmove(out + used, from, strlen(from) + 1);
    return TRUE;
}
