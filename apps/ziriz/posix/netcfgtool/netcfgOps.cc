// The operations over every network: writing the configuration files, starting, stopping
// and reporting the services, the default networks, clean-up and restore.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "cfThreads.h"
#include "netcfgtool.h"
#include "vthread.h"

namespace {

// Applies one operation to every network and builds the settings those operations work from. A
// start has two phases: PrepareStart fills a record for each network with something to start, some
// with a thread, and RunStartPhase polls the records and starts the services on the calling
// thread. Stops note the networks they changed, so that RestartStoppedNetworks can bring back just
// those. The default and restore flows change the database, load the library and then propagate
// the result into the DHCP and NAT files. Callers load the library before an operation and unload
// it afterwards.
typedef struct ThreadStatusStruct {
    std::atomic<bool> completed;  // the subnet check is done (published after ping)
    std::atomic<bool> ping;       // the subnet is in use by someone else
    // Set once the record has been handled, even when a service failed; only the polling thread
    // uses it.
    Bool serviceStarted;
    uint32 vnet;
    CFThreadsID t;  // 0: none
    // The record's own copy, freed by RunStartPhase once the services have been tried.
    VNL_FeatureStruct *ft;
} ThreadStatusStruct;

const unsigned kPollMicroseconds = 500000;

// The caller frees the name.
char *VnetName(uint32 vnet)
{
    return Str_AsprintfSafe(NULL, "ziriz%u", vnet);
}

// The network's identity goes in first, because the library reads it from the same struct that it
// fills with the features.
Bool FillFeatures(uint32 vnet, VNL_FeatureStruct *ft)
{
    memset(ft, 0, sizeof *ft);
    ft->version = 1;
    ft->network.version = 1;
    ft->network.networkType = 1;
    ft->network.networkName.number = (int32)vnet;
    return VNL_GetVnetFeatures(ft);
}

// Looks at the configured side (CF) only; a service that merely runs (RT) does not count.
bool HasSomething(const VNL_FeatureStruct *ft)
{
    return ft->hasSubnet || ft->CF.dhcp || ft->CF.nat || ft->CF.bridge || ft->CF.hostOnlyAdapter;
}

void LogFeatures(const char *name, const VNL_FeatureStruct *ft)
{
    if (HasSomething(ft)) {
        LogMesg(LOG_DBG, "Features configured on %s are: %s %s %s %s %s", name,
                ft->hasSubnet ? "subnet" : "", ft->CF.dhcp ? "DHCP" : "", ft->CF.nat ? "NAT" : "",
                ft->CF.bridge ? "Bridge" : "", ft->CF.hostOnlyAdapter ? "HostOnlyAdapter" : "");
    }
    if (ft->RT.dhcp || ft->RT.nat || ft->RT.bridge || ft->RT.hostOnlyAdapter) {
        LogMesg(LOG_DBG, "Runtime features on %s are: %s %s %s %s", name, ft->RT.dhcp ? "DHCP" : "",
                ft->RT.nat ? "NAT" : "", ft->RT.bridge ? "Bridge" : "",
                ft->RT.hostOnlyAdapter ? "HostOnlyAdapter" : "");
    }
}

// Sends no ping: each subnet it is given is reported as free.
void PingAndCheckSubnetThreadFunct(ThreadStatusStruct *record)
{
    char *name = VnetName(record->vnet);
    LogMesg(LOG_DBG, "Skipping ping for subnet configured for %s", name);
    // The result is stored before completed, with release order, so a poller that sees completed
    // also sees this value.
    record->ping.store(false, std::memory_order_release);
    record->completed.store(true, std::memory_order_release);
    LogMesg(LOG_DBG, "Subnet configured for %s is %savailable", name, "");
    free(name);
}

// Needed because the caller's struct lives for one pass of its loop, while the record is read
// after the loop has ended.
VNL_FeatureStruct *CopyFeatures(const VNL_FeatureStruct *ft)
{
    auto *copy = (VNL_FeatureStruct *)malloc(sizeof(VNL_FeatureStruct));
    if (copy == NULL) {
        Panic("Unrecoverable memory allocation failure\n");
    }
    *copy = *ft;
    return copy;
}

// Fills record *j for a network with something to start; false when no thread could be had.
bool PrepareStart(ThreadStatusStruct *records, uint32 *j, uint32 vnet, const char *name,
                  const VNL_FeatureStruct *ft)
{
    // A network with nothing but a bridge gets no record, as no bridge service is started here.
    // That is success, and *j stays as it was.
    if (!ft->hasSubnet && !ft->CF.dhcp && !ft->CF.nat && !ft->CF.hostOnlyAdapter) {
        return true;
    }
    LogMesg(LOG_DBG, "Creating thread #: %u to ping subnet on %s", *j, name);
    ThreadStatusStruct *r = &records[*j];
    r->completed.store(false);
    r->serviceStarted = FALSE;
    r->vnet = vnet;
    // Something already runs on this network, so its subnet is not checked. The record is born
    // completed and without a thread, but still goes through StartServices, which starts whatever
    // is not yet running.
    if (ft->RT.dhcp || ft->RT.nat || ft->RT.hostOnlyAdapter) {
        r->ft = CopyFeatures(ft);
        r->ping.store(false);
        r->completed.store(true);
        r->t = 0;
        (*j)++;
        return true;
    }
    // The record must be complete before the thread starts, since the thread works on it through
    // the pointer.
    r->ft = CopyFeatures(ft);
    // The check ends by itself at once: nothing to stop.
    r->t = CFThreads_Start([r] { PingAndCheckSubnetThreadFunct(r); }, [] {});
    // *j is not advanced, so the next network takes over this slot and the polling never sees the
    // failed one.
    if (r->t == 0) {
        free(r->ft);
        r->ft = NULL;
        LogMesg(LOG_ERR, "Failed to start some services on %s", name);
        return false;
    }
    (*j)++;
    return true;
}

// What the last start or stop changed, for its closing line.
unsigned servicesChanged;
// The networks whose services the stops of this run ended.
std::vector<uint32> stoppedNetworks;
// While not empty, a start visits only these networks.
std::vector<uint32> startOnly;

// ": the daemon program ... is missing" when that is why a service did not start.
std::string MissingProgram(uint32 serviceType)
{
    char program[1024];
    // Returns an empty text when the program cannot be named or is executable, in which case the
    // failure has another cause.
    if (!VNL_GetServiceProgram(serviceType, program, sizeof program) ||
        access(program, X_OK) == 0) {
        return "";
    }
    return std::string(": the daemon program \"") + program + "\" is missing or not executable (" +
           strerror(errno) + ")";
}

// Starts one daemon unless it already runs; false when it failed.
bool StartDaemon(const char *name, uint32 serviceType, const char *desc, bool running)
{
    // Already running is success but not a change, so a start that finds everything running can
    // say so in its closing line.
    if (running) {
        LogMesg(LOG_INFO, "%s service on %s is already running", desc, name);
        return true;
    }
    if (VNL_StartService(name, serviceType)) {
        LogMesg(LOG_INFO, "Started %s service on %s", desc, name);
        servicesChanged++;
        return true;
    }
    LogMesg(LOG_ERR, "Failed to start %s service on %s%s", desc, name,
            MissingProgram(serviceType).c_str());
    return false;
}

// Starts what a checked network has configured; false when any of it failed.
bool StartServices(const char *name, const ThreadStatusStruct *r)
{
    if (r->ping.load(std::memory_order_acquire)) {
        LogMesg(LOG_ERR,
                "Subnet on %s is no longer available for usage, please run the network editor to "
                "reconfigure different subnet",
                name);
        return false;
    }
    bool ok = true;
    if (r->ft->CF.dhcp) {
        // The call stands left of && so that it is made even after an earlier failure. The other
        // way round, a failed DHCP would keep NAT from being tried.
        ok = StartDaemon(name, VNL_SERVICE_DHCP, "DHCP", r->ft->RT.dhcp) && ok;
    }
    if (r->ft->CF.nat) {
        ok = StartDaemon(name, VNL_SERVICE_NAT, "NAT", r->ft->RT.nat) && ok;
    }
    if (r->ft->CF.hostOnlyAdapter) {
        if (r->ft->RT.hostOnlyAdapter) {
            LogMesg(LOG_INFO, "Hostonly virtual adapter on %s is already enabled", name);
        } else if (VNL_EnableNetworkAdapter(name)) {
            LogMesg(LOG_INFO, "Enabled hostonly virtual adapter on %s", name);
            servicesChanged++;
        } else {
            LogMesg(LOG_ERR, "Failed to enable hostonly virtual adapter on %s%s", name,
                    MissingProgram(VNL_SERVICE_NETIFUP).c_str());
            ok = false;
        }
    }
    return ok;
}

// Polls the records until every one is handled; false when any start failed.
bool RunStartPhase(ThreadStatusStruct *records, uint32 j)
{
    bool ok = true;
    // With no records the loop is skipped, so there is not even the first half-second wait.
    bool busy = j != 0;
    while (busy) {
        usleep(kPollMicroseconds);
        busy = false;
        for (uint32 k = 0; k < j; k++) {
            ThreadStatusStruct *r = &records[k];
            if (!r->completed.load(std::memory_order_acquire)) {
                // One unfinished check asks for another round. With two records, one ready and one
                // not, the first is started now and skipped in the next round, while the second is
                // looked at again.
                busy = true;
                continue;
            }
            if (r->serviceStarted) {
                continue;
            }
            char *name = VnetName(r->vnet);
            LogMesg(LOG_DBG, "Checking if services on %s can be started, thread #%u", name, k);
            ok = StartServices(name, r) && ok;
            // Set whatever the outcome: a failed start is not retried, and a second visit would
            // read the features freed just below.
            r->serviceStarted = TRUE;
            free(r->ft);
            r->ft = NULL;
            // The check has already reported completion, so the join waits only for the thread's
            // last few lines.
            if (r->t != 0) {
                CFThreads_Join(r->t);
            }
            LogMesg(LOG_DBG, "Finished processing thread #%u on %s", k, name);
            free(name);
        }
    }
    return ok;
}

// The status lines of one network; false when something configured does not run.
bool ReportStatus(const char *name, const VNL_FeatureStruct *ft)
{
    // Each offset finds the same one-byte flag in both CF and RT. The second %s takes either
    // nothing or "not ", giving "is running" or "is not running".
    static const struct {
        const char *text;
        size_t offset;
    } kServices[] = {
        {"Bridge networking on %s is %srunning", offsetof(VNL_Feature, bridge)},
        {"DHCP service on %s is %srunning", offsetof(VNL_Feature, dhcp)},
        {"NAT service on %s is %srunning", offsetof(VNL_Feature, nat)},
    };
    bool ok = true;
    for (const auto &s : kServices) {
        bool configured = ((const uint8 *)&ft->CF)[s.offset] != 0;
        bool running = ((const uint8 *)&ft->RT)[s.offset] != 0;
        // No bridge daemon is started on this host: a bridge that does not run is no fault,
        // and is not reported as one.
        bool needsDaemon = s.offset != offsetof(VNL_Feature, bridge);
        // A service that runs without being configured is shown too, though it is not counted as a
        // fault.
        if (running || (configured && needsDaemon)) {
            LogMesg(LOG_INFO, s.text, name, running ? "" : "not ");
        }
        // DHCP configured but stopped makes this false; a bridge in the same state leaves it as it
        // was.
        ok = ok && (!configured || running || !needsDaemon);
    }
    if (ft->CF.hostOnlyAdapter || ft->RT.hostOnlyAdapter) {
        LogMesg(LOG_INFO, "Hostonly virtual adapter on %s is %s", name,
                ft->RT.hostOnlyAdapter ? "enabled" : "disabled");
    }
    return ok && (!ft->CF.hostOnlyAdapter || ft->RT.hostOnlyAdapter);
}

void LogOperationEnd(uint16 operation, int result, const std::string &failing)
{
    // A propagate has no closing line here; its callers report the outcome themselves.
    if (operation == POST_CONFIG_START || operation == POST_CONFIG_STOP) {
        bool start = operation == POST_CONFIG_START;
        if (result != 0) {
            LogMesg(LOG_ERR, "Failed to %s some/all services", start ? "start" : "stop");
        } else if (servicesChanged == 0) {
            // The stop inside a configure says nothing when nothing ran.
            LogMesg(start || arguments.stopVnets ? LOG_INFO : LOG_DBG,
                    start ? "No service needed starting: all configured services already run"
                          : "No service was running: nothing to stop");
        } else {
            LogMesg(LOG_INFO, "%s all configured services on all networks",
                    start ? "Started" : "Stopped");
        }
    } else if (operation == POST_CONFIG_STATUS) {
        if (result != 0) {
            LogMesg(LOG_ERR, "Some/All of the configured services are not running, on:%s",
                    failing.c_str());
        } else {
            LogMesg(LOG_INFO, "All the services configured on all the networks are running");
        }
    }
}

}  // namespace

