// The public calls beyond one network's settings: the default bridge and host adapters, the
// host-only adapter's switch, the service daemons, and the networking database as a whole.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "locations.h"
#include "vnlApiFrame.h"

namespace {

const char kEntryBanner[] = "\n----------------------------------\nEntering API Function, %s:%d\n";
const char kExitBanner[] = "\nExiting API Function, %s:%d\n-----------\n";
const char kExportFolder[] = "export";
const char kExportName[] = "networking_export";

bool IsVnet(int32 vnet)
{
    return vnet >= 0 && vnet < VNL_NUM_VNETS;
}

// The library log of a call that runs without the library; closed again by the destructor
// when this call opened it.
class StandaloneLog {
public:
    StandaloneLog()
    {
        if (vnlContext.usageCount != 0 || vnlContext.log != NULL) {
            return;
        }
        opened_ = VNLOpenDefaultLog();
        if (opened_) {
            savedLevel_ = vnlContext.vnlLogLevel;
            vnlContext.vnlLogLevel = VNL_DEFAULT_LOG_LEVEL;
        }
    }
    ~StandaloneLog()
    {
        if (opened_) {
            fclose(vnlContext.log);
            vnlContext.log = NULL;
            vnlContext.vnlLogLevel = savedLevel_;
        }
    }
    StandaloneLog(const StandaloneLog &) = delete;
    StandaloneLog &operator=(const StandaloneLog &) = delete;

private:
    bool opened_ = false;
    uint32 savedLevel_ = VNL_DEFAULT_LOG_LEVEL;
};

// The file-creation records and the log of a call that may run without the library.
class StandaloneSession {
public:
    explicit StandaloneSession(const char *fn) : needed_(vnlContext.usageCount == 0)
    {
        if (!needed_) {
            ok_ = true;
            return;
        }
        ok_ = VNLFileDirBookkeepingDBLoad();
        log_ = new StandaloneLog();
        if (!ok_) {
            VNLLog(LOG_ERR, fn, "Failed to load the file creation database");
        }
    }
    ~StandaloneSession()
    {
        if (needed_) {
            if (ok_) {
                VNLFileDirBookkeepingDBUnload();
            }
            delete log_;
        }
    }
    StandaloneSession(const StandaloneSession &) = delete;
    StandaloneSession &operator=(const StandaloneSession &) = delete;
    bool Ok() const { return ok_; }

private:
    bool needed_;
    bool ok_ = false;
    StandaloneLog *log_ = NULL;
};

bool DatabasePath(const char *fn, char *path, size_t size)
{
    if (!VNLGetFileName(0, NETWORKING_DB_FILE, path, size)) {
        VNLLog(LOG_ERR, fn, "Failed to get the path of networking DB file");
        return false;
    }
    return true;
}

bool PathExists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

}  // namespace

/*
 * Bridging and host adapters.
 */

Bool VNL_GetBridgeDefaultNetwork(VNL_VirtualNetworkId *netId)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - n: %p", (void *)netId);
    if (netId == NULL) {
        VNLLog(LOG_ERR, fn, "Invalid argument - netId: %p", (void *)netId);
        return FALSE;
    }
    if (netId->version != 1) {
        VNLLog(LOG_ERR, fn, "Unsupported version number: %u", netId->version);
        return FALSE;
    }
    int32 vnet;
    if (!VNLGetDefaultBridgeVnet(&vnet)) {
        VNLLog(LOG_ERR, fn, "Failed to get value of default bridge");
        return FALSE;
    }
    netId->networkType = 1;
    netId->networkName.number = vnet;
    return TRUE;
}

namespace {

// Restarts the bridge service of a ziriz, not forcefully; *running tells whether it ran.
bool RestartBridge(int32 vnet, Bool *running)
{
    *running = FALSE;
    return !IsVnet(vnet) || VNLRestartService(vnet, VNET_SERVICE_BRIDGE, running, NULL, FALSE);
}

// The forceful restart of an undo, for a bridge service that had been running.
void RestartBridgeForUndo(const char *fn, int32 vnet, bool wasRunning, const char *failure)
{
    if (IsVnet(vnet) && wasRunning &&
        !VNLRestartService(vnet, VNET_SERVICE_BRIDGE, NULL, NULL, TRUE)) {
        VNLLog(LOG_ERR, fn, failure, vnet);
    }
}

Bool ChangeDefaultBridge(const char *fn, int32 oldDefault, int32 requested)
{
    int32 source = requested == -1 ? oldDefault : -1;
    int32 destination = requested == -1 ? oldDefault : requested;
    VNL_HostAdapter *list = NULL;
    uint32 count = 0;
    Bool oldRunning = FALSE;
    Bool newRunning = FALSE;
    bool ok = false;
    if (!VNLGetVnetBridge(source, &count, &list)) {
        VNLLog(LOG_ERR, fn, "Error creating list of adapters on host");
        return FALSE;
    }
    VNLLog(LOG_INFO2, fn, "Obtained list of %u adapters", count);
    if (!VNLSetBridgeMappingForMultipleAdapters(destination, list)) {
        VNLLog(LOG_ERR, fn, "Failed to set the bridge mappings, vnet: %d", destination);
    } else if (!VNLSetDefaultBridgeVnet(requested)) {
        VNLLog(LOG_INFO, fn, "Failed to set value of default bridge: %d", requested);
    } else if (!RestartBridge(oldDefault, &oldRunning)) {
        VNLLog(LOG_ERR, fn, "Failed to restart bridge service on old default bridge: %d", oldDefault);
    } else if (!RestartBridge(requested, &newRunning)) {
        VNLLog(LOG_ERR, fn, "Failed to restart bridge service on new default bridge: %d", requested);
    } else {
        ok = true;
    }
    if (!ok) {
        if (!VNLSetDefaultBridgeVnet(oldDefault)) {
            VNLLog(LOG_INFO, fn, "Failed to restore value of default bridge: %d", oldDefault);
        }
        if (!VNLSetBridgeMappingForMultipleAdapters(source, list)) {
            VNLLog(LOG_ERR, fn, "Failed to restore the bridge mappings for vnet: %d", source);
        }
        RestartBridgeForUndo(fn, oldDefault, oldRunning,
                             "Failed to restart bridge service on old default bridge: %d during cleanup");
        RestartBridgeForUndo(fn, requested, newRunning,
                             "Failed to restart bridge service on new default bridge: %d during cleanup");
    }
    VNLFreeHostAdapList(&list);
    return ok;
}

}  // namespace

