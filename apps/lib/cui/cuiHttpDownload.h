// Component downloads: the preference branch of a host's user interface, and the DUDO command
// that downloads one URL into a file on a worker thread.
#pragma once

#include <pthread.h>

#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class Host;

// "console" for a host of a server product, else "trq".
utf::string GetVMUIPrefsBranch(const Host &host);

// Fetches url into filePath; done or abort follows on the main run loop, abort at once when
// the worker thread cannot start. The body is bounded by the setting
// "httpDownload.maxSizeMB" (64).
void HttpDownload(const utf::string &url, const utf::string &filePath, AbortSlot abort,
                  DoneSlot done);

// The thread start of HttpDownload; tests replace it to see a failed start.
using HttpDownloadThreadCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                         void *);
void HttpDownloadSetThreadCreate(HttpDownloadThreadCreate create);
// Replaces the size bound in bytes; 0 restores the setting.
void HttpDownloadSetMaxBytes(uint64 bytes);

}  // namespace cui
