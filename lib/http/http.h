// A small blocking HTTP/1.0 client: fetches one http or https URL, directly or through a
// proxy, following redirects, into a stdio stream.
#pragma once

#include <stdio.h>

#include "vm_basic_types.h"

#define HTTP_MAX_REDIRECTS 10

typedef int HttpError;

enum {
    HTTP_ERR_SUCCESS = 0,
    HTTP_ERR_NOT_INITED = 1,
    HTTP_ERR_CONNECT = 2,
    HTTP_ERR_FILE_NOT_FOUND = 3,
    HTTP_ERR_INVALID = 4,
    HTTP_ERR_IO = 5,
    HTTP_ERR_SOCKET = 6,
    HTTP_ERR_CORRUPT_DATA = 7,
    HTTP_ERR_ERROR_RESPONSE = 8,
    HTTP_ERR_IO_TIMEOUT = 9,
    HTTP_ERR_DISCONNECTED = 10,
    HTTP_ERR_GENERIC = 11,
};

// Fetches url into file (open for writing) and rewinds it. On failure *error is
// HTTP_ERR_CONNECT (nothing was received) or HTTP_ERR_FILE_NOT_FOUND (the response failed or
// was refused); on success *error is left alone. Blocks the calling thread.
//
// https peers must present a certificate chain that the system's trust store (or the file
// named by SSL_CERT_FILE) accepts, issued for the URL's host. An https URL through a proxy is
// tunnelled with CONNECT. At most HTTP_MAX_REDIRECTS redirects are followed, never from https
// to http.
Bool Http_GetData(const char *url, FILE *file, int *error);

// What lets another thread end a transfer at once: after Http_Cancel, the connection it is on
// fails its reads and writes, and no further one opens (the transfer fails).
typedef struct HttpCancel HttpCancel;
HttpCancel *Http_NewCancel(void);
void Http_FreeCancel(HttpCancel *cancel);  // once no transfer uses it
void Http_Cancel(HttpCancel *cancel);
// Http_GetData that Http_Cancel of cancel (may be NULL) ends.
Bool Http_GetDataCancellable(const char *url, FILE *file, int *error, HttpCancel *cancel);

// The error's text with its message id, and without it.
const char *Http_Err2MsgString(HttpError error);
const char *Http_Err2String(HttpError error);
