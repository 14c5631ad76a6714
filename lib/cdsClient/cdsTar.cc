// The ustar reader: one 512-byte record per readable call.
#include "cdsTar.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cdsPayload.h"

namespace {

const size_t kRecordSize = 512;

enum TarState {
    TAR_EXPECT_HEADER = 0,
    TAR_WRITING = 1,
    TAR_DONE = 2,
};

}  // namespace

struct CdsTar {
    CdsClient *client;
    char *archivePath;
    uint64 archiveSize;  // 0 when unknown
    uint64 bytesRead;
    int32 lastPercent;
    FILE *input;
    FILE *output;
    char *destDir;
    int state;
    unsigned char header[kRecordSize];
    char *outputPath;
    uint64 outputSize;
    uint64 outputWritten;
    uint32 blankRecords;
    CdsTarHook hook;
    void *hookData;
    Bool registered;
};

#define TAR_LOG(job, level, ...) CdsClientLog((job)->client->log, level, __VA_ARGS__)

CdsTar *CdsTar_Start(CdsClient *client, const char *archivePath, const char *destDir,
                     CdsTarHook hook, void *data)
{
    FILE *input = fopen(archivePath, "rb");
    if (input == NULL) {
        return NULL;
    }
    CdsTar *job = g_new0(CdsTar, 1);
    job->client = client;
    job->archivePath = g_strdup(archivePath);
    job->destDir = g_strdup(destDir);
    job->input = input;
    job->lastPercent = -1;
    job->hook = hook;
    job->hookData = data;
    if (CdsUtil_GetFileSize(archivePath, &job->archiveSize) != CDS_SUCCESS) {
        job->archiveSize = 0;
        TAR_LOG(job, CDS_LOG_DEBUG, "Failed to get size for %s: no percent progress for tar",
                archivePath);
    }
    int fd = fileno(input);
    job->registered = client->addFd(fd, CDS_FD_READABLE, FALSE, CdsTarOnReadable, job);
    if (!job->registered) {
        // The caller hears of it from the NULL alone: a hook call here as well would report
        // the component failed twice and have the hook free a job freed below.
        TAR_LOG(job, CDS_LOG_ERROR, "TAR: failed to register descriptor %d of %s", fd, archivePath);
        CdsTar_Free(job);
        return NULL;
    }
    hook(job, CDS_TAR_STARTED, -1, data);
    return job;
}

void CdsTar_Free(CdsTar *job)
{
    if (job == NULL) {
        return;
    }
    if (job->registered) {
        job->client->removeFd(fileno(job->input), CDS_FD_READABLE, FALSE, CdsTarOnReadable, job);
    }
    fclose(job->input);
    if (job->output != NULL) {
        fclose(job->output);
    }
    g_free(job->archivePath);
    g_free(job->destDir);
    g_free(job->outputPath);
    g_free(job);
}

// The hook frees the job: nothing may touch it afterwards.
static void TarFail(CdsTar *job)
{
    job->state = TAR_DONE;
    job->hook(job, CDS_TAR_FAILED, 0, job->hookData);
}

static void TarFinish(CdsTar *job, int percent)
{
    job->state = TAR_DONE;
    job->hook(job, CDS_TAR_FINISHED, percent, job->hookData);
}

// An octal number of at most width characters, after leading blanks; stops at the first
// character that is not an octal digit.
static uint64 TarOctal(const unsigned char *field, size_t width)
{
    size_t i = 0;
    while (i < width && field[i] == ' ') {
        i++;
    }
    uint64 value = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; i++) {
        if (value > (UINT64_MAX >> 3)) {
            return UINT64_MAX;
        }
        value = (value << 3) | (uint64)(field[i] - '0');
    }
    return value;
}

// The field up to its first zero byte, as a new string.
static char *TarText(const unsigned char *field, size_t width)
{
    return g_strndup((const char *)field, width);
}

// Printable copy of raw header bytes for a log line.
static char *TarShown(const unsigned char *field, size_t width)
{
    char *text = g_strndup((const char *)field, width);
    for (char *c = text; *c != '\0'; c++) {
        if (!g_ascii_isprint(*c)) {
            *c = '?';
        }
    }
    return text;
}

static Bool TarHasDotDot(const char *name)
{
    gchar **parts = g_strsplit(name, "/", -1);
    Bool found = FALSE;
    for (gchar **part = parts; *part != NULL; part++) {
        found = found || strcmp(*part, "..") == 0;
    }
    g_strfreev(parts);
    return found;
}

static Bool TarNameIsSafe(const char *name)
{
    return name[0] != '/' && !TarHasDotDot(name);
}