// Both files are tried even if the first fails. The features only choose between "create" and
// "remove" in the messages; the library calls are the same either way.
int PropagateNetworkConfiguration(const char *vnet, const VNL_FeatureStruct *ft)
{
    int result = 0;
    if (!VNL_UpdateDHCPFromConfig(vnet)) {
        LogMesg(LOG_ERR, "Failed to %s DHCP configuration file for network %s",
                ft->CF.dhcp ? "create" : "remove", vnet);
        result = 1;
    }
    if (!VNL_UpdateNATFromConfig(vnet)) {
        LogMesg(LOG_ERR, "Failed to %s NAT configuration file for network %s",
                ft->CF.nat ? "create" : "remove", vnet);
        result = 1;
    }
    return result;
}

int NetworkServiceStop(const char *vnet, const VNL_FeatureStruct *ft)
{
    int result = 0;
    // Goes by what runs, not by what is configured, so a service whose setting has been switched
    // off is still stopped. A failure is recorded and the remaining services are still tried.
    if (ft->RT.dhcp) {
        bool ok = VNL_StopService(vnet, VNL_SERVICE_DHCP);
        LogMesg(ok ? LOG_INFO : LOG_ERR,
                ok ? "Stopped DHCP service on %s" : "Failed to stop DHCP service on %s", vnet);
        result |= ok ? 0 : 1;
        servicesChanged += ok ? 1 : 0;
    }
    if (ft->RT.nat) {
        bool ok = VNL_StopService(vnet, VNL_SERVICE_NAT);
        LogMesg(ok ? LOG_INFO : LOG_ERR,
                ok ? "Stopped NAT service on %s" : "Failed to stop NAT service on %s", vnet);
        result |= ok ? 0 : 1;
        servicesChanged += ok ? 1 : 0;
    }
    // Two signs are checked, so the adapter is also disabled when its flag is off but its NETIFUP
    // service still runs.
    if (ft->RT.hostOnlyAdapter ||
        VNL_GetServiceStatus(vnet, VNL_SERVICE_NETIFUP) == VNL_SERVICE_STATUS_RUNNING) {
        bool ok = VNL_DisableNetworkAdapter(vnet);
        LogMesg(ok ? LOG_INFO : LOG_ERR,
                ok ? "Disabled hostonly virtual adapter on %s"
                   : "Failed to disable hostonly virtual adapter %s",
                vnet);
        result |= ok ? 0 : 1;
        servicesChanged += ok ? 1 : 0;
    }
    return result;
}

