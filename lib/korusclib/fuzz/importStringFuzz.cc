// Session import strings, as policy files and other processes hand them over.
#include <stdint.h>

#include <string>

#include "fuzzSupport.h"
#include "koruscSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string text((const char *)data, size);
    KoruScSession *session = KoruSc_SessionFromImportString(text.c_str());
    if (session != NULL) {
        // What was read writes back and reads again.
        char *again = KoruSc_SessionToImportString(session);
        KoruSc_FreeSession(KoruSc_SessionFromImportString(again));
        free(again);
        KoruSc_FreeSession(session);
    }
    return 0;
}
