// pkgutil's answers as the client reads them: a "--pkgs=" listing and a "--pkg-info" answer.
#include <stdlib.h>

#include <string>

#include "cdsInstallState.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string output((const char *)data, size);  // the program's output as one string
    CdsClient client = {};
    CdsPkgCache cache = {};
    cache.table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    CdsPkgCache_AddListing(&client, &cache, output.c_str());
    g_hash_table_destroy(cache.table);
    CdsPkgVersion found = {};
    CdsPkgUtil_ParseVersion(output.c_str(), &found);
    return 0;
}