int DoPostConfigurationOperation(uint16 operation)
{
    uint32 count = VNL_GetNumberOfVnets();
    if (count == 0) {
        LogMesg(LOG_DBG, "Failed to query the number of networks");
        return 1;
    }
    int result = 0;
    ThreadStatusStruct *records = NULL;
    uint32 j = 0;
    std::string failing;
    servicesChanged = 0;
    if (operation == POST_CONFIG_START) {
        // A network takes at most one record, so count is enough; the parentheses zero them all.
        records = new ThreadStatusStruct[count]();
    }
    for (uint32 i = 0; i < count; i++) {
        char *name = VnetName(i);
        VNL_FeatureStruct ft;
        // One unreadable network makes the result a failure, but the others are still handled.
        if (!FillFeatures(i, &ft)) {
            LogMesg(LOG_ERR, "Failed to determine features for network %s", name);
            result = 1;
            free(name);
            continue;
        }
        if (arguments.verbose) {
            LogFeatures(name, &ft);
        }
        switch (operation) {
            case POST_CONFIG_PROPAGATE:
                result |= PropagateNetworkConfiguration(name, &ft);
                break;
            case POST_CONFIG_STOP: {
                unsigned before = servicesChanged;
                result |= NetworkServiceStop(name, &ft);
                // A changed count shows that this stop really ended something. One run can stop
                // twice, for example before an export and again in a clean-up after an error, so a
                // network already listed is not added again.
                if (servicesChanged != before &&
                    std::find(stoppedNetworks.begin(), stoppedNetworks.end(), i) ==
                        stoppedNetworks.end()) {
                    stoppedNetworks.push_back(i);
                }
                break;
            }
            case POST_CONFIG_START:
                // An empty list means no restriction, as for a plain start.
                if (startOnly.empty() ||
                    std::find(startOnly.begin(), startOnly.end(), i) != startOnly.end()) {
                    result |= PrepareStart(records, &j, i, name, &ft) ? 0 : 1;
                }
                break;
            case POST_CONFIG_STATUS:
                if (!ReportStatus(name, &ft)) {
                    // The leading space fits the closing line's "on:%s", giving "on: ziriz1
                    // ziriz8".
                    failing += std::string(" ") + name;
                    result = 1;
                }
                break;
            default:
                break;
        }
        free(name);
    }
    if (operation == POST_CONFIG_START) {
        // The records may be deleted only after this returns, because by then every check thread
        // that uses them has been joined.
        result |= RunStartPhase(records, j) ? 0 : 1;
        delete[] records;
    }
    LogOperationEnd(operation, result, failing);
    return result;
}