static Bool TarIsBlank(const unsigned char *record)
{
    for (size_t i = 0; i < kRecordSize; i++) {
        if (record[i] != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

static Bool TarCheckFormat(CdsTar *job, const unsigned char *record)
{
    Bool magicOk = g_ascii_strncasecmp((const char *)record + 257, "ustar", 5) == 0;
    if (!magicOk) {
        char *got = TarShown(record + 257, 6);
        TAR_LOG(job, CDS_LOG_ERROR, "TAR: %s magic did not match: expected '%s', got '%s'",
                job->archivePath, "ustar", got);
        g_free(got);
    }
    if (g_ascii_strncasecmp((const char *)record + 263, "00", 2) != 0) {
        char *got = TarShown(record + 263, 2);
        TAR_LOG(job, CDS_LOG_ERROR, "TAR: %s version did not match: expected '%s', got '%s'",
                job->archivePath, "00", got);
        g_free(got);
        TAR_LOG(job, CDS_LOG_DEBUG, "TAR: Did you forget to use --format=ustar?");
        return FALSE;
    }
    if (!magicOk) {
        TAR_LOG(job, CDS_LOG_DEBUG, "TAR: Did you forget to use --format=ustar?");
        return FALSE;
    }
    uint64 stored = TarOctal(record + 148, 8);
    uint32 computed = 0;
    for (size_t i = 0; i < kRecordSize; i++) {
        computed += (i >= 148 && i < 156) ? (uint32)' ' : (uint32)record[i];
    }
    if (stored != computed) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR: %s checksum did not match: expected 0x%08x, got 0x%08x",
                job->archivePath, (uint32)stored, computed);
        return FALSE;
    }
    return TRUE;
}

static Bool TarStartFile(CdsTar *job, const char *path, mode_t mode)
{
    TAR_LOG(job, CDS_LOG_DEBUG, "TAR: extracting file %s", path);
    struct stat st;
    if (lstat(path, &st) == 0 && unlink(path) != 0) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR: could not delete %s: %s", path, g_strerror(errno));
        return FALSE;
    }
    uint64 size = TarOctal(job->header + 124, 12);
    uint64 left = job->archiveSize - MIN(job->archiveSize, job->bytesRead);
    if (job->archiveSize != 0 && size > left) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR: %s claims %llu bytes, more than the archive holds", path,
                (unsigned long long)size);
        return FALSE;
    }
    CdsResult space = CdsUtil_CheckFreeSpace(job->client, job->destDir, size);
    if (space != CDS_SUCCESS) {
        TAR_LOG(job, CDS_LOG_ERROR, "Not enough free space on disk: %s", CdsResult_ToString(space));
        return FALSE;
    }
    // O_EXCL and O_NOFOLLOW: a link planted after the unlink is not written through.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *output = fd >= 0 ? fdopen(fd, "wb+") : NULL;
    if (output == NULL) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR error: Failed to open %s for writing: %s", path,
                g_strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return FALSE;
    }
    if (fchmod(fd, mode) != 0) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR error: Failed to chmod %s: %s", path, g_strerror(errno));
        fclose(output);
        return FALSE;
    }
    if (size == 0) {
        TAR_LOG(job, CDS_LOG_INFO, "TAR: Finished writing %s (%d bytes)", path, 0);
        fclose(output);
        return TRUE;
    }
    job->output = output;
    job->outputPath = g_strdup(path);
    job->outputSize = size;
    job->outputWritten = 0;
    job->state = TAR_WRITING;
    return TRUE;
}

static Bool TarHardLink(CdsTar *job, const char *path)
{
    char *linkName = TarText(job->header + 157, 100);
    Bool ok = FALSE;
    if (!TarNameIsSafe(linkName) || CdsUtil_LeadsThroughLink(job->destDir, linkName, TRUE)) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR: refusing hard link %s to %s", path, linkName);
    } else {
        char *source = g_build_filename(job->destDir, linkName, NULL);
        ok = linkat(AT_FDCWD, source, AT_FDCWD, path, 0) == 0;
        if (!ok) {
            TAR_LOG(job, CDS_LOG_ERROR, "TAR error: Failed to hardlink %s to %s: %s", path,
                    linkName, g_strerror(errno));
        }
        g_free(source);
    }
    g_free(linkName);
    return ok;
}

static Bool TarSymLink(CdsTar *job, const char *path)
{
    char *linkName = TarText(job->header + 157, 100);
    Bool ok = symlink(linkName, path) == 0;
    if (!ok) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR error: Failed to symlink %s to %s: %s", path, linkName,
                g_strerror(errno));
    }
    g_free(linkName);
    return ok;
}

static Bool TarDirectory(CdsTar *job, const char *path, mode_t mode)
{
    TAR_LOG(job, CDS_LOG_DEBUG, "TAR: creating directory %s", path);
    if (g_mkdir_with_parents(path, (int)mode) != 0) {
        TAR_LOG(job, CDS_LOG_DEBUG, "TAR: failed to create directory %s: %s", path,
                g_strerror(errno));
        return FALSE;
    }
    return TRUE;
}