Bool VNL_SetBridgeDefaultNetwork(const VNL_VirtualNetworkId *netId)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - n: %p", (const void *)netId);
    if (netId == NULL || !VNLValidateNetIDStruct(netId)) {
        VNLLog(LOG_ERR, fn, "Invalid arguments - netId: %p", (const void *)netId);
        return FALSE;
    }
    int32 requested = netId->networkName.number;
    if (requested != 0 && requested != -1) {
        VNLLog(LOG_ERR, fn, "Invalid vnet number for default bridge: %d", requested);
        return FALSE;
    }
    int32 current;
    if (!VNLGetDefaultBridgeVnet(&current)) {
        VNLLog(LOG_ERR, fn, "Failed to get value of default bridge");
        return FALSE;
    }
    if (current == requested) {
        VNLLog(LOG_INFO, fn, "Current and requested values of DefaultBridgeVnet are same. Nothing to do");
        return TRUE;
    }
    VNL_API_LOCK(FALSE);
    return ChangeDefaultBridge(fn, current, requested);
}

Bool VNL_GetHostAdapterList(uint32 version, VNL_HostAdapterList **header)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - v: %u, h: %p", version, (void *)header);
    if (header == NULL) {
        VNLLog(LOG_ERR, fn, "Invalid argument - header: %p", (void *)header);
        return FALSE;
    }
    if (version != 1) {
        VNLLog(LOG_ERR, fn, "Unsupported version number: %u", version);
        return FALSE;
    }
    VNL_HostAdapter *inner = NULL;
    uint32 count = 0;
    if (!VNLGetVnetBridge(VNL_ALL_VNETS, &count, &inner)) {
        VNLLog(LOG_ERR, fn, "Error creating list of adapters on host");
        return FALSE;
    }
    VNLLog(LOG_INFO2, fn, "Obtained non-contig list of %u adapters", count);
    Bool ok = FALSE;
    auto *block = (VNL_HostAdapterList *)calloc(1, sizeof(VNL_HostAdapterList) +
                                                       (size_t)count * sizeof(VNL_HostAdapter));
    if (block == NULL) {
        VNLLog(LOG_ERR, fn, "Error in allocating memory for VNL_HostAdapterList");
    } else {
        auto *entries = (VNL_HostAdapter *)(block + 1);
        block->version = 1;
        block->firstAdapter = NULL;
        uint32 walked = 0;
        VNL_HostAdapter *last = NULL;
        for (VNL_HostAdapter *a = inner; a != NULL; a = a->next, walked++) {
            const char *name = a->SystemName.bsdName;
            VNLLog(LOG_INFO2, fn, "Iterating adapter: %s", name);
            if (strncasecmp(name, "ziriz", 5) == 0) {
                VNLLog(LOG_INFO2, fn, "Skipping ziriz virtual adapter: %s", name);
                continue;
            }
            if (block->numAdapters >= count) {
                break;
            }
            VNL_HostAdapter *entry = &entries[block->numAdapters++];
            *entry = *a;
            entry->next = NULL;
            entry->network.version = 1;
            entry->network.networkType = 1;
            if (last == NULL) {
                block->firstAdapter = entry;
            } else {
                last->next = entry;
            }
            last = entry;
            VNLLog(LOG_INFO2, fn, "vnet: %d is bridged to host adapter: %s",
                   entry->network.networkName.number, name);
        }
        if (walked != count) {
            VNLLog(LOG_ERR, fn, "Something wrong with the list operations or count");
            free(block);
        } else {
            *header = block;
            VNLLog(LOG_OK, fn, "Returning list of %u host adapters", block->numAdapters);
            ok = TRUE;
        }
    }
    VNLLog(LOG_INFO2, fn, "Freeing non-contig list of adapters");
    VNLFreeHostAdapList(&inner);
    return ok;
}