// Starts only the networks that this run stopped; one that was not running before stays down. With
// nothing stopped it succeeds without loading the library.
int RestartStoppedNetworks(void)
{
    if (stoppedNetworks.empty()) {
        return 0;
    }
    LogMesg(LOG_INFO, "Starting again the services the configure stopped");
    // Stays a failure if the library cannot be loaded.
    int result = 1;
    if (InitLibrary(TRUE)) {
        static bool threadsReady;
        if (!threadsReady) {
            VThread_Init(3, "netcfgtool");
            threadsReady = true;
        }
        // Known to be non-empty because of the check at the top; an empty list would start every
        // network. It is cleared after the start so that the limit does not outlast it.
        startOnly = stoppedNetworks;
        result = DoPostConfigurationOperation(POST_CONFIG_START);
        startOnly.clear();
        InitLibrary(FALSE);
    }
    stoppedNetworks.clear();
    return result;
}

namespace {

// One row of the default set-up. The failure text must hold exactly one %s, which receives vnet.
struct NetworkStep {
    const char *vnet;
    Bool (*step)(const char *vnet);
    const char *failure;
};

// This and the next three wrappers give library calls with different parameters the single
// signature that a step needs.
Bool AssignSubnet(const char *vnet)
{
    return VNL_AssignSubnetAddressToVnet(vnet, TRUE);
}

Bool UseAdapter(const char *vnet)
{
    return VNL_SetVnetUseAdapter(vnet, TRUE, FALSE);
}

Bool UseDHCP(const char *vnet)
{
    return VNL_SetVnetUseDHCP(vnet, TRUE, FALSE);
}

Bool UseNAT(const char *vnet)
{
    return VNL_SetVnetUseNAT(vnet, TRUE, FALSE);
}

// Ignores the name and always sets network 0, which matches its "ziriz0" row.
Bool DefaultBridge(const char *)
{
    VNL_VirtualNetworkId id = {};
    id.version = 1;
    id.networkType = 1;
    id.networkName.number = 0;
    return VNL_SetBridgeDefaultNetwork(&id);
}

// The default networks, in order; the first failing step ends them.
bool ConfigureDefaultNetworks(void)
{
    static const NetworkStep kSteps[] = {
        {"ziriz0", DefaultBridge, "Failed to create default auto bridged network %s"},
        {"ziriz1", AssignSubnet, "Failed to assign subnet address to hostonly network: %s"},
        {"ziriz1", UseAdapter, "Failed to add hostonly virtual adapter to hostonly network %s"},
        {"ziriz1", UseDHCP, "Failed to add DHCP to hostonly network %s"},
        {"ziriz8", AssignSubnet, "Failed to assign subnet address to NAT nework %s"},
        {"ziriz8", UseAdapter, "Failed to add hostonly virtual adapter to NAT network %s"},
        {"ziriz8", UseDHCP, "Failed to add DHCP to NAT network %s"},
        {"ziriz8", UseNAT, "Failed to add NAT to NAT network %s"},
    };
    const char *announced = NULL;
    for (const NetworkStep &s : kSteps) {
        // The headline appears when the name changes from the row before, so rows of one network
        // must stay together: the four ziriz8 rows print it once.
        if (announced == NULL || strcmp(announced, s.vnet) != 0) {
            announced = s.vnet;
            if (strcmp(s.vnet, "ziriz0") == 0) {
                LogMesg(LOG_INFO, "Configuring Bridged network %s", s.vnet);
            } else if (strcmp(s.vnet, "ziriz1") == 0) {
                LogMesg(LOG_INFO, "Configuring hostonly network %s, probing for unused subnet ...",
                        s.vnet);
            } else {
                LogMesg(LOG_INFO, "Configuring NAT network %s, probing for unused subnet ...",
                        s.vnet);
            }
        }
        // Asked between steps, so a step that has begun is finished before the configure stops.
        if (NetcfgInterrupted()) {
            return false;
        }
        if (!s.step(s.vnet)) {
            char ping[PATH_MAX];
            // Only a failed subnet step can be due to a missing ping program, so the hint is
            // limited to that step and to the case where none is found.
            if (s.step == AssignSubnet && !VNL_FindPingProgram(ping, sizeof ping)) {
                LogMesg(LOG_ERR, "Cannot find the ping program that probes for unused subnets "
                                 "(looked in /bin, /usr/bin, /sbin and /usr/sbin below the root, "
                                 "then on PATH)");
            }
            LogMesg(LOG_ERR, s.failure, s.vnet);
            return false;
        }
    }
    return true;
}

}  // namespace