// The entry of an accepted header; FALSE for a header failure.
static Bool TarEntry(CdsTar *job, const unsigned char *record)
{
    // Only permission bits: no set-user-id, set-group-id or sticky bit from an archive.
    mode_t mode = (mode_t)(TarOctal(record + 100, 8) & 0777);
    char *name = TarText(record, 100);
    char *prefix = TarText(record + 345, 155);
    char *rel = prefix[0] != '\0' ? g_build_filename(prefix, name, NULL) : g_strdup(name);
    int type = g_ascii_isdigit(record[156]) ? record[156] - '0' : 0;
    Bool ok = TarNameIsSafe(name) && TarNameIsSafe(prefix) &&
              !CdsUtil_LeadsThroughLink(job->destDir, rel, type == 5);
    if (!ok) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR: refusing member %s", rel);
    } else {
        job->blankRecords = 0;
        memcpy(job->header, record, kRecordSize);
        char *path = g_build_filename(job->destDir, rel, NULL);
        switch (type) {
            case 0:
                ok = TarStartFile(job, path, mode);
                break;
            case 1:
                ok = TarHardLink(job, path);
                break;
            case 2:
                ok = TarSymLink(job, path);
                break;
            case 5:
                ok = TarDirectory(job, path, mode);
                break;
            default:
                break;
        }
        g_free(path);
    }
    g_free(rel);
    g_free(prefix);
    g_free(name);
    return ok;
}

static Bool TarWriteData(CdsTar *job, const unsigned char *record)
{
    size_t count = (size_t)MIN((uint64)kRecordSize, job->outputSize - job->outputWritten);
    size_t written = fwrite(record, 1, count, job->output);
    if (written != count || fflush(job->output) != 0) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR error: Failed to write %d bytes to %s (wrote %d)",
                (int)count, job->outputPath, (int)written);
        TAR_LOG(job, CDS_LOG_ERROR, "Failed to process tar data for %s", job->archivePath);
        return FALSE;
    }
    job->outputWritten += count;
    if (job->outputWritten == job->outputSize) {
        TAR_LOG(job, CDS_LOG_INFO, "TAR: Finished writing %s (%d bytes)", job->outputPath,
                (int)MIN(job->outputSize, (uint64)INT32_MAX));
        fclose(job->output);
        job->output = NULL;
        g_free(job->outputPath);
        job->outputPath = NULL;
        job->outputWritten = 0;
        job->state = TAR_EXPECT_HEADER;
    }
    return TRUE;
}

// FALSE when the hook freed the job.
static Bool TarReportPercent(CdsTar *job)
{
    if (job->archiveSize == 0) {
        return TRUE;
    }
    int32 percent = (int32)((double)job->bytesRead * 100.0 / (double)job->archiveSize);
    if (percent <= job->lastPercent) {
        return TRUE;
    }
    job->lastPercent = percent;
    return job->hook(job, CDS_TAR_PROGRESS, percent, job->hookData) != 0;
}

void CdsTarOnReadable(void *data)
{
    CdsTar *job = (CdsTar *)data;
    if (job->state == TAR_DONE) {
        return;
    }
    unsigned char record[kRecordSize] = {0};
    size_t got = fread(record, 1, kRecordSize, job->input);
    if (got == 0 && feof(job->input)) {
        if (job->state == TAR_WRITING) {
            // The archive was cut inside a member: not a complete payload.
            TAR_LOG(job, CDS_LOG_ERROR, "TAR: %s ends inside %s", job->archivePath,
                    job->outputPath);
            TarFail(job);
            return;
        }
        TAR_LOG(job, CDS_LOG_DEBUG, "TAR: EOF.. finished!");
        TarFinish(job, 0);
        return;
    }
    if (got == 0) {
        TAR_LOG(job, CDS_LOG_ERROR, "TAR: error reading bytes from file %s: %s", job->archivePath,
                g_strerror(errno));
        TarFail(job);
        return;
    }
    job->bytesRead += got;
    if (!TarReportPercent(job)) {
        return;
    }
    if (job->state == TAR_WRITING) {
        if (!TarWriteData(job, record)) {
            TarFail(job);
        }
        return;
    }
    if (TarIsBlank(record)) {
        if (++job->blankRecords == 2) {
            TAR_LOG(job, CDS_LOG_DEBUG, "TAR: encountered 2 blank records, FINISHED!");
            TarFinish(job, 100);
        }
        return;
    }
    if (!TarCheckFormat(job, record) || !TarEntry(job, record)) {
        TAR_LOG(job, CDS_LOG_ERROR, "Failed to process tar header for %s (wrong format?)",
                job->archivePath);
        TarFail(job);
    }
}