void VNL_FreeHostAdapterList(VNL_HostAdapterList *header)
{
    VNLLog(LOG_INFO2, NULL, kEntryBanner, __func__, __LINE__);
    free(header);
    VNLLog(LOG_INFO2, NULL, kExitBanner, __func__, __LINE__);
}

namespace {

struct MovePlan {
    const char *adapter;
    int32 source;
    int32 destination;
    int32 defaultBridge;
    VNL_HostAdapter *displaced;
    Bool destRunning, defaultRunning, sourceRunning;
};

void UndoMove(const char *fn, MovePlan *p)
{
    if (!VNLSetBridgeMappingForAdapter(p->adapter, p->source)) {
        VNLLog(LOG_ERR, fn, "Unable to restore host adapter: %s to its previous vnet: %d",
               p->adapter, p->source);
    }
    if (p->displaced != NULL &&
        !VNLSetBridgeMappingForMultipleAdapters(p->destination, p->displaced)) {
        VNLLog(LOG_ERR, fn, "Failed to move back adapters from default bridge to destination vnet");
    }
    RestartBridgeForUndo(fn, p->source, p->sourceRunning,
                         "Failed to restart bridge service on source vnet: %d, during cleanup");
    RestartBridgeForUndo(fn, p->destination, p->destRunning,
                         "Failed to restart bridge service on destination vnet: %d, during cleanup");
    RestartBridgeForUndo(fn, p->defaultBridge, p->defaultRunning,
                         "Failed to restart bridge service on default bridge vnet: %d, during cleanup");
}

bool ApplyMove(const char *fn, MovePlan *p)
{
    if (!VNLSetBridgeMappingForAdapter(p->adapter, p->destination)) {
        VNLLog(LOG_ERR, fn, "Unable to bridge host adapter: %s to vnet: %d", p->adapter,
               p->destination);
        return false;
    }
    if (p->destination == -1) {
        return true;
    }
    if (p->displaced != NULL &&
        !VNLSetBridgeMappingForMultipleAdapters(p->defaultBridge, p->displaced)) {
        VNLLog(LOG_ERR, fn, "Failed to move adapters from destination vnet to default bridge");
        return false;
    }
    if (!RestartBridge(p->destination, &p->destRunning)) {
        VNLLog(LOG_ERR, fn, "Failed to restart bridge service on destination vnet: %d",
               p->destination);
        return false;
    }
    if (p->defaultBridge != p->destination && !RestartBridge(p->defaultBridge, &p->defaultRunning)) {
        VNLLog(LOG_ERR, fn, "Failed to restart bridge service on default bridge vnet: %d",
               p->defaultBridge);
        return false;
    }
    return true;
}

// The adapter's source network, checked against the caller's claim; false on failure.
bool MoveSource(const char *fn, const char *adapter, const VNL_VirtualNetworkId *source,
                int32 *result)
{
    int32 current;
    if (source == NULL) {
        if (!VNLGetBridgeMappingForAdapter(adapter, &current)) {
            VNLLog(LOG_ERR, fn, "Failed to get the bridge mapping for host adapter: %s, aborting",
                   adapter);
            return false;
        }
        *result = current;
        return true;
    }
    if (!VNLValidateNetIDStruct(source)) {
        VNLLog(LOG_ERR, fn, "Invalid source network");
        return false;
    }
    *result = source->networkName.number;
    VNLLog(LOG_INFO2, fn, "Checking source vnet: %d to see if it is bridged to adapter: %s",
           *result, adapter);
    if (!VNLGetBridgeMappingForAdapter(adapter, &current) || current != *result) {
        VNLLog(LOG_ERR, fn, "Souce vnet: %d is not bridged to specified host adapter: %s", *result,
               adapter);
        return false;
    }
    return true;
}

}  // namespace

Bool VNL_BridgeMoveAdapter(const VNL_HostAdapter *adapter, const VNL_VirtualNetworkId *source,
                           const VNL_VirtualNetworkId *dest)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - a: %p, s: %p, d: %p", (const void *)adapter,
           (const void *)source, (const void *)dest);
    if (adapter == NULL) {
        VNLLog(LOG_ERR, fn, "Invalid arguments - adapter: %p", (const void *)adapter);
        return FALSE;
    }
    if (adapter->version != 1) {
        VNLLog(LOG_ERR, fn, "Unsupported adapter version: %u", adapter->version);
        return FALSE;
    }
    MovePlan p = {};
    p.adapter = adapter->SystemName.bsdName;
    if (!VNLGetDefaultBridgeVnet(&p.defaultBridge)) {
        VNLLog(LOG_ERR, fn, "Failed to get value of default bridge");
        return FALSE;
    }
    if (dest != NULL && !VNLValidateNetIDStruct(dest)) {
        VNLLog(LOG_ERR, fn, "Invalid destination network");
        return FALSE;
    }
    p.destination = dest != NULL ? dest->networkName.number : p.defaultBridge;
    if (!MoveSource(fn, p.adapter, source, &p.source)) {
        return FALSE;
    }
    VNLLog(LOG_INFO2, fn, "SourceVnet: %d, DestinationVnet: %d", p.source, p.destination);
    if (p.destination == p.source) {
        VNLLog(LOG_INFO, fn, "Host adapter: %s is already configured as bridge for vnet: %d",
               p.adapter, p.destination);
        return TRUE;
    }
    if (p.destination != p.defaultBridge && p.destination != -1 &&
        !VNLGetVnetBridge(p.destination, NULL, &p.displaced)) {
        VNLLog(LOG_ERR, fn, "Failed to get adapter bridged to vnet: %d", p.destination);
        return FALSE;
    }
    Bool ok = FALSE;
    {
        VNLApiLock lock(fn);
        if (lock.Held()) {
            ok = ApplyMove(fn, &p);
            if (ok && !RestartBridge(p.source, &p.sourceRunning)) {
                VNLLog(LOG_ERR, fn, "Failed to restart bridge service on old default bridge: %d",
                       p.source);
                ok = FALSE;
            }
            if (!ok) {
                UndoMove(fn, &p);
            }
        }
    }
    VNLFreeHostAdapList(&p.displaced);
    return ok;
}

