// String lists, names derived from configuration and checkpoint paths, and the permissions
// of the files the library creates.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"

void SnapshotStringListAdd(SnapshotStringList **list, const char *str)
{
    SnapshotStringList *node = (SnapshotStringList *)Util_SafeCalloc(1, sizeof *node);
    node->str = str != NULL ? Util_SafeStrdup(str) : NULL;
    node->next = *list;
    *list = node;
}

void SnapshotStringListFree(SnapshotStringList *list)
{
    while (list != NULL) {
        SnapshotStringList *next = list->next;
        free(list->str);
        free(list);
        list = next;
    }
}

void Snapshot_FreeStringList(SnapshotStringList *list)
{
    SnapshotStringListFree(list);
}

Bool SnapshotStringListContains(const SnapshotStringList *list, const char *str)
{
    for (; list != NULL; list = list->next) {
        if (list->str != NULL && str != NULL && strcmp(list->str, str) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

Bool SnapshotStringListRemove(SnapshotStringList **list, const char *str)
{
    for (SnapshotStringList **link = list; *link != NULL; link = &(*link)->next) {
        SnapshotStringList *node = *link;
        if (node->str != NULL && str != NULL && strcmp(node->str, str) == 0) {
            *link = node->next;
            free(node->str);
            free(node);
            return TRUE;
        }
    }
    return FALSE;
}

void Snapshot_AppendStringList(SnapshotStringList *src, SnapshotStringList **dst)
{
    SnapshotStringList **tail = dst;
    while (*tail != NULL) {
        tail = &(*tail)->next;
    }
    for (; src != NULL; src = src->next) {
        SnapshotStringListAdd(tail, src->str);
        tail = &(*tail)->next;
    }
}

int SnapshotStringListCount(const SnapshotStringList *list)
{
    int n = 0;
    for (; list != NULL; list = list->next) {
        n++;
    }
    return n;
}

int SnapshotCompareVersion(const char *version, const char *other)
{
    if (version != NULL && other != NULL && strcmp(version, other) == 0) {
        return 0;
    }
    return Util_CompareDotted(version, other);
}

Bool SnapshotStringInList(const char *text, const char *str)
{
    if (text == NULL || str == NULL) {
        return FALSE;
    }
    size_t len = strlen(str);
    for (const char *part = text;; part++) {
        const char *end = strchr(part, ';');
        size_t partLen = end != NULL ? (size_t)(end - part) : strlen(part);
        if (partLen == len && strncmp(part, str, len) == 0) {
            return TRUE;
        }
        if (end == NULL) {
            return FALSE;
        }
        part = end;
    }
}

void SnapshotStripConfigExt(char *path)
{
    char *dot = strrchr(path, '.');
    if (dot == NULL) {
        return;
    }
    static const char *const exts[] = {".rux", ".cfg", ".vmtx", ".ruxa"};
    for (const char *ext : exts) {
        if (strcmp(dot, ext) == 0) {
            *dot = '\0';
            return;
        }
    }
}

char *SnapshotSplitExtension(char *path)
{
    char *dot = strrchr(path, '.');
    if (dot == NULL) {
        return Util_SafeStrdup("vmdk");
    }
    char *ext = Util_SafeStrdup(dot + 1);
    *dot = '\0';
    return ext;
}

char *Snapshot_MakeFullPath(const char *dir, const char *baseDir, const char *name)
{
    char *joined;
    if (dir == NULL || *dir == '\0' || strcmp(dir, ".") == 0) {
        joined = Str_SafeAsprintf(NULL, "%s%s%s", baseDir, "/", name);
    } else if (File_IsFullPath(dir)) {
        joined = Str_SafeAsprintf(NULL, "%s%s%s", dir, "/", name);
    } else {
        joined = Str_SafeAsprintf(NULL, "%s%s%s%s%s", baseDir, "/", dir, "/", name);
    }
    char *full = File_FullPath(joined);
    if (full == NULL) {
        Log("SNAPSHOT: %s: File_FullPath failed on %s\n", "Snapshot_MakeFullPath", joined);
    }
    free(joined);
    return full;
}

char *SnapshotMainMemName(const char *checkpointPath)
{
    return File_ReplaceExtension(checkpointPath, ".vmem", 2, ".vmsn", ".vmss");
}

int SnapshotPermClass(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return 1;
    }
    mode_t mode = st.st_mode;
    if ((mode & 0066) == 0066) {
        return 4;
    }
    if ((mode & 0060) == 0060) {
        return 3;
    }
    return (mode & 0066) != 0 ? 1 : 2;
}

// TRUE when path ends in suffix, compared without regard to case; a suffix that would start
// inside a multi-byte UTF-8 character does not count.
static Bool EndsWithNoCase(const char *path, const char *suffix)
{
    size_t len = strlen(path);
    size_t sufLen = strlen(suffix);
    if (len < sufLen) {
        return FALSE;
    }
    const char *start = path + len - sufLen;
    if (((unsigned char)*start & 0xc0) == 0x80) {
        return FALSE;
    }
    return strcasecmp(start, suffix) == 0;
}

int SnapshotCreateMode(int permClass, const char *path)
{
    // Class 4 (a configuration open to everyone) is held at class 3: no file the library
    // makes is writable by others.
    static const int modes[4][3] = {
        {0755, 0644, 0600},
        {0711, 0600, 0600},
        {0771, 0660, 0660},
        {0771, 0660, 0660},
    };
    if (permClass < 1 || permClass > 4) {
        Log("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
        return 0600;
    }
    int column = EndsWithNoCase(path, "rux") ? 0 : EndsWithNoCase(path, "vmsd") ? 1 : 2;
    return modes[permClass - 1][column];
}

void SnapshotChmod(const char *path, int permClass, int mode)
{
    if (permClass == 3 || permClass == 4 || permClass == 0) {
        (void)!chmod(path, (mode_t)mode & ~(mode_t)0002);
    }
}

FileIOResult SnapshotCreateFileIO(FileIODescriptor *desc, FileIOOpenAction action, int access,
                                  const char *path, int permClass, const char *refPath)
{
    int mode = 0600;
    struct stat st;
    if (permClass != 0) {
        mode = SnapshotCreateMode(permClass, path);
    } else if (refPath != NULL && stat(refPath, &st) == 0) {
        mode = (int)(st.st_mode & 0664);
    }
    FileIOResult r = FileIO_Create(desc, path, access, action, mode);
    if (r == FILEIO_SUCCESS) {
        SnapshotChmod(path, permClass, mode);
    }
    return r;
}
