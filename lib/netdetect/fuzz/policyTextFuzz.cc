// Address list and port texts of a quarantine policy, as a policy server sends them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "netFilter.h"

namespace {

void Discard(const char *) {}

Bool CountHost(const char *host, uint32, void *data)
{
    *(size_t *)data += strlen(host);
    return TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NetDetect_SetLogFunction(Discard);
    NetDetect_SetErrorLogging(TRUE);
    std::string text((const char *)data, size);
    text = text.c_str();  // policy values are texts
    std::string addrs = text;
    size_t total = 0;
    NetDetect_ParseAddrList(addrs.data(), CountHost, &total);
    NetFilterFreePorts(NetFilterParsePorts(text.c_str()));
    return 0;
}