/*
 * The host-only adapter's switch.
 */

Bool VNL_DisableNetworkAdapter(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    int num = VNLApiNamedVnet(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    char name[VNL_ADAPTER_NAME_LEN];
    AdapterStatus status;
    if (!VNLApiAdapterStatus(num, name, &status)) {
        VNLLog(LOG_ERR, fn, "Failed to get the name of hostonly adapter for vnet: %s", vnet);
        return FALSE;
    }
    if (status == ADAPTER_STATUS_NOT_FOUND) {
        VNLLog(LOG_INFO2, fn, "Hostonly adapter: %s does not exist", vnet);
        return TRUE;
    }
    VNL_API_LOCK(FALSE);
    if (VNLVirtAdapterDisable(num)) {
        VNLLog(LOG_INFO, fn, "Successfully disabled hostonly adapter: %s for vnet: %s", name, vnet);
    } else {
        VNLLog(LOG_ERR, fn, "Failed to disable hostonly adapter: %s for vnet: %s", name, vnet);
    }
    VNLLog(LOG_INFO2, fn, "Attempting to stop netifup service on vnet: %s", vnet);
    Bool stopped = VNLServiceStop(num, VNET_SERVICE_NETIFUP);
    VNLLog(stopped ? LOG_INFO : LOG_ERR, fn,
           stopped ? "Stopped netifup service on vnet: %s" : "Failed to stop netifup service on vnet: %s",
           vnet);
    return stopped;
}

Bool VNL_EnableNetworkAdapter(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    int num = VNLApiNamedVnet(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    if (!VNLVnetIsOptionConfigured(num, VNET_OPTION_HOSTONLY_ADAPTER)) {
        VNLLog(LOG_ERR, fn, "Hostonly adapter not configured for vnet: %s", vnet);
        return FALSE;
    }
    char name[VNL_ADAPTER_NAME_LEN];
    AdapterStatus status;
    if (!VNLApiAdapterStatus(num, name, &status)) {
        VNLLog(LOG_ERR, fn, "Failed to get the virtual adapter's name");
        return FALSE;
    }
    if (status == ADAPTER_STATUS_ENABLED) {
        VNLLog(LOG_INFO2, fn, "Adapter is already enabled");
        return TRUE;
    }
    VNLApiLock lock(fn, "Failed to obtain lock for vnet config");
    if (!lock.Held()) {
        return FALSE;
    }
    uint32 netifup = VNLServiceStatus(num, VNET_SERVICE_NETIFUP);
    if (netifup == VNL_SERVICE_STATUS_UNKNOWN) {
        VNLLog(LOG_ERR, fn, "Could not determine status of netifup service");
        return FALSE;
    }
    bool started = false;
    Bool ok = FALSE;
    if (netifup == VNL_SERVICE_STATUS_RUNNING) {
        VNLLog(LOG_INFO2, fn, "netifup service is already running on vnet: %s", vnet);
    } else {
        VNLLog(LOG_INFO2, fn, "Starting netifup service on vnet: %s", vnet);
        if (!VNLServiceStart(num, VNET_SERVICE_NETIFUP)) {
            VNLLog(LOG_ERR, fn, "Failure in starting netifup service on vnet: %s", vnet);
            started = true;  // a daemon that did not report may still run
            goto cleanup;
        }
        started = true;
    }
    if (VNLVirtAdapterEnable(num)) {
        VNLLog(LOG_OK, fn, "Successfully enabled hostonly adapter on vnet: %s", vnet);
        return TRUE;
    }
    VNLLog(LOG_ERR, fn, "Failed to enable hostonly adapter on vnet: %s", vnet);
cleanup:
    if (started) {
        if (VNLServiceStop(num, VNET_SERVICE_NETIFUP)) {
            VNLLog(LOG_INFO2, fn, "Stopped netifup service on vnet: %s during cleanup", vnet);
        } else {
            VNLLog(LOG_ERR, fn, "Failure in stopping netifup service on vnet: %s during cleanup", vnet);
        }
    }
    return ok;
}

/*
 * Services.
 */

ServiceName VNLLookupIntServiceID(uint32 serviceType)
{
    switch (serviceType) {
        case VNL_SERVICE_BRIDGE: return VNET_SERVICE_BRIDGE;
        case VNL_SERVICE_DHCP: return VNET_SERVICE_DHCP;
        case VNL_SERVICE_NAT: return VNET_SERVICE_NAT;
        case VNL_SERVICE_NETIFUP: return VNET_SERVICE_NETIFUP;
        case VNL_SERVICE_NETDETECT: return VNET_SERVICE_NETDETECT;
        default: return VNET_SERVICE_UNKNOWN;
    }
}

namespace {

// The network and inner service of a service call; -1 after logging on bad arguments.
int ServiceArgs(const char *fn, const char **vnet, uint32 serviceType, ServiceName *service)
{
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, sT: %u", (const void *)*vnet, VNLShow(*vnet),
           serviceType);
    *service = VNLLookupIntServiceID(serviceType);
    if (*vnet == NULL && *service == VNET_SERVICE_NETDETECT) {
        *vnet = "ziriz0";
    }
    if (*vnet == NULL || *service == VNET_SERVICE_UNKNOWN) {
        VNLLog(LOG_ERR, fn, "Invalid argument - vnet: %p, serviceType: %u", (const void *)*vnet,
               serviceType);
        return -1;
    }
    return VNLApiVnetArg(fn, *vnet, "Invalid argument - vnet: %p");
}

bool ServicePreconditions(const char *fn, int num, ServiceName service)
{
    const char *desc = VNLLookupDescStringForServiceID(service);
    VnetConfigOption option = VNLLookupConfigOptionForServiceID(service);
    if (option != VNET_OPTION_UNKNOWN && !VNLVnetIsOptionConfigured(num, option)) {
        VNLLog(LOG_ERR, fn, "\"%s\" service is not configured for this vnet", desc);
        return false;
    }
    bool needsSubnet = service == VNET_SERVICE_NETIFUP || service == VNET_SERVICE_DHCP ||
                       service == VNET_SERVICE_NAT;
    if (needsSubnet && !VNLVnetIsOptionConfigured(num, VNET_OPTION_SUBNET)) {
        VNLLog(LOG_ERR, fn, "Subnet is not assigned, so service \"%s\" is invalid", desc);
        return false;
    }
    if (service == VNET_SERVICE_DHCP && !VNLFileExists(num, DHCPCONFIG_FILE, NULL)) {
        VNLLog(LOG_ERR, fn, "DHCP configuration file needed for the service does not exist");
        return false;
    }
    if (service == VNET_SERVICE_NAT && !VNLFileExists(num, NATCONFIG_FILE, NULL)) {
        VNLLog(LOG_ERR, fn, "NAT configuration file needed for the service does not exist");
        return false;
    }
    return true;
}

}  // namespace

Bool VNL_StartService(const char *vnet, uint32 serviceType)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    ServiceName service;
    int num = ServiceArgs(fn, &vnet, serviceType, &service);
    if (num < 0 || !ServicePreconditions(fn, num, service)) {
        return FALSE;
    }
    const char *desc = VNLLookupDescStringForServiceID(service);
    if (VNLServiceStatus(num, service) == VNL_SERVICE_STATUS_RUNNING) {
        VNLLog(LOG_INFO, fn, "\"%s\" Service is already running on the vnet: %s", desc, vnet);
        return TRUE;
    }
    VNL_API_LOCK(FALSE);
    Bool ok = VNLServiceStart(num, service);
    VNLLog(ok ? LOG_OK : LOG_ERR, fn,
           ok ? "Started \"%s\" service for vnet: %s" : "Failure in starting \"%s\" service for vnet: %s",
           desc, vnet);
    return ok;
}

