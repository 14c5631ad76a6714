// A networking backup file taken in by the import (the old fields dropped, the legacy host
// address converted, the result written as the database file), then the written database read
// back through the record calls the public interface answers from: port forwards, fixed DHCP
// addresses, bridge mappings and answers.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "fuzzSupport.h"
#include "vnetlibInt.h"

namespace {

// Each enumeration feeds the matching lookup, so keys that the loader accepted are also searched
// for. The results are dropped; what matters is that the calls survive the data.
void ReadRecords(VNLNetworkConfigurationDB *db)
{
    char text[256], more[256];
    size_t length;
    uint16 hostPort, vmPort;
    for (uint32 vnet = 0; vnet < 10; vnet++) {
        for (Bool tcp : {TRUE, FALSE}) {
            uint32 offset = 0;
            // At most 64 records are taken per network and protocol, which bounds the time one
            // input can use.
            for (int n = 0; n < 64; n++) {
                length = sizeof more;
                if (!VNLNetCfgEnumNATPortFwd(db, vnet, tcp, &offset, &hostPort, text, sizeof text,
                                             &vmPort, more, &length)) {
                    break;
                }
                // The length is passed by address, so it is set back to the full buffer size
                // before the second call as well.
                length = sizeof more;
                VNLNetCfgLookupNATPortFwd(db, vnet, tcp, hostPort, text, sizeof text, &vmPort, more,
                                          &length);
            }
        }
        uint32 offset = 0;
        for (int n = 0; n < 64; n++) {
            if (!VNLNetCfgEnumDHCPMACToIP(db, vnet, &offset, text, sizeof text, more,
                                          sizeof more)) {
                break;
            }
            // The MAC text just enumerated is the key here, while the address buffer is
            // overwritten with the answer.
            VNLNetCfgLookupDHCPMACToIP(db, vnet, text, more, sizeof more);
        }
    }
    for (int32 vnet : {VNL_ALL_VNETS, -1, 0, 8}) {
        uint32 count = 0;
        VNL_HostAdapter *adapters = NULL;
        if (VNLNetCfgLookupHostAdaptersForVnet(db, vnet, &count, &adapters, FALSE)) {
            // Looks up the network of each adapter by name, the reverse of the call that gave the
            // list. The list belongs to this function and is freed after the walk.
            for (VNL_HostAdapter *a = adapters; a != NULL; a = a->next) {
                int32 found;
                VNLNetCfgLookupVnetForHostAdapter(db, a->SystemName.bsdName, &found);
            }
            VNLFreeHostAdapList(&adapters);
        }
    }
    const char *value;
    Bool flag;
    int32 number;
    for (const char *key : {"VNET_1_HOSTONLY_SUBNET", "VNET_8_DHCP", "VNET_8_NAT"}) {
        // The three getters read the same text as string, yes/no and number, so conversions also
        // meet values of the wrong kind. The string stays owned by the cache and is not freed
        // here.
        VNLNetCfgGetAnswerString(db, key, &value);
        VNLNetCfgGetAnswerBool(db, key, &flag);
        VNLNetCfgGetAnswerInt32(db, key, &number);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const std::string backup = fuzz::ScratchFolder() + "/backup";
    static const std::string database = fuzz::ScratchFolder() + "/networking";
    // The database path is shared by all inputs of the process; without the removal, a file left
    // by an earlier input could be loaded.
    remove(database.c_str());
    if (!fuzz::WriteFile(backup.c_str(), data, size) || chmod(backup.c_str(), 0600) != 0 ||
        !VNLNetCfgImportConfig(backup.c_str(), database.c_str())) {
        return 0;
    }
    VNLNetworkConfigurationDB *db = NULL;
    if (VNLNetCfgLoad(database.c_str(), &db, FALSE)) {
        ReadRecords(db);
        // Unloads without a rewrite, as the database is thrown away by the next input anyway.
        VNLNetCfgUnload(&db, FALSE);
    }
    return 0;
}
