// The checksum job: SHA-1 or SHA-256 of a file, one 4096-byte piece per readable call.
#include "cdsChecksum.h"

#include <sys/stat.h>

#include <openssl/evp.h>

namespace {
const size_t kPieceSize = 4096;
}

struct CdsChecksum {
    CdsClient *client;
    CdsChecksumType type;
    FILE *file;
    uint64 size;  // 0 when unknown
    uint64 read;
    int lastPercent;
    EVP_MD_CTX *digest;
    char *expected;
    CdsChecksumHook hook;
    void *data;
    Bool registered;
};

static void CdsChecksumOnReadable(void *data);

static const EVP_MD *DigestOf(CdsChecksumType type)
{
    switch (type) {
        case CDS_CHECKSUM_SHA1:
            return EVP_sha1();
        case CDS_CHECKSUM_SHA256:
            return EVP_sha256();
        default:
            return NULL;
    }
}

static const char *AlgorithmName(CdsChecksumType type)
{
    return type == CDS_CHECKSUM_SHA1 ? "SHA1" : type == CDS_CHECKSUM_SHA256 ? "SHA256" : "NONE";
}

CdsChecksum *CdsChecksum_Start(CdsClient *client, const char *path, const char *expected,
                               CdsChecksumType type, CdsChecksumHook hook, void *data)
{
    if (type != CDS_CHECKSUM_NONE && type != CDS_CHECKSUM_SHA1 && type != CDS_CHECKSUM_SHA256) {
        CdsClientLog(client->log, CDS_LOG_ERROR, "Unknown ChecksumType %d for %s\n", (int)type,
                     path);
        return NULL;
    }
    CdsChecksum *job = g_new0(CdsChecksum, 1);
    job->client = client;
    job->type = type;
    if (type != CDS_CHECKSUM_NONE) {
        job->digest = EVP_MD_CTX_new();
        if (job->digest == NULL || EVP_DigestInit_ex(job->digest, DigestOf(type), NULL) != 1) {
            CdsChecksum_Free(job);
            return NULL;
        }
    }
    job->file = fopen(path, "rb");
    job->expected = g_strdup(expected);
    job->hook = hook;
    job->data = data;

    struct stat st;
    if (job->file != NULL && fstat(fileno(job->file), &st) == 0 && S_ISREG(st.st_mode)) {
        job->size = (uint64)st.st_size;
    } else {
        CdsClientLog(client->log, CDS_LOG_DEBUG,
                     "Failed to get size for %s: no percent progress for checksum", path);
    }
    if (job->file == NULL) {
        CdsChecksum_Free(job);
        return NULL;
    }
    job->registered =
        client->addFd(fileno(job->file), CDS_FD_READABLE, FALSE, CdsChecksumOnReadable, job);
    if (!job->registered) {
        CdsChecksum_Free(job);
        return NULL;
    }
    CdsClientLog(client->log, CDS_LOG_DEBUG, "Now checksumming %s with algorithm %s...", path,
                 AlgorithmName(type));
    job->hook(job, CDS_CHECKSUM_STARTED, -1, job->data);
    return job;
}

void CdsChecksum_Free(CdsChecksum *job)
{
    if (job == NULL) {
        return;
    }
    if (job->registered) {
        job->client->removeFd(fileno(job->file), CDS_FD_READABLE, FALSE, CdsChecksumOnReadable,
                              job);
    }
    EVP_MD_CTX_free(job->digest);
    if (job->file != NULL) {
        fclose(job->file);
    }
    g_free(job->expected);
    g_free(job);
}

static void CdsChecksumFinish(CdsChecksum *job)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(job->digest, digest, &length);
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned int i = 0; i < length; i++) {
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    hex[2 * length] = '\0';
    OPENSSL_cleanse(digest, sizeof digest);
    const char *expected = job->expected != NULL ? job->expected : "";
    CdsClientLog(job->client->log, CDS_LOG_INFO, "Final checksum is '%s' ?= '%s'", hex, expected);
    if (strcmp(hex, expected) == 0) {
        job->hook(job, CDS_CHECKSUM_MATCH, 100, job->data);
    } else {
        job->hook(job, CDS_CHECKSUM_MISMATCH, 0, job->data);
    }
}

static void CdsChecksumOnReadable(void *data)
{
    CdsChecksum *job = (CdsChecksum *)data;
    if (job->type == CDS_CHECKSUM_NONE) {
        job->hook(job, CDS_CHECKSUM_MATCH, 100, job->data);
        return;
    }
    unsigned char buffer[kPieceSize];
    size_t count = fread(buffer, 1, sizeof buffer, job->file);
    if (count > 0) {
        EVP_DigestUpdate(job->digest, buffer, count);
        job->read += count;
        if (job->size != 0) {
            int percent = (int)(job->read * 100 / job->size);
            if (percent > job->lastPercent &&
                job->hook(job, CDS_CHECKSUM_PERCENT, percent, job->data) != 0) {
                job->lastPercent = percent;
            }
        }
        return;
    }
    if (ferror(job->file)) {
        job->hook(job, CDS_CHECKSUM_MISMATCH, 0, job->data);
        return;
    }
    CdsChecksumFinish(job);
}