Bool VNL_StopService(const char *vnet, uint32 serviceType)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    ServiceName service;
    int num = ServiceArgs(fn, &vnet, serviceType, &service);
    if (num < 0) {
        return FALSE;
    }
    const char *desc = VNLLookupDescStringForServiceID(service);
    VNL_API_LOCK(FALSE);
    Bool ok = VNLServiceStop(num, service);
    VNLLog(ok ? LOG_OK : LOG_ERR, fn,
           ok ? "Stopped \"%s\" service on vnet: %s" : "Failure in stopping \"%s\" service on vnet: %s",
           desc, vnet);
    return ok;
}

uint32 VNL_GetServiceStatus(const char *vnet, uint32 serviceType)
{
    VNL_API_FRAME(0);
    const char *fn = apiFrame.Name();
    ServiceName service;
    int num = ServiceArgs(fn, &vnet, serviceType, &service);
    if (num < 0) {
        return VNL_SERVICE_STATUS_UNKNOWN;
    }
    const char *desc = VNLLookupDescStringForServiceID(service);
    uint32 state = VNLServiceStatus(num, service);
    if (state == VNL_SERVICE_STATUS_UNKNOWN) {
        VNLLog(LOG_ERR, fn, "Failure in determining status of \"%s\" service on vnet: %s", desc, vnet);
    } else {
        VNLLog(LOG_INFO, fn, "\"%s\" service is currently %s on vnet: %s", desc,
               state == VNL_SERVICE_STATUS_RUNNING ? "running" : "stopped", vnet);
    }
    return state;
}

