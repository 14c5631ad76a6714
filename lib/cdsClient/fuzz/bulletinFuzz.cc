// Bulletin files as a repository's metadata carries them, read and then searched.
#include <string>

#include "cdsBulletin.h"
#include "fuzzSupport.h"

namespace {

// Formats every line, so that a message given the wrong arguments shows.
void FormatLine(CdsLogLevel, const char *fmt, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof line, fmt, args);
}

void FreeBulletin(gpointer bulletin)
{
    CdsBulletin_Free((CdsBulletin *)bulletin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string path = fuzz::ScratchFolder() + "/bulletins.xml";
    if (!fuzz::WriteFile(path.c_str(), data, size)) {
        return 0;
    }
    CdsClient client = {};
    client.log = FormatLine;
    if (CdsBulletin_ParseFile(FormatLine, path.c_str(), "de_DE", &client.bulletins) !=
        CDS_SUCCESS) {
        return 0;
    }
    GList *found = NULL;
    CdsClient_FindBulletins(&client, NULL, "latest", 0, NULL, &found);
    g_list_free(found);
    CdsClient_FindBulletins(&client, "ombrix", "1.2.3", 7, "x86_64", &found);
    g_list_free(found);
    g_list_free_full(client.bulletins, FreeBulletin);
    return 0;
}