int ConfigureDefaultSettings(void)
{
    // Unloaded before the database is created anew, so that the load below starts from the new one
    // and not from what was in memory.
    InitLibrary(FALSE);
    if (!VNL_CreateNetworkingDB(TRUE)) {
        LogMesg(LOG_ERR, "Failed to create new networking database");
        return 1;
    }
    bool ok = InitLibrary(TRUE) && ConfigureDefaultNetworks();
    if (ok) {
        ok = DoPostConfigurationOperation(POST_CONFIG_PROPAGATE) == 0;
        LogMesg(LOG_DBG, "%s config information for default configuration",
                ok ? "Propagated" : "Failed to propagate");
        if (ok) {
            LogMesg(LOG_INFO, "Configured default networks - Bridged, Hostonly, NAT");
        } else {
            LogMesg(LOG_ERR, "Failed to configure default network settings");
        }
    }
    // A partly built set of default networks is not kept. The library is unloaded first because
    // the clean-up does its own load, which would otherwise be skipped.
    if (!ok) {
        LogMesg(LOG_DBG, "Cleaning up existing database on error");
        InitLibrary(FALSE);
        CleanupNetworkSettings();
    }
    InitLibrary(FALSE);
    return ok ? 0 : 1;
}

int CleanupNetworkSettings(void)
{
    // A database that is missing or cannot be read is left alone, and this still counts as
    // success.
    if (!VNL_CanReadNetworkingDB()) {
        LogMesg(LOG_DBG, "Configuration database not found");
        return 0;
    }
    uint32 count = VNL_GetNumberOfVnets();
    if (InitLibrary(TRUE)) {
        // Services are stopped while the database still lists their networks; once these are
        // deleted, the walk could not find their features. The networks ended here are remembered
        // for the later restart.
        DoPostConfigurationOperation(POST_CONFIG_STOP);
        LogMesg(LOG_DBG, "Making sure all services are stopped");
        for (uint32 i = 0; i < count; i++) {
            char *name = VnetName(i);
            VNL_DeleteVnetFromDatabase(name);
            free(name);
        }
        InitLibrary(FALSE);
    }
    // Reached even when the library did not load: the file is then deleted without the stop and
    // the removal of single networks.
    if (!VNL_DeleteNetworkingDB()) {
        LogMesg(LOG_DBG, "Failed to delete configuration database");
        return 1;
    }
    LogMesg(LOG_DBG, "Cleaned up existing configuration");
    return 0;
}

