// URLs from outside (redirect targets, settings, links): split strictly and leniently,
// escaped, redacted for logs and encoded as a link parameter.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "httpInt.h"
#include "httpUtil.h"
#include "weblink.h"

namespace {

void Split(Bool (*parse)(const char *, char **, char **, uint16 *, char **, Bool *),
           const char *url)
{
    char *scheme = NULL, *host = NULL, *path = NULL;
    uint16 port = 0;
    Bool isHttps = FALSE;
    if (parse(url, &scheme, &host, &port, &path, &isHttps)) {
        free(scheme);
        free(host);
        free(path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string url((const char *)data, size);
    Split(HttpUtil_ParseUrl, url.c_str());
    Split(HttpUtil_ParseUrlLenient, url.c_str());

    char *escaped = HttpUtil_EscapeUrl(url.c_str());
    Split(HttpUtil_ParseUrl, escaped);
    free(escaped);
    (void)HttpUtilRedactUrl(url.c_str());

    char encoded[256];
    URL_EncodeURL(url.c_str(), encoded, sizeof encoded);
    if (memchr(encoded, '\0', sizeof encoded) == NULL) {
        abort();  // the encoded text must stay inside its buffer, terminated
    }
    return 0;
}