Bool VNL_GetServiceProgram(uint32 serviceType, char *path, uint32 size)
{
    VNL_API_FRAME(FALSE);
    std::string program = VNLServiceExecutable(VNLLookupIntServiceID(serviceType));
    if (program.empty() || path == NULL || program.size() >= size) {
        return FALSE;
    }
    memcpy(path, program.c_str(), program.size() + 1);
    return TRUE;
}

/*
 * Networks and the database.
 */

namespace {

struct ServiceCheck {
    ServiceName service;
    const char *unknownText;
    const char *runningText;
    const char *stoppedText;
};

const ServiceCheck kDeleteChecks[] = {
    {VNET_SERVICE_BRIDGE, "Cannot determine status of bridge service on vnet: %s",
     "Bridge service is still running on this vnet Cannot delete config information",
     "Bridge service is not running on vnet: %s"},
    {VNET_SERVICE_DHCP, "Cannot determine status of DHCP service on vnet: %s",
     "DHCP service is still running on this vnet Cannot delete config information",
     "DHCP service is not running on vnet: %s"},
    {VNET_SERVICE_NAT, "Cannot determine status of NAT service on vnet: %s",
     "NAT service is still running on this vnet Cannot delete config information",
     "NAT service is not running on vnet: %s"},
    {VNET_SERVICE_NETIFUP, "Cannot determine status of NETIFUP service on vnet: %s",
     "NETIFUP service is still running on this vnet Cannot delete config information",
     "NETIFUP service is not running on vnet: %s"},
};

// Whether nothing of the network runs; logs what does.
bool NothingRuns(const char *fn, int num, const char *vnet)
{
    bool running = false;
    for (const ServiceCheck &c : kDeleteChecks) {
        uint32 state = VNLServiceStatus(num, c.service);
        if (state == VNL_SERVICE_STATUS_UNKNOWN) {
            VNLLog(LOG_ERR, fn, c.unknownText, vnet);
            return false;
        }
        if (state == VNL_SERVICE_STATUS_RUNNING) {
            VNLLog(LOG_ERR, fn, "%s", c.runningText);
            running = true;
        } else {
            VNLLog(LOG_INFO2, fn, c.stoppedText, vnet);
        }
    }
    char name[VNL_ADAPTER_NAME_LEN];
    AdapterStatus status;
    if (!VNLApiAdapterStatus(num, name, &status)) {
        VNLLog(LOG_ERR, fn, "Failed to get the name of the hostonly adapter for vnet: %s", vnet);
        return false;
    }
    if (status == ADAPTER_STATUS_NONE) {
        VNLLog(LOG_ERR, fn, "Could not determine status of hostonly adapter for vnet: %s", vnet);
        return false;
    }
    if (status != ADAPTER_STATUS_NOT_FOUND) {
        VNLLog(LOG_ERR, fn,
               "Hostonly Adapter %s is still enabled on vnet: %s. Cannot delete config information",
               name, vnet);
        return false;
    }
    VNLLog(LOG_INFO2, fn, "Hostonly Adapter %s is disabled on vnet: %s", name, vnet);
    return !running;
}

bool RemovalStep(const char *fn, bool ok, const char *vnet, const char *done, const char *failed)
{
    if (ok) {
        VNLLog(LOG_INFO, fn, done, vnet);
    } else {
        if (strstr(failed, "%s") != NULL) {
            VNLLog(LOG_ERR, fn, failed, vnet);
        } else {
            VNLLog(LOG_ERR, fn, "%s", failed);
        }
    }
    return ok;
}

}  // namespace

Bool VNL_DeleteVnetFromDatabase(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    int num = VNLApiNamedVnet(fn, vnet, "Invalid argument - ziriz: %p");
    if (num < 0 || !NothingRuns(fn, num, vnet)) {
        return FALSE;
    }
    VNL_API_LOCK(FALSE);
    bool ok = true;
    ok &= RemovalStep(fn, VNLRemoveBridgeMappingsForVnet(num), vnet,
                      "Removed bridge mappings for vnet: %s", "Falied to remove brige mappings for vnet: %s");
    ok &= RemovalStep(fn, VNLSetVnetUseDHCP(num, FALSE, TRUE), vnet, "Removed DHCP on vnet: %s",
                      "Removing DHCP failed on vnet: %s, current status unknown");
    ok &= RemovalStep(fn, VNLDHCPUpdateFromConfig(num), vnet,
                      "Removed DHCP system configuraiton file, for vnet: %s",
                      "Failed to remove DHCP system configuraiton file, for vnet: %s");
    ok &= RemovalStep(fn, VNLSetVnetUseNAT(num, FALSE, TRUE), vnet, "Removed NAT on vnet: %s",
                      "Removing NAT failed on vnet: %s, current status unknown");
    ok &= RemovalStep(fn, VNLNATUpdateFromConfig(num), vnet,
                      "Removed NAT system configuration file, for vnet: %s",
                      "Failed to remove NAT system configuraiton file, for vnet: %s");
    ok &= RemovalStep(fn, VNLSetVnetUseAdapter(num, FALSE, TRUE), vnet,
                      "Removed Adapter from vnet: %s", "Failed to delete adapter from configuration");
    ok &= RemovalStep(fn, VNLRemoveSubnetAssignment(num), vnet,
                      "Removed subnet assignment for vnet: %s", "Failed to delete subnet assignment");
    if (ok) {
        VNLLog(LOG_OK, fn, "Vnet: %s is successfully unconfigured", vnet);
    } else {
        VNLLog(LOG_ERR, fn,
               "Not able to delete some configration information for one/more of the services for vnet: %s",
               vnet);
    }
    return ok;
}

