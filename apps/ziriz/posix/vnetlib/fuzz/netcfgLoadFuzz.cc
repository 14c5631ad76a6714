// The record lines of a networking database file, through the loader's line parser.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "vnetlibInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *stream = fmemopen((void *)data, size, "r");
    if (stream == NULL) {
        return 0;
    }
    VNLNetworkConfigurationDB *db = NetCfgAllocCache();
    NetCfgReadRecords(db, stream, 1);
    void **items = NULL;
    size_t count = 0;
    for (RecordTypeEnum type : {NETCFGKEY_ADD_NAT_PORTFWD_ENUM, NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM,
                                NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM}) {
        if (NetCfgSortedRecords(db, type, &items, &count)) {
            for (size_t i = 0; i < count; i++) {
                // Formats the parsed records back into lines, which covers the formatter with
                // whatever the parser let through. The strings and the array are freed here, the
                // records themselves by NetCfgFreeCache.
                free(NetCfgFormatRecord(type, items[i]));
            }
            free(items);
        }
    }
    fclose(stream);
    NetCfgFreeCache(db);
    return 0;
}
