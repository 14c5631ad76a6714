/*
 * Works out which host folder is the effective user's drag-and-drop root, and converts file lists
 * and paths between URI lists, NUL-separated names and Windows text. The conversions keep no state
 * and can be called in any order; the set of root strings, guarded by a mutex, is the one thing
 * that outlives a call. Strings handed back are new blocks for the caller to free, except the root
 * path, which stays in that set.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

#include "cpName.h"
#include "cpNameUtil.h"
#include "dnd.h"
#include "dynbuf.h"
#include "escape.h"
#include "hgfsEscape.h"
#include "locations.h"
#include "log.h"
#include "utilMem.h"

const char *DnD_RootPath(void)
{
    // Each user's root is a folder of their own (made 0700 by the staging): the host's
    // "/tmp/OmbrixDnD/" for whoever made it, "/tmp/OmbrixDnD-<uid>/" beside it for everyone
    // else. Never a folder below one of another user, who could rename what a path names.
    // The root follows the host root and the effective user of the moment; every path handed
    // out stays valid.
    static std::mutex lock;
    // Set nodes do not move when others are inserted, so an earlier c_str() stays good. A
    // container that relocates its strings would break callers that hold one.
    static std::set<std::string> roots;
    char *host = Location_HostPath(LOCATION_HOST_DND);
    std::string path = host;
    free(host);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();  // so that the look does not follow a link
    }
    struct stat st;
    // A missing path keeps the plain name. A link, a plain file or another user's folder gets the
    // suffix, so for uid 1000 "/tmp/OmbrixDnD" becomes "/tmp/OmbrixDnD-1000".
    if (lstat(path.c_str(), &st) == 0 && !(S_ISDIR(st.st_mode) && st.st_uid == geteuid())) {
        path += "-" + std::to_string(geteuid());
    }
    path += "/";
    std::lock_guard<std::mutex> guard(lock);
    return roots.insert(path).first->c_str();
}

// Appends root + name (escaped when it needs it) to the list being built.
static Bool DnDAppendRootedName(DynBuf *out, const char *root, const char *name, size_t len)
{
    if (!DynBuf_Append(out, root, strlen(root))) {
        return FALSE;
    }
    int escapedSize = HgfsNameEscapedSize(name, len);
    // Zero means the name needs no escaping and goes in as it is.
    if (escapedSize == 0) {
        return DynBuf_Append(out, name, len);
    }
    char *escaped = (char *)Util_SafeMalloc(escapedSize + 1);
    int escapedLen = HgfsNameEscape(name, len, escapedSize + 1, escaped);
    Bool ok = escapedLen >= 0 && DynBuf_Append(out, escaped, escapedLen);
    free(escaped);
    return ok;
}

// The last NUL in the block bounds the walk, and a block without one is refused. With root "/r/",
// delimiter NUL and the four bytes of "a", NUL, "b", NUL, the result is "/r/a", NUL, "/r/b" with
// size 9. A block of NULs alone gives an empty list of size 0.
Bool DnDPrependFileRoot(const char *root, char delimiter, char **list, size_t *listSize)
{
    const char *begin = *list;
    const char *limit = *list + *listSize;
    while (begin < limit && *begin == '\0') {
        begin++;
    }
    const char *end = (const char *)memrchr(*list, '\0', *listSize);
    if (end == NULL) {
        return FALSE;
    }
    DynBuf out;
    DynBuf_Init(&out);
    Bool first = TRUE;
    while (begin < end) {
        const char *next;
        int len = CPName_GetComponent(begin, end, &next);
        if (len <= 0) {
            Log("%s: error getting next component\n", __FUNCTION__);
            DynBuf_Destroy(&out);
            return FALSE;
        }
        if ((!first && !DynBuf_Append(&out, &delimiter, 1)) ||
            !DnDAppendRootedName(&out, root, begin, len)) {
            DynBuf_Destroy(&out);
            return FALSE;
        }
        first = FALSE;
        begin = next;
    }
    if (!DynBuf_Append(&out, "", 1)) {
        DynBuf_Destroy(&out);
        return FALSE;
    }
    // The names were read straight out of the old block, so it is freed only once the new list is
    // complete. Every failure above returns before this point and leaves the caller's list intact.
    free(*list);
    *listSize = out.size - 1;
    *list = (char *)DynBuf_Detach(&out);
    return TRUE;
}

Bool DnD_PrependRootToList(const char *root, char **list, size_t *listSize)
{
    return DnDPrependFileRoot(root, '\0', list, listSize);
}

char *DnD_UriListGetNextFile(const char *uriList, size_t *index, size_t *length)
{
    static const char kLongPrefix[] = "file://";
    static const char kShortPrefix[] = "file:";
    const char *entry = uriList + *index;
    if (*entry == '\0') {
        return NULL;
    }
    const char *path;
    // The longer prefix is tried first because the shorter one matches it too and would leave "//"
    // on the path.
    if (strncmp(entry, kLongPrefix, sizeof kLongPrefix - 1) == 0) {
        path = entry + sizeof kLongPrefix - 1;
    } else if (strncmp(entry, kShortPrefix, sizeof kShortPrefix - 1) == 0) {
        path = entry + sizeof kShortPrefix - 1;
    } else {
        Warning("DnDUriListGetFile: the URI list did not begin with %s or %s\n", kLongPrefix,
                kShortPrefix);
        return NULL;
    }
    size_t pathLen = strcspn(path, "\r\n");
    const char *next = path + pathLen;
    next += strspn(next, "\r\n");
    size_t decodedLen;
    char *decoded = (char *)Escape_Undo('%', path, pathLen, &decodedLen);
    // A decoded NUL would cut the path short without anybody noticing.
    if (decoded == NULL || memchr(decoded, '\0', decodedLen) != NULL) {
        Log("%s: error unescaping filename\n", __FUNCTION__);
        free(decoded);
        return NULL;
    }
    *index = next - uriList;
    if (length != NULL) {
        *length = decodedLen;
    }
    return decoded;
}

char *DnD_LastPathComponent(const char *path)
{
    size_t len = strlen(path);
    if (len > 0 && path[len - 1] == '/') {
        len--;
    }
    const char *slash = (const char *)memrchr(path, '/', len);
    // Nothing is left after the slash for "/" and also for "/a//", where just one trailing slash
    // is ignored.
    if (slash == NULL || slash + 1 == path + len) {
        return NULL;
    }
    return Util_SafeStrndup(slash + 1, path + len - (slash + 1));
}

int DnD_WindowsPathToCPName(const char *path, size_t outSize, char *out)
{
    char *text = CPNameUtil_WindowsRootText(path);
    size_t o = 0;
    const char *c = text;
    for (; *c != '\0' && o < outSize; c++) {
        // Colons are dropped and each backslash becomes the NUL between components.
        if (*c != ':') {
            out[o++] = *c == '\\' ? '\0' : *c;
        }
    }
    free(text);
    // A full buffer has no room for the final NUL, so at most outSize - 1 characters fit; an
    // outSize of 0 ends here too.
    if (o == outSize) {
        return -1;
    }
    out[o] = '\0';
    while (o > 0 && out[o - 1] == '\0') {
        o--;
    }
    return (int)o;
}
