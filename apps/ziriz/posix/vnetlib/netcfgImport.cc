// Importing a backup of the networking database as the live database: the backup's answers
// are cleaned of unknown keys, legacy records are converted, the live file is moved aside
// under a numbered name and the cleaned cache is written in its place.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "str.h"
#include "vnetlibInt.h"

namespace {

// Turns a backup into the live database in two stages. The first works on the loaded copy alone:
// records whose field is in neither name table are removed, and legacy fields are rewritten as
// current records. The second touches the disk, moving the live file to a free numbered name,
// writing the copy in its place and, if a default cache was open before, publishing the copy as
// the new default through netCfgDB. Flags set along the way tell the shared error path at the end
// which steps to undo.
const ConfigRecordStruct vnetFields[] = {
    {"HOSTONLY_SUBNET", NETCFGKEY_ANSWER_ENUM, 16, NULL},
    {"HOSTONLY_NETMASK", NETCFGKEY_ANSWER_ENUM, 17, NULL},
    {"VIRTUAL_ADAPTER_ADDR", NETCFGKEY_ANSWER_ENUM, 21, NULL},
    {"VIRTUAL_ADAPTER", NETCFGKEY_ANSWER_ENUM, 16, NULL},
    {"VIRTUAL_ADAPTER_NAME", NETCFGKEY_ANSWER_ENUM, 21, NULL},
    {"DHCP", NETCFGKEY_ANSWER_ENUM, 5, NULL},
    {"DHCP_PARAM_LEASE_START_IP", NETCFGKEY_ANSWER_ENUM, 26, NULL},
    {"DHCP_PARAM_LEASE_END_IP", NETCFGKEY_ANSWER_ENUM, 24, NULL},
    {"DHCP_PARAM_DEFAULT_LEASE_TIME", NETCFGKEY_ANSWER_ENUM, 30, NULL},
    {"DHCP_PARAM_MAX_LEASE_TIME", NETCFGKEY_ANSWER_ENUM, 26, NULL},
    {"DHCP_PARAM_BROADCAST_ADDR", NETCFGKEY_ANSWER_ENUM, 26, NULL},
    {"DHCP_PARAM_DNS_ADDR", NETCFGKEY_ANSWER_ENUM, 20, NULL},
    {"DHCP_PARAM_ROUTERS", NETCFGKEY_ANSWER_ENUM, 19, NULL},
    {"DHCP_PARAM_DOMAIN_NAME", NETCFGKEY_ANSWER_ENUM, 23, NULL},
    {"DHCP_PARAM_SUB_DEFAULT_LEASE_TIME", NETCFGKEY_ANSWER_ENUM, 34, NULL},
    {"DHCP_PARAM_SUB_MAX_LEASE_TIME", NETCFGKEY_ANSWER_ENUM, 30, NULL},
    {"DHCP_CFG_HASH", NETCFGKEY_ANSWER_ENUM, 14, NULL},
    {"NAT", NETCFGKEY_ANSWER_ENUM, 4, NULL},
    {"NAT_PARAM_GATEWAY_IP", NETCFGKEY_ANSWER_ENUM, 21, NULL},
    {"NAT_PARAM_INT_GATEWAY_IPSUBNETMASK", NETCFGKEY_ANSWER_ENUM, 35, NULL},
    {"NAT_PARAM_CONFIG_PORT", NETCFGKEY_ANSWER_ENUM, 22, NULL},
    {"NAT_PARAM_ACTIVE_FTP", NETCFGKEY_ANSWER_ENUM, 21, NULL},
    {"NAT_PARAM_ALLOW_ANY_OUI", NETCFGKEY_ANSWER_ENUM, 24, NULL},
    {"NAT_PARAM_DEVICE", NETCFGKEY_ANSWER_ENUM, 17, NULL},
    {"NAT_PARAM_UDP_TIMEOUT", NETCFGKEY_ANSWER_ENUM, 22, NULL},
    {"INTERFACE", NETCFGKEY_ANSWER_ENUM, 10, NULL},
    {"HOSTONLY_HOSTADDR", NETCFGKEY_ANSWER_ENUM, 18, NULL},
};

// Names accepted without a vnet number, compared with the whole key. The number in each row is the
// length of the name with its terminator, as with the 4 for NAT in the table above.
const ConfigRecordStruct nonVnetFields[] = {
    {"VNL_DEFAULT_HOSTONLY_VNET", NETCFGKEY_ANSWER_ENUM, 26, NULL},
    {"VNL_DEFAULT_NAT_VNET", NETCFGKEY_ANSWER_ENUM, 21, NULL},
    {"VNL_LOG_FILE", NETCFGKEY_ANSWER_ENUM, 13, NULL},
    {"VNL_LOGLEVEL", NETCFGKEY_ANSWER_ENUM, 13, NULL},
    {"VNL_DEFAULT_BRIDGE_VNET", NETCFGKEY_ANSWER_ENUM, 24, NULL},
};

const char kDefaultMask[] = "255.255.255.0";

template <size_t N>
bool Listed(const ConfigRecordStruct (&table)[N], const char *name)
{
    for (const ConfigRecordStruct &row : table) {
        if (strcmp(row.string, name) == 0) {
            return true;
        }
    }
    return false;
}

// The answers of the cache, as entries (the table keeps ownership).
bool Answers(VNLNetworkConfigurationDB *db, std::vector<NetworkConfigDictionaryEntry *> *out)
{
    out->clear();
    if (db->dictHash == NULL) {
        return true;
    }
    void **items = NULL;
    size_t count = 0;
    HashTable_ToArray(db->dictHash, &items, &count);
    if (count > 0 && items == NULL) {
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        out->push_back((NetworkConfigDictionaryEntry *)items[i]);
    }
    // Frees just the array; the pointers copied into out still refer to entries of the table and
    // go stale when those are removed.
    free(items);
    return true;
}

// Sets the entry's vnet and field from a "VNET_<n>_<field>" key; false for a bad number.
bool SplitVnetKey(NetworkConfigDictionaryEntry *entry)
{
    char *numberStart = entry->key + strlen("VNET_");
    char *underscore = strchr(numberStart, '_');
    // For VNET_8_DHCP the number is 8; a key without a second underscore is refused below.
    std::string number = underscore == NULL ? numberStart : std::string(numberStart, underscore - numberStart);
    uint32 vnet;
    if (underscore == NULL || !VNLParseUint(number.c_str(), &vnet) || vnet >= VNL_NUM_VNETS) {
        return false;
    }
    entry->vnet = (int32)vnet;
    // Points into the entry's own key, so vnetField lasts no longer than that key. Field names may
    // hold underscores too: VNET_8_NAT_PARAM_DEVICE splits at the first one after the number and
    // gives NAT_PARAM_DEVICE.
    entry->vnetField = underscore + 1;
    return true;
}

// SplitVnetKey steps over the prefix without checking it, so this test has to come first.
bool IsVnetKey(const char *key)
{
    return strncmp(key, "VNET_", 5) == 0;
}

// Walks a snapshot of the entries, since removing records while going through the table itself
// would change it underfoot. It runs before UpdateDatabaseFields, which is why the legacy names
// INTERFACE and HOSTONLY_HOSTADDR are listed in vnetFields: they must survive until they are
// converted.
bool CleanupDatabaseFields(VNLNetworkConfigurationDB *db)
{
    const char *fn = "NetCfgCleanupDatabaseFields";
    std::vector<NetworkConfigDictionaryEntry *> answers;
    if (db->dictHash == NULL || HashTable_GetNumElements(db->dictHash) == 0) {
        VNLLog(LOG_INFO2, fn, "Dictionary hash table is empty");
        return true;
    }
    if (!Answers(db, &answers)) {
        VNLLog(LOG_ERR, fn, "Failed to create array of dictionary type records");
        return false;
    }
    for (NetworkConfigDictionaryEntry *entry : answers) {
        std::string key = entry->key;
        bool keep;
        if (IsVnetKey(entry->key)) {
            if (!SplitVnetKey(entry)) {
                VNLLog(LOG_WRN, fn, "Failed to parse vnet number in record: %s, deleting record",
                       key.c_str());
                NetCfgHashRemoveAnswer(db, key.c_str());
                continue;
            }
            keep = Listed(vnetFields, entry->vnetField);
        } else {
            keep = Listed(nonVnetFields, entry->key);
        }
        if (!keep) {
            VNLLog(LOG_INFO2, fn, "Deleting record - %s:%s from backup cache", key.c_str(),
                   entry->value);
            NetCfgHashRemoveAnswer(db, key.c_str());
        }
    }
    return true;
}

// HOSTONLY_HOSTADDR of a legacy file becomes the subnet and the virtual adapter's address.
bool ConvertHostAddr(VNLNetworkConfigurationDB *db, NetworkConfigDictionaryEntry *entry)
{
    uint32 vnet = (uint32)entry->vnet;
    uint32 address;
    // An address that does not parse is no error: nothing is added, and the caller then drops the
    // record.
    if (!VNLIPStr2Int(entry->value, &address)) {
        return true;
    }
    std::string value = entry->value;
    char maskKey[64];
    snprintf(maskKey, sizeof maskKey, "VNET_%u_HOSTONLY_NETMASK", vnet);
    const char *maskText = kDefaultMask;
    VNLNetCfgGetAnswerString(db, maskKey, &maskText);
    std::string mask = maskText;
    uint32 maskValue;
    bool ok = true;
    if (VNLIPStr2Int(mask.c_str(), &maskValue)) {
        char subnet[16];
        VNLIPInt2Str(address & maskValue, subnet);
        ok = NetCfgUtilAddVnetRecord(db, vnet, "HOSTONLY_SUBNET", subnet);
    }
    if (ok && vnet == 8) {
        ok = NetCfgUtilAddVnetRecord(db, vnet, "DHCP", "yes");
    }
    // The chain stops at the first record that cannot be added, and the caller then gives up the
    // import.
    ok = ok && NetCfgUtilAddVnetRecord(db, vnet, "VIRTUAL_ADAPTER", "yes") &&
         NetCfgUtilAddVnetRecord(db, vnet, "VIRTUAL_ADAPTER_ADDR", value.c_str());
    if (!ok) {
        VNLLog(LOG_ERR, "NetCfgUpdateDatabaseFields", "Failed to update HOSTONLY_HOSTADDR record, aborting");
    }
    return ok;
}

// Converts two legacy fields of files whose major version is not 1: INTERFACE becomes a bridge
// mapping, HOSTONLY_HOSTADDR goes through ConvertHostAddr. A converted record is deleted after its
// replacements are in the cache.
bool UpdateDatabaseFields(VNLNetworkConfigurationDB *db)
{
    const char *fn = "NetCfgUpdateDatabaseFields";
    if (db->dbFileMajorVersion == 1) {
        if (db->dbFileMinorVersion == 0) {
            VNLLog(LOG_ERR, fn, "Source and destination database versions are same");
        }
        return true;
    }
    std::vector<NetworkConfigDictionaryEntry *> answers;
    if (db->dictHash == NULL || HashTable_GetNumElements(db->dictHash) == 0) {
        return true;
    }
    if (!Answers(db, &answers)) {
        VNLLog(LOG_INFO2, fn, "Failed to create array of records in dictHash");
        return false;
    }
    for (NetworkConfigDictionaryEntry *entry : answers) {
        if (!IsVnetKey(entry->key) || !SplitVnetKey(entry)) {
            continue;
        }
        std::string key = entry->key;
        if (strcmp(entry->vnetField, "INTERFACE") == 0) {
            // A name that reaches the limit gets no mapping but is still deleted below; failing to
            // add an acceptable one stops the import.
            if (strlen(entry->value) < VNL_MAX_ADAPTER_NAME) {
                if (!NetCfgHashAddBridgeMapping(db, entry->value, entry->vnet)) {
                    VNLLog(LOG_WRN, fn, "Failed to add bridge mapping record to hash table, aborting");
                    return false;
                }
            } else {
                VNLLog(LOG_WRN, fn, "Invalid adapter name: %s, deleting record", entry->value);
            }
            NetCfgHashRemoveAnswer(db, key.c_str());
        } else if (strcmp(entry->vnetField, "HOSTONLY_HOSTADDR") == 0) {
            if (!ConvertHostAddr(db, entry)) {
                return false;
            }
            NetCfgHashRemoveAnswer(db, key.c_str());
        }
    }
    return true;
}

// A backup must come from root or from the caller and be writable by its owner alone:
// anything else could have been planted to rewrite the host's networks.
bool TrustedImportFile(const char *path)
{
    struct stat st;
    // Follows symbolic links, so owner and mode are those of the file a link leads to.
    if (stat(path, &st) != 0) {
        return true;  // the load reports a missing file
    }
    // Mode 0644 passes and 0664 is refused.
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        VNLLog(LOG_ERR, "VNLNetCfgImportConfig",
               "Refusing backup file %s: it must belong to root or the caller and be writable by its owner only",
               path);
        return false;
    }
    return true;
}