namespace {

// Renames the database to the first free "<path>.bak.<n>"; the backup's name on success.
bool BackupDatabase(const char *fn, const char *dbPath, std::string *backup)
{
    for (unsigned n = 0;; n++) {
        std::string candidate = std::string(dbPath) + ".bak." + std::to_string(n);
        if (PathExists(candidate.c_str())) {
            continue;
        }
        // Recorded as created before the rename puts the old database there.
        if (!VNLRecordFileCreation(candidate.c_str(), NULL) ||
            rename(dbPath, candidate.c_str()) != 0) {
            VNLLog(LOG_ERR, fn, "Failed to backup existing database file, error: %s",
                   strerror(errno));
            return false;
        }
        VNLLog(LOG_INFO, fn, "Renamed database file: %s to: %s", dbPath, candidate.c_str());
        *backup = candidate;
        return true;
    }
}

Bool CreateDatabase(const char *fn, Bool overwriteExisting)
{
    char dbPath[VNL_MAX_PATH];
    if (!DatabasePath(fn, dbPath, sizeof dbPath)) {
        return FALSE;
    }
    std::string backup;
    if (PathExists(dbPath)) {
        if (!overwriteExisting) {
            VNLLog(LOG_ERR, fn, "Existing networking configuration database must be deleted before creating new one");
            return FALSE;
        }
        if (!BackupDatabase(fn, dbPath, &backup)) {
            return FALSE;
        }
        VNLLog(LOG_INFO2, fn, "Existing database will be overwritten");
    }
    if (VNLNetCfgCreateDB(dbPath, FALSE)) {
        VNLLog(LOG_OK, fn, "Created and initialized networking configuration database: %s", dbPath);
        return TRUE;
    }
    VNLLog(LOG_ERR, fn, "Failed to create/initialize database file: %s", dbPath);
    if (!backup.empty()) {
        if (rename(backup.c_str(), dbPath) == 0) {
            VNLLog(LOG_INFO, fn, "Restored database file during error handling");
        } else {
            VNLLog(LOG_ERR, fn, "Failed to restore database file during error handling from: %s to %s",
                   backup.c_str(), dbPath);
        }
    }
    return FALSE;
}

}  // namespace

Bool VNL_CreateNetworkingDB(Bool overwriteExisting)
{
    VNLApiFrame apiFrame(__func__, __LINE__);
    const char *fn = apiFrame.Name();
    if (vnlContext.usageCount != 0) {
        VNLLog(LOG_ERR, fn,
               "vnetlib is initialized, unload the data structures and delete existing networking configuration database before creating new one");
        return FALSE;
    }
    StandaloneSession session(fn);
    return session.Ok() && CreateDatabase(fn, overwriteExisting);
}

Bool VNL_DeleteNetworkingDB(void)
{
    VNLApiFrame apiFrame(__func__, __LINE__);
    const char *fn = apiFrame.Name();
    if (vnlContext.usageCount != 0) {
        VNLLog(LOG_ERR, fn,
               "vnetlib is initialized, unload the data structures and delete existing networking configuration database before creating new one");
        return FALSE;
    }
    char dbPath[VNL_MAX_PATH];
    return DatabasePath(fn, dbPath, sizeof dbPath) && VNLRemoveFile(0, CUSTOM_FILENAME, dbPath);
}

Bool VNL_NetworkingDBExists(void)
{
    char dbPath[VNL_MAX_PATH];
    return DatabasePath(__func__, dbPath, sizeof dbPath) && PathExists(dbPath);
}

Bool VNL_CanReadNetworkingDB(void)
{
    StandaloneLog log;
    char dbPath[VNL_MAX_PATH];
    return DatabasePath(__func__, dbPath, sizeof dbPath) && VNLNetCfgCheckVersion(dbPath);
}

namespace {

// The default export and import file: in a folder below the configuration folder that only
// this user can enter, so nobody else can plant, replace or read it.
bool DefaultExportPath(const char *fn, std::string *path)
{
    char dbPath[VNL_MAX_PATH];
    if (!DatabasePath(fn, dbPath, sizeof dbPath)) {
        return false;
    }
    std::string folder = std::string(dirname(dbPath)) + "/" + kExportFolder;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        VNLLog(LOG_ERR, fn, "Cannot create folder: %s, error: %s", folder.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        VNLLog(LOG_ERR, fn, "Refusing export folder: %s", folder.c_str());
        return false;
    }
    *path = folder + "/" + kExportName;
    return true;
}

// Creates the export file anew, never through a link and never over a file of someone else.
bool CreateExportFile(const char *fn, const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        VNLLog(LOG_ERR, fn, "Cannot create export file: %s, error: %s", path, strerror(errno));
        return false;
    }
    close(fd);
    return true;
}

}  // namespace

