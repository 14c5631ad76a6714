// The decompression job: inflates a gzip file 2048 bytes per readable call, up to the bound
// for metadata.
#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include "cdsChecksum.h"
#include "cdsClientInt.h"

namespace {
const unsigned kPieceSize = 2048;
}

struct CdsGunzip {
    CdsClient *client;
    int fd;
    FILE *output;
    gzFile reader;
    CdsGunzipHook hook;
    void *data;
    Bool registered;
    uint64 written;
    uint64 limit;
};

static void CdsGunzipOnReadable(void *data);

CdsGunzip *CdsGunzip_Start(CdsClient *client, const char *path, FILE *output, CdsGunzipHook hook,
                           void *data)
{
    CdsGunzip *job = g_new0(CdsGunzip, 1);
    job->client = client;
    job->output = output;
    job->hook = hook;
    job->data = data;
    job->limit = CdsClientGunzipLimit();
    job->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (job->fd >= 0) {
        job->reader = gzdopen(job->fd, "rb");
        if (job->reader == NULL) {
            close(job->fd);
        }
    }
    if (job->reader != NULL) {
        job->registered = client->addFd(job->fd, CDS_FD_READABLE, FALSE, CdsGunzipOnReadable, job);
    }
    if (!job->registered) {
        CdsGunzip_Free(job);
        return NULL;
    }
    job->hook(job, CDS_GUNZIP_STARTED, -1, job->data);
    return job;
}

void CdsGunzip_Free(CdsGunzip *job)
{
    if (job == NULL) {
        return;
    }
    if (job->registered) {
        job->client->removeFd(job->fd, CDS_FD_READABLE, FALSE, CdsGunzipOnReadable, job);
    }
    if (job->reader != NULL) {
        gzclose(job->reader);
    }
    if (job->output != NULL) {
        fclose(job->output);
    }
    g_free(job);
}

static void CdsGunzipOnReadable(void *data)
{
    CdsGunzip *job = (CdsGunzip *)data;
    char buffer[kPieceSize];
    int count = gzread(job->reader, buffer, sizeof buffer);
    if (count < 0) {
        job->hook(job, CDS_GUNZIP_FAILED, 0, job->data);
        return;
    }
    int error = Z_OK;
    gzerror(job->reader, &error);
    if (count == 0 && error != Z_OK) {
        // zlib ends a truncated stream like a complete one and keeps the reason aside.
        CdsClientLog(job->client->log, CDS_LOG_ERROR, "GZIP: Compressed data ends early");
        job->hook(job, CDS_GUNZIP_FAILED, 0, job->data);
        return;
    }
    if (count == 0) {
        CdsClientLog(job->client->log, CDS_LOG_INFO, "GZIP: Extraction complete");
        job->hook(job, CDS_GUNZIP_DONE, 100, job->data);
        return;
    }
    if (job->written + (uint64)count > job->limit) {
        CdsClientLog(job->client->log, CDS_LOG_ERROR,
                     "GZIP: Output exceeds the limit of %llu bytes",
                     (unsigned long long)job->limit);
        job->hook(job, CDS_GUNZIP_FAILED, 0, job->data);
        return;
    }
    size_t written = fwrite(buffer, 1, (size_t)count, job->output);
    job->written += written;
    if (written < (size_t)count) {
        CdsClientLog(job->client->log, CDS_LOG_ERROR,
                     "GZIP: Failed to write %d bytes to output! (wrote %d)", count, (int)written);
        job->hook(job, CDS_GUNZIP_FAILED, 0, job->data);
    }
}
