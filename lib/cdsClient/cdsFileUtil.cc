// The client's file utilities: writability, free space, sizes, folder removal and the checks of
// names that come from a bulletin or an archive.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "cdsPayload.h"

Bool CdsUtil_IsDirWritable(const char *directory)
{
    struct stat st;
    if (directory == NULL || stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return FALSE;
    }
    char *path = NULL;
    FILE *file = CdsUtil_OpenTempFile(directory, &path);
    if (file == NULL) {
        return FALSE;
    }
    fclose(file);
    unlink(path);
    g_free(path);
    return TRUE;
}

CdsResult CdsUtil_CheckFreeSpace(CdsClient *client, const char *directory, uint64 bytesNeeded)
{
    struct stat st;
    if (directory == NULL || stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
        CdsClientLog(client->log, CDS_LOG_ERROR, "Path not found: %s", directory);
        return CDS_FILESYSTEM_ERROR;
    }
    struct statvfs fs;
    if (statvfs(directory, &fs) != 0) {
        CdsClientLog(client->log, CDS_LOG_ERROR,
                     "Couldn't determine free space on %s filesystem: %s", directory,
                     g_strerror(errno));
        return CDS_FILESYSTEM_ERROR;
    }
    double available = (double)fs.f_bsize * (double)fs.f_bavail;
    return available > 1.5 * (double)bytesNeeded ? CDS_SUCCESS : CDS_FILESYSTEM_FULL_ERROR;
}

CdsResult CdsUtil_GetFileSize(const char *path, uint64 *size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return CDS_FILESYSTEM_ERROR;
    }
    void *map = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        return CDS_FILESYSTEM_ERROR;
    }
    munmap(map, (size_t)st.st_size);
    *size = (uint64)st.st_size;
    return CDS_SUCCESS;
}

static CdsResult RemoveEntries(const char *path)
{
    DIR *dir = opendir(path);
    if (dir == NULL) {
        return CDS_FILESYSTEM_ERROR;
    }
    CdsResult result = CDS_SUCCESS;
    struct dirent *entry;
    while (result == CDS_SUCCESS && (entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        char *child = g_build_filename(path, entry->d_name, NULL);
        struct stat st;
        if (lstat(child, &st) != 0) {
            result = CDS_FILESYSTEM_ERROR;
        } else if (S_ISDIR(st.st_mode)) {
            result = CdsUtil_RemoveDirectory(child, TRUE);
        } else if (unlink(child) != 0) {
            result = CDS_FILESYSTEM_ERROR;
        }
        g_free(child);
    }
    closedir(dir);
    return result;
}

CdsResult CdsUtil_RemoveDirectory(const char *path, Bool recursive)
{
    struct stat st;
    // Never descends through a link: lstat sees the link itself.
    if (path == NULL || lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return CDS_FILESYSTEM_ERROR;
    }
    if (recursive) {
        CdsResult result = RemoveEntries(path);
        if (result != CDS_SUCCESS) {
            return result;
        }
    }
    return rmdir(path) == 0 ? CDS_SUCCESS : CDS_FILESYSTEM_ERROR;
}

Bool CdsUtil_IsPlainRelativePath(const char *name)
{
    if (name == NULL || name[0] == '\0' || name[0] == '/') {
        return FALSE;
    }
    gchar **parts = g_strsplit(name, "/", -1);
    Bool plain = TRUE;
    for (gchar **part = parts; *part != NULL && plain; part++) {
        plain = (*part)[0] != '\0' && strcmp(*part, ".") != 0 && strcmp(*part, "..") != 0;
    }
    g_strfreev(parts);
    return plain;
}

Bool CdsUtil_LeadsThroughLink(const char *base, const char *rel, Bool includeLast)
{
    gchar **parts = g_strsplit(rel, "/", -1);
    guint count = g_strv_length(parts);
    while (count > 0 && parts[count - 1][0] == '\0') {
        count--;  // a trailing "/" names the same entry
    }
    guint checked = includeLast ? count : (count > 0 ? count - 1 : 0);
    GString *path = g_string_new(base);
    Bool link = FALSE;
    for (guint i = 0; i < checked && !link; i++) {
        if (parts[i][0] == '\0' || strcmp(parts[i], ".") == 0) {
            continue;
        }
        g_string_append_c(path, '/');
        g_string_append(path, parts[i]);
        struct stat st;
        link = lstat(path->str, &st) == 0 && S_ISLNK(st.st_mode);
    }
    g_string_free(path, TRUE);
    g_strfreev(parts);
    return link;
}