Bool VNL_ExportDatabaseToFile(const char *fileName)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - f: %p,%s", (const void *)fileName, VNLShow(fileName));
    std::string path;
    if (fileName != NULL) {
        path = fileName;
    } else if (!DefaultExportPath(fn, &path)) {
        return FALSE;
    } else {
        unlink(path.c_str());  // an earlier default export, in our own folder
    }
    VNL_API_LOCK(FALSE);
    bool ok = CreateExportFile(fn, path.c_str()) &&
              VNLNetCfgExportConfig(NULL, path.c_str(), 1, 0);
    VNLLog(ok ? LOG_OK : LOG_ERR, fn,
           ok ? "Exported configuration database to backup file: %s"
              : "Failed to export configuration database to backup file:%s",
           path.c_str());
    return ok;
}

Bool VNL_ImportDatabaseFromFile(const char *fileName)
{
    VNLApiFrame apiFrame(__func__, __LINE__);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_INFO2, fn, "vnetlib is %sloaded", vnlContext.usageCount != 0 ? "" : "not ");
    StandaloneSession session(fn);
    if (!session.Ok()) {
        return FALSE;
    }
    VNLLog(LOG_ARGS, fn, "Arguments - f: %p,%s", (const void *)fileName, VNLShow(fileName));
    char dbPath[VNL_MAX_PATH];
    std::string path;
    if (!DatabasePath(fn, dbPath, sizeof dbPath)) {
        return FALSE;
    }
    if (fileName != NULL) {
        path = fileName;
    } else if (!DefaultExportPath(fn, &path)) {
        return FALSE;
    }
    if (!VNLFileExists(0, CUSTOM_FILENAME, path.c_str())) {
        VNLLog(LOG_ERR, fn, "Import file does not exist");
        return FALSE;
    }
    Bool ok = VNLNetCfgImportConfig(path.c_str(), dbPath);
    VNLLog(ok ? LOG_OK : LOG_ERR, fn,
           ok ? "Imported configration data from backup file: %s"
              : "Failed to import configuration data from backup file: %s",
           path.c_str());
    return ok;
}

Bool VNL_CheckSubnetAvailability(const char *vnet, Bool broadcast, uint32 timeout,
                                 uint32 interval, Bool *available)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, b: %u, t: %u, i: %u, a: %p", (const void *)vnet,
           VNLShow(vnet), (unsigned)broadcast, timeout, interval, (void *)available);
    if (vnet == NULL || available == NULL) {
        VNLLog(LOG_ERR, fn, "Invalid argument - vnet: %p, available: %p", (const void *)vnet,
               (void *)available);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p, available: %p");
    if (num < 0) {
        return FALSE;
    }
    char subnet[16];
    if (!VNLGetVnetSubnetAddr(num, subnet, sizeof subnet)) {
        VNLLog(LOG_ERR, fn, "Failure in getting subnet address");
        return FALSE;
    }
    *available = VNLPingAndCheckSubnet(subnet, broadcast, timeout, interval);
    VNLLog(LOG_OK, fn, "Subnet: %s on vnet: %s is %savailable", subnet, vnet,
           *available ? "" : "not ");
    return TRUE;
}

namespace {

Bool CreateDeleteZirizDevice(const char *fn, const char *vnet, bool create)
{
    int num = VNLApiNamedVnet(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    Bool ok = create ? VNLCreateFile(num, ZIRIZ_DEVICE, NULL) : VNLRemoveFile(num, ZIRIZ_DEVICE, NULL);
    if (!ok) {
        VNLLog(LOG_ERR, fn, "Failed to %s ziriz device for vmet: %s", create ? "create" : "delete",
               vnet);
    }
    return ok;
}

}  // namespace

Bool VNL_CreateZirizDevice(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    return CreateDeleteZirizDevice(apiFrame.Name(), vnet, true);
}

Bool VNL_DeleteZirizDevice(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    return CreateDeleteZirizDevice(apiFrame.Name(), vnet, false);
}

Bool VNL_GetUnusedSubnet(char *subnet, uint32 subnetLen, char *netmask, uint32 maskLen)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - s: %p, sl: %u, m: %p, ml: %u", (void *)subnet, subnetLen,
           (void *)netmask, maskLen);
    if (subnet == NULL || netmask == NULL || subnetLen < 16 || maskLen < 16) {
        VNLLog(LOG_ERR, fn, "Invalid arguments");
        return FALSE;
    }
    if (!VNLSubnetProbe(subnet, netmask)) {
        VNLLog(LOG_ERR, fn, "Failed to probe for unused subnet");
        return FALSE;
    }
    VNLLog(LOG_OK, fn, "Obtained unused subnet: %s, mask: %s", subnet, netmask);
    return TRUE;
}