namespace {

// The networks with a subnet or a configured feature.
unsigned ConfiguredNetworks(void)
{
    unsigned configured = 0;
    for (uint32 i = 0; i < VNL_GetNumberOfVnets(); i++) {
        VNL_FeatureStruct ft;
        // A network whose features cannot be read counts as not configured, and its struct is not
        // looked at.
        configured += FillFeatures(i, &ft) && HasSomething(&ft) ? 1 : 0;
    }
    return configured;
}

}  // namespace

int RestoreNetworkSettings(const char *backupFile, Bool migrate)
{
    // An upgrade restores from a temporary export that is gone when the configure ends.
    const char *shown = backupFile == NULL ? "" : migrate ? backupFile : "(temporary export)";
    if (NetcfgInterrupted()) {
        return 1;
    }
    // Runs with the library unloaded, as both callers see to, so the load that follows takes in
    // the imported settings.
    if (!VNL_ImportDatabaseFromFile(backupFile)) {
        LogMesg(LOG_ERR, "Failed to import configuration information from backup file %s", shown);
        return 1;
    }
    int result = 1;
    if (InitLibrary(TRUE)) {
        result = DoPostConfigurationOperation(POST_CONFIG_PROPAGATE);
        LogMesg(LOG_DBG, "%s config information for %s settings",
                result == 0 ? "Propagated" : "Failed to propagate",
                migrate ? "migrated" : "restored");
    }
    if (result != 0) {
        LogMesg(LOG_ERR, "Failed to restore network settings from backup file \"%s\"", shown);
        // Only a migration cleans up here. After a failed upgrade the database stays as imported
        // until RunConfigure puts the saved files back.
        if (migrate) {
            LogMesg(LOG_DBG, "Cleaning up configuration database on error");
            InitLibrary(FALSE);
            CleanupNetworkSettings();
        }
    } else if (ConfiguredNetworks() == 0) {
        LogMesg(LOG_ERR,
                "Failed to restore network settings from backup file \"%s\": it holds no network "
                "settings",
                shown);
        result = 1;
    } else {
        LogMesg(LOG_INFO, "Restored network settings");
    }
    InitLibrary(FALSE);
    return result;
}