// Uses lstat so that a dangling symbolic link counts as a name already taken.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Until it is published as netCfgDB, the imported cache is owned here and has to be unloaded on
// the ways out. The live file is not touched before cleaning and conversion have succeeded, so a
// failure up to there can simply return.
Bool VNLNetCfgImportConfig(const char *importFile, const char *dbFile)
{
    const char *fn = "VNLNetCfgImportConfig";
    VNLNetworkConfigurationDB *imported = NULL;
    if (importFile == NULL || dbFile == NULL || !TrustedImportFile(importFile) ||
        !VNLNetCfgLoad(importFile, &imported, TRUE)) {
        VNLLog(LOG_ERR, fn, "Failed to parse and load configuration data from backup file: %s",
               importFile == NULL ? "(null)" : importFile);
        return FALSE;
    }
    VNLLog(LOG_INFO2, fn, "Source version - %u,%u, Destination version - %u,%u",
           imported->dbFileMajorVersion, imported->dbFileMinorVersion, 1u, 0u);
    if (!CleanupDatabaseFields(imported) || !UpdateDatabaseFields(imported)) {
        VNLLog(LOG_ERR, fn, "Failed to update fields in backup database cache");
        VNLNetCfgUnload(&imported, FALSE);
        return FALSE;
    }
    VNLLog(LOG_INFO2, fn, "Updated database fields");

    // Remembered before the unload below; it decides later whether the imported cache is kept or
    // released and whether the old one must be reloaded.
    bool hadDefault = netCfgDB != NULL;
    bool movedAside = false;
    bool creating = false;
    std::string backupName;
    bool ok = !hadDefault || VNLNetCfgUnload(NULL, FALSE);
    if (!ok) {
        VNLLog(LOG_ERR, fn, "Failed to unload default database cache");
    }
    if (ok && Exists(dbFile)) {
        // Takes the first free number: with .bak.0 and .bak.1 present the result is .bak.2. A
        // failed allocation leaves backupName empty, which ends the loop and counts as a failure.
        for (uint32 n = 0;; n++) {
            char *name = Str_Asprintf(NULL, "%s.bak.%u", dbFile, n);
            backupName = name == NULL ? "" : name;
            free(name);
            if (backupName.empty() || !Exists(backupName)) {
                break;
            }
        }
        // Creating the file claims the name, and rename then replaces it with the live file. If
        // rename fails, the placeholder has to be deleted again.
        if (backupName.empty() || !VNLCreateFile(0, CUSTOM_FILENAME, backupName.c_str())) {
            VNLLog(LOG_ERR, fn, "Failed to create backup file: %s", backupName.c_str());
            ok = false;
        } else if (rename(dbFile, backupName.c_str()) != 0) {
            VNLLog(LOG_ERR, fn, "Failed to backup existing database file, error: %s", strerror(errno));
            unlink(backupName.c_str());
            ok = false;
        } else {
            movedAside = true;
            VNLLog(LOG_INFO, fn, "Renamed database file: %s to: %s", dbFile, backupName.c_str());
        }
    } else if (ok) {
        creating = true;
    }
    if (ok && !NetCfgWriteDatabaseFile(imported, dbFile, FALSE)) {
        VNLLog(LOG_ERR, fn, "Failed to write to database file: %s", dbFile);
        ok = false;
    }
    // The imported cache becomes the default. Its handle still belongs to the backup file, so it
    // is closed, and name and flags are switched to the live file before that is opened.
    if (ok && hadDefault) {
        fclose(imported->file);
        imported->file = NULL;
        char *name = strdup(dbFile);
        if (name == NULL) {
            VNLLog(LOG_ERR, fn, "Failed to copy DB file name");
            ok = false;
        } else {
            free(imported->fileName);
            imported->fileName = name;
            imported->backupFile = false;
            imported->modified = false;
            imported->file = fopen(dbFile, "ab+e");
            if (imported->file == NULL) {
                VNLLog(LOG_ERR, fn, "Failed to open database file after import, error: %s",
                       strerror(errno));
                ok = false;
            } else {
                VNLLog(LOG_ERR, fn, "Reopened database file: %s", dbFile);
                netCfgDB = imported;
                // Gives up local ownership, so the code below does not unload what is now the
                // default.
                imported = NULL;
            }
        }
    } else if (ok && !VNLNetCfgUnload(&imported, FALSE)) {
        VNLLog(LOG_ERR, fn, "Failed to unload backup database cache");
        ok = false;
    }
    if (ok) {
        return TRUE;
    }

    if (imported != NULL) {
        VNLNetCfgUnload(&imported, FALSE);
    }
    bool oldFileBack = !movedAside;
    if (movedAside) {
        // The rename also replaces a partly written new file, if there is one.
        if (rename(backupName.c_str(), dbFile) == 0) {
            VNLLog(LOG_INFO, fn, "Restored database file during error handling");
            oldFileBack = true;
        } else {
            VNLLog(LOG_ERR, fn, "Failed to restore database file during error handling from: %s to %s",
                   backupName.c_str(), dbFile);
        }
    } else if (creating) {
        unlink(dbFile);
    }
    // Reloads the old cache if the default was unloaded and its file is in place. While the old
    // file still has its backup name, loading dbFile would not bring back the old content.
    if (hadDefault && netCfgDB == NULL && oldFileBack && !VNLNetCfgLoad(dbFile, NULL, FALSE)) {
        VNLLog(LOG_ERR, fn, "Failed to restore the default database cache, during error handling");
    }
    return FALSE;
}
