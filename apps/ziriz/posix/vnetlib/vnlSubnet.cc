// Subnets of host-only and NAT vnets: the stored assignments, the pool of free private /24
// networks confirmed by pinging, and the host adapter's address; the host adapter brought up
// and down through interface requests.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "locations.h"
#include "netif.h"
#include "random.h"
#include "vnetlibInt.h"

namespace {

// Tried in this order below the host root, so a ping in /bin wins over one in /sbin; PATH is
// searched after all four have failed.
const char *const kPingDirs[] = {"/bin", "/usr/bin", "/sbin", "/usr/sbin"};
const char kPingProgram[] = "ping";
const char kDefaultMask[] = "255.255.255.0";
// Upper limit on subnets pinged in one VNLSubnetProbe call. Pool entries skipped because they are
// marked used don't count towards it.
const int kProbeAttempts = 10;

// Snapshot of the subnets in the vnet configuration, in use while valid is set.
// VNLSetVnetSubnetAddr doesn't update it, so a changed configuration shows up here after
// VNLResetSubnetPools and the next fill.
VNLUsedSubnetPool usedPool;
// Shuffled candidate networks with a used flag for each. Entries before next have been passed over
// or offered by VNLSubnetProbe.
VNLAvailableSubnetPool availablePool;

// Runs the ping program with a plain argument vector; standard output and error go nowhere.
int ForkExecPing(const char *const *argv)
{
    // O_CLOEXEC closes this descriptor in the child at exec. The copies that dup2 makes on
    // standard output and error don't inherit the flag, so they stay open for ping.
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) {
        return -1;
    }
    fflush(NULL);
    pid_t child = fork();
    if (child == 0) {
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execv(argv[0], (char *const *)argv);
        // Reached when execv has failed. _exit leaves without running the parent's exit handlers
        // or writing out its copied stdio buffers, and the parent sees 127 as the exit status.
        _exit(127);
    }
    close(devNull);
    if (child < 0) {
        return -1;
    }
    int status;
    pid_t waited;
    // A signal can interrupt the wait before the child has ended. Without the retry the child
    // would stay unreaped and status would hold nothing usable.
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // status is read after checking that waitpid returned this child, since otherwise it may be
    // unset. A child killed by a signal has no exit code and gives -1.
    return waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Goes through a pointer so that VNLSetPingRunner can replace the process launch. A runner takes a
// NULL-terminated argument vector and returns ping's exit status, or -1.
VNLPingRunner pingRunner = ForkExecPing;

// Reads the configuration through VNLGetHostOnlySubnet and must not call VNLSubnetUsed, which
// calls this function while the pool isn't valid. Vnets without a readable subnet are left out, so
// an index in the pool is not a vnet number.
void FillUsedPool(void)
{
    usedPool.count = 0;
    for (int vnet = 0; vnet < VNL_NUM_VNETS; vnet++) {
        uint32 subnet;
        if (VNLGetHostOnlySubnet(vnet, &subnet)) {
            usedPool.subnets[usedPool.count++] = subnet;
        }
    }
    // Set even when no vnet has a subnet; an empty result is thus remembered instead of being read
    // again on each lookup.
    usedPool.valid = true;
}

// A random index below count from the cryptographic source.
int32 RandomIndex(int32 count)
{
    uint32 value = 0;
    Random_Crypto(sizeof value, &value);
    // The remainder lies in 0..count-1. count must be above zero, as a zero would be a division by
    // zero; the shuffle loop checks this before calling.
    return (int32)(value % (uint32)count);
}

void FillAvailablePool(void)
{
    availablePool.count = 0;
    availablePool.next = 0;
    for (uint32 i = 0; i < 256; i++) {
        const uint32 candidates[] = {0xC0A80000u | i << 8, 0xAC100000u | i << 8};
        for (uint32 subnet : candidates) {
            if (!VNLSubnetUsed(subnet)) {
                availablePool.subnets[availablePool.count] = subnet;
                availablePool.subnetused[availablePool.count] = false;
                availablePool.count++;
            }
        }
    }
    // Shuffles by swapping random pairs, two swaps per entry: 512 entries get 1024 swaps.
    // VNLSubnetProbe walks the pool from the front, so this decides the order in which subnets are
    // tried. Flags are swapped along with subnets to keep the pairs together, and j equal to k
    // changes nothing.
    for (int32 n = 0; availablePool.count > 0 && n < 2 * availablePool.count; n++) {
        int32 j = RandomIndex(availablePool.count);
        int32 k = RandomIndex(availablePool.count);
        std::swap(availablePool.subnets[j], availablePool.subnets[k]);
        std::swap(availablePool.subnetused[j], availablePool.subnetused[k]);
    }
    availablePool.valid = true;
}

// The used pool comes first because FillAvailablePool leaves out whatever it contains. A pool that
// is already valid is kept, with its marks and its position.
void FillPools(void)
{
    if (!usedPool.valid) {
        FillUsedPool();
    }
    if (!availablePool.valid) {
        FillAvailablePool();
    }
}

// The ping program: below the host root in one of the known folders, else in an absolute
// folder of PATH (the first one there); empty when there is none.
std::string FindPing(void)
{
    for (const char *dir : kPingDirs) {
        std::string mac = std::string(dir) + "/" + kPingProgram;
        char *path = Location_HostPath(mac.c_str());
        // Location_HostPath may give NULL, which counts as not found. The text is copied into the
        // string here because path is freed on the next line.
        std::string found = path != NULL && access(path, X_OK) == 0 ? path : "";
        free(path);
        if (!found.empty()) {
            return found;
        }
    }
    const char *search = getenv("PATH");
    std::string rest = search != NULL ? search : "";
    // With PATH "/a::/b" the folders are "/a", "" and "/b", with start at 0, 3 and 4. The
    // condition allows start to equal the length, so an empty PATH or a trailing colon yields one
    // last empty folder, which the test below rejects.
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find(':', start);
        std::string dir = rest.substr(start, end == std::string::npos ? end : end - start);
        std::string path = dir + "/" + kPingProgram;
        // Run as root, only a program that only root can change.
        struct stat st;
        // An empty folder name reads as '\0' here and is skipped like a relative one, so the
        // current directory isn't searched through PATH. The owner and write-permission test
        // applies when the effective user is root; other users need just a regular, executable
        // file.
        if (dir[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(path.c_str(), X_OK) == 0 &&
            (geteuid() != 0 || (st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0))) {
            return path;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return "";
}

// The outcome of pinging one address: VNL_PING_* or -1.
int Ping(const std::string &program, const char *address, uint32 timeout, Bool broadcast)
{
    std::string wait = std::to_string(timeout);
    // Ten slots are exactly enough for the longest call: the program, five fixed options, the wait
    // value, "-b", the address and the closing NULL. A further option needs a larger array.
    const char *argv[10];
    int n = 0;
    argv[n++] = program.c_str();
    // "-W" has to stay last, because the wait value appended next is its argument. A broadcast
    // call becomes ping -n -q -c 1 -W 1 -b 192.168.5.0.
    for (const char *arg : {"-n", "-q", "-c", "1", "-W"}) {
        argv[n++] = arg;
    }
    argv[n++] = wait.c_str();
    if (broadcast) {
        // Linux ping refuses to send to a broadcast address without this option.
        argv[n++] = "-b";
    }
    argv[n++] = address;
    argv[n] = NULL;
    return pingRunner(argv);
}

bool FormatIP(uint32 value, char *buffer, size_t size)
{
    char text[16];
    VNLIPInt2Str(value, text);
    if (strlen(text) >= size) {
        return false;
    }
    strcpy(buffer, text);
    return true;
}

// Collects what VNLVirtAdapterEnable needs and logs under that name. It stops at the first
// failure, when some outputs may already be written, so callers must use none of them after false.
bool AdapterSettings(int vnet, char name[VNL_ADAPTER_NAME_LEN], uint32 *address, uint32 *mask,
                     uint32 *broadcast)
{
    if (!VNLGetVnetVirtAdapter(vnet, name, VNL_ADAPTER_NAME_LEN)) {
        VNLLog(LOG_ERR, "VNLVirtAdapterEnable", "Getting virtual adapter name failed");
        return false;
    }
    char addressText[16], maskText[16], broadcastText[16];
    // TRUE allows a computed address: with none stored, the adapter gets the first address of the
    // vnet's subnet.
    if (!VNLGetVnetVirtAdapterAddr(vnet, addressText, sizeof addressText, TRUE)) {
        VNLLog(LOG_ERR, "VNLVirtAdapterEnable", "Getting virtual adapter address failed");
        return false;
    }
    if (!VNLGetVnetSubnetMask(vnet, maskText, sizeof maskText)) {
        VNLLog(LOG_ERR, "VNLVirtAdapterEnable", "Getting virtual adapter mask failed");
        return false;
    }
    if (!VNLGetBcastAddr(addressText, maskText, broadcastText)) {
        VNLLog(LOG_ERR, "VNLVirtAdapterEnable", "Getting virtual adapter broadcast address failed");
        return false;
    }
    const struct {
        const char *text;
        uint32 *out;
        const char *what;
    } parts[] = {{addressText, address, "address"},
                 {maskText, mask, "netmask"},
                 {broadcastText, broadcast, "broadcast"}};
    for (const auto &part : parts) {
        if (!VNLIPStr2Int(part.text, part.out)) {
            VNLLog(LOG_ERR, "VNLVirtAdapterEnable",
                   "Converting interface %s: %s to network format failed", part.what, part.text);
            return false;
        }
    }
    return true;
}

// Sets or clears the up flag (with the multicast flag when setting), logging as enabling does.
bool ChangeUpFlag(int sock, const char *name, bool up, const char *function)
{
    uint32 flags = 0;
    uint32 native = 0;
    int error = NetIf_GetFlags(sock, name, &flags, &native);
    if (error != 0) {
        VNLLog(LOG_ERR, function, "ioctl: SIOCGIFFLAGS failed, error: %s", strerror(error));
        return false;
    }
    VNLLog(LOG_INFO2, function, "ioctl: SIOCGIFFLAGS get interface flags: 0x%x for interface: %s",
           native, name);
    // The third argument holds flags to set, the fourth flags to clear. Taking the interface down
    // asks for the up flag alone to be cleared and doesn't mention multicast.
    error = up ? NetIf_ChangeFlags(sock, name, NETIF_FLAG_UP | NETIF_FLAG_MULTICAST, 0, &native)
               : NetIf_ChangeFlags(sock, name, 0, NETIF_FLAG_UP, &native);
    if (error != 0) {
        VNLLog(LOG_ERR, function, "ioctl: SIOCSIFFLAGS failed, error: %s", strerror(error));
        return false;
    }
    VNLLog(LOG_INFO, function, "ioctl: SIOCSIFFLAGS set interface flags to: 0x%x for interface: %s",
           native, name);
    return true;
}

}  // namespace

// NULL restores the built-in runner, so pingRunner can be called without a check.
void VNLSetPingRunner(VNLPingRunner runner)
{
    pingRunner = runner != NULL ? runner : ForkExecPing;
}

// Zeroing clears valid, count and next together. The next lookup reads the configuration again and
// shuffles a new candidate list; marks set by VNLMarkSubnetUsed are lost.
void VNLResetSubnetPools(void)
{
    memset(&usedPool, 0, sizeof usedPool);
    memset(&availablePool, 0, sizeof availablePool);
}

// size is this function's own copy, so the needed length that VNLGetVnetCfgCpy writes back doesn't
// reach the caller, who just sees FALSE for a buffer that is too small.
Bool VNLGetVnetSubnetAddr(int vnet, char *buffer, size_t size)
{
    return VNLGetVnetCfgCpy(vnet, "HOSTONLY_SUBNET", buffer, &size);
}

Bool VNLSetVnetSubnetAddr(int vnet, const char *subnet)
{
    return VNLSetVnetCfg(vnet, "HOSTONLY_SUBNET", subnet);
}

Bool VNLGetVnetSubnetMask(int vnet, char *buffer, size_t size)
{
    return VNLGetVnetCfgCpy(vnet, "HOSTONLY_NETMASK", buffer, &size);
}

Bool VNLSetVnetSubnetMask(int vnet, const char *mask)
{
    return VNLSetVnetCfg(vnet, "HOSTONLY_NETMASK", mask);
}

Bool VNLRemoveVnetSubnetMask(int vnet)
{
    return VNLRemoveVnetCfg(vnet, "HOSTONLY_NETMASK");
}

// FALSE covers a missing entry, text longer than 15 characters and text that isn't an address.
// *address must not be used in those cases.
Bool VNLGetHostOnlySubnet(int vnet, uint32 *address)
{
    char text[16];
    if (!VNLGetVnetSubnetAddr(vnet, text, sizeof text) || !VNLIPStr2Int(text, address)) {
        return FALSE;
    }
    VNLLog(LOG_INFO2, __func__, "Got existing subnet for vnet %d.", vnet);
    return TRUE;
}

// Compares whole network addresses for equality, without a mask, against the snapshot in the used
// pool.
Bool VNLSubnetUsed(uint32 subnet)
{
    if (!usedPool.valid) {
        FillUsedPool();
    }
    for (int32 i = 0; i < usedPool.count; i++) {
        if (usedPool.subnets[i] == subnet) {
            return TRUE;
        }
    }
    return FALSE;
}

Bool VNLMarkSubnetUsed(const char *subnet, Bool used)
{
    uint32 value;
    if (!VNLIPStr2Int(subnet, &value)) {
        return FALSE;
    }
    FillPools();
    for (int32 i = 0; i < availablePool.count; i++) {
        if (availablePool.subnets[i] == value) {
            availablePool.subnetused[i] = used;
            return TRUE;
        }
    }
    return FALSE;
}

// On success subnet and netmask are filled, and both buffers must hold 16 bytes. On failure
// neither is written.
Bool VNLSubnetProbe(char *subnet, char *netmask)
{
    if (subnet == NULL || netmask == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid arguments");
        return FALSE;
    }
    FillPools();
    for (int attempt = 0; attempt < kProbeAttempts; attempt++) {
        // Skips entries marked through VNLMarkSubnetUsed without spending an attempt on them.
        while (availablePool.next < availablePool.count &&
               availablePool.subnetused[availablePool.next]) {
            availablePool.next++;
        }
        if (availablePool.next >= availablePool.count) {
            return FALSE;
        }
        // The candidate is taken before the ping, so one that turns out to be in use isn't pinged
        // again by the next attempt or a later call.
        int32 index = availablePool.next++;
        availablePool.subnetused[index] = true;
        char candidate[16];
        VNLIPInt2Str(availablePool.subnets[index], candidate);
        VNLLog(LOG_INFO, __func__, "Pinging to see if subnet is used");
        if (VNLPingAndCheckSubnet(candidate, TRUE, 1, 1)) {
            memcpy(subnet, candidate, 16);
            // The mask text is 14 bytes with its NUL, so the zeroing supplies the last two of the
            // 16.
            memset(netmask, 0, 16);
            memcpy(netmask, kDefaultMask, sizeof kDefaultMask);
            return TRUE;
        }
    }
    VNLLog(LOG_ERR, __func__, "Could not automatically determine available subnet.");
    return FALSE;
}

Bool VNL_FindPingProgram(char *path, size_t size)
{
    std::string found = FindPing();
    // A length equal to size is refused too, since strcpy also writes the NUL.
    if (found.empty() || found.size() >= size) {
        return FALSE;
    }
    strcpy(path, found.c_str());
    return TRUE;
}

// TRUE means the subnet looks free, FALSE that something answered or the check couldn't be made.
// interval is logged and has no effect on the ping.
Bool VNLPingAndCheckSubnet(const char *subnet, Bool broadcast, uint32 timeout, uint32 interval)
{
    VNLLog(LOG_INFO2, __func__, "Ping arguments, subnet: %s, broadcast: %s, timeout: %u interval: %u",
           subnet, broadcast ? "true" : "false", timeout, interval);
    std::string program = FindPing();
    if (program.empty()) {
        VNLLog(LOG_ERR, __func__, "Unable to find ping program in all the known directories");
        return FALSE;
    }
    uint32 network;
    if (!VNLIPStr2Int(subnet, &network)) {
        return FALSE;
    }
    char address[16];
    // Starting from the error value sends a call without broadcast straight to the single-address
    // ping below.
    int status = VNL_PING_ERROR;
    // The broadcast ping goes to the network address itself, such as 192.168.5.0. Silence settles
    // the matter, an error falls through to the second ping, and any other status means the subnet
    // is in use.
    if (broadcast) {
        VNLIPInt2Str(network, address);
        status = Ping(program, address, timeout, TRUE);
        if (status == VNL_PING_NO_ANSWER) {
            return TRUE;
        }
    }
    if (status == VNL_PING_ERROR) {
        VNLIPInt2Str(network + 1, address);
        status = Ping(program, address, timeout, FALSE);
        if (status == VNL_PING_NO_ANSWER || status == VNL_PING_ERROR) {
            return TRUE;
        }
    }
    VNLLog(LOG_INFO, __func__, "Return value of ombrix-ping: %d", status);
    return FALSE;
}

Bool VNLAssignUnusedSubnetAddressToVNet(int vnet)
{
    char subnet[16], mask[16];
    if (!VNLSubnetProbe(subnet, mask)) {
        VNLLog(LOG_ERR, __func__, "Failed to probe subnet for vnet %d.", vnet);
        return FALSE;
    }
    // Checks that the text parses before it is stored; the number itself isn't needed.
    if (!VNLIPStr2Int(subnet, NULL)) {
        VNLLog(LOG_ERR, __func__, "Error converting IP from string to integer");
        return FALSE;
    }
    if (!VNLSetVnetSubnetAddr(vnet, subnet)) {
        VNLLog(LOG_ERR, __func__, "Error setting subnet value: %s in vnet config", subnet);
        return FALSE;
    }
    if (!VNLSetVnetSubnetMask(vnet, mask)) {
        VNLLog(LOG_ERR, __func__, "Error setting subnet mask: %s in vnet config", mask);
        return FALSE;
    }
    VNLLog(LOG_OK, __func__, "Success: vnet %d assigned subnet %s.", vnet, subnet);
    return TRUE;
}

Bool VNLRemoveVnetSubnetAddr(int vnet)
{
    char subnet[16];
    // The subnet has to be read before its entry is removed, or there would be no text left to
    // mark. The result of marking is ignored because a subnet set by hand need not be in the pool.
    if (VNLGetVnetSubnetAddr(vnet, subnet, sizeof subnet)) {
        VNLLog(LOG_INFO, __func__, "Marking subnet: %s as unused", subnet);
        VNLMarkSubnetUsed(subnet, FALSE);
    }
    return VNLRemoveVnetCfg(vnet, "HOSTONLY_SUBNET");
}

Bool VNLRemoveSubnetAssignment(int vnet)
{
    // Two separate statements, so the mask is removed even when removing the subnet fails; joining
    // the calls with && would skip the second.
    Bool subnet = VNLRemoveVnetSubnetAddr(vnet);
    Bool mask = VNLRemoveVnetSubnetMask(vnet);
    return subnet && mask;
}

Bool VNLSetVnetVirtAdapterAddr(int vnet, const char *address)
{
    return VNLSetVnetCfg(vnet, "VIRTUAL_ADAPTER_ADDR", address);
}

Bool VNLRemoveVnetVirtAdapterAddr(int vnet)
{
    return VNLRemoveVnetCfg(vnet, "VIRTUAL_ADAPTER_ADDR");
}

Bool VNLGetVnetVirtAdapterAddr(int vnet, char *buffer, size_t size, Bool useDefault)
{
    size_t length = size;
    // A stored address wins. If it doesn't fit in buffer the call fails and doesn't fall back to
    // the computed one.
    if (VNLGetVnetCfg(vnet, "VIRTUAL_ADAPTER_ADDR") != NULL) {
        return VNLGetVnetCfgCpy(vnet, "VIRTUAL_ADAPTER_ADDR", buffer, &length);
    }
    if (!useDefault) {
        return FALSE;
    }
    char subnet[16], address[16];
    if (!VNLGetVnetSubnetAddr(vnet, subnet, sizeof subnet)) {
        VNLLog(LOG_ERR, __func__, "Getting Subnet Address failed");
        return FALSE;
    }
    if (!VNLCalcVirtAdapAddr(subnet, address)) {
        VNLLog(LOG_ERR, __func__, "Could not calculate adapter address");
        return FALSE;
    }
    if (strlen(address) >= size) {
        VNLLog(LOG_ERR, __func__, "Insufficient buffer length: %zu for adapter address", size);
        return FALSE;
    }
    strcpy(buffer, address);
    return TRUE;
}

Bool VNLCalcVirtAdapAddr(const char *subnet, char *buffer)
{
    uint32 value;
    if (!VNLIPStr2Int(subnet, &value)) {
        return FALSE;
    }
    return FormatIP(value + 1, buffer, 16);
}

Bool VNLGetBcastAddr(const char *network, const char *mask, char *buffer)
{
    if (network == NULL || mask == NULL || buffer == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid arguments");
        return FALSE;
    }
    uint32 n, m;
    if (!VNLIPStr2Int(network, &n) || !VNLIPStr2Int(mask, &m)) {
        return FALSE;
    }
    return FormatIP(n | ~m, buffer, 16);
}

Bool VNLIPBelongsToSubnet(int vnet, const char *ip)
{
    char subnetText[16], maskText[16];
    uint32 subnet, mask, address;
    if (!VNLGetVnetSubnetAddr(vnet, subnetText, sizeof subnetText) ||
        !VNLGetVnetSubnetMask(vnet, maskText, sizeof maskText) ||
        !VNLIPStr2Int(subnetText, &subnet) || !VNLIPStr2Int(maskText, &mask)) {
        VNLLog(LOG_ERR, __func__, "Getting subnet address failed");
        return FALSE;
    }
    return VNLIPStr2Int(ip, &address) && (address & mask) == subnet;
}

Bool VNLVirtAdapterEnable(int vnet)
{
    char name[VNL_ADAPTER_NAME_LEN];
    uint32 address, mask, broadcast;
    if (!AdapterSettings(vnet, name, &address, &mask, &broadcast)) {
        return FALSE;
    }
    // A failure comes back as a negated errno value, hence strerror(-sock). The other NetIf calls
    // return theirs positive, with zero for success.
    int sock = NetIf_OpenSocket();
    if (sock < 0) {
        VNLLog(LOG_ERR, __func__, "socket(): for enabling adapter failed, error: %s",
               strerror(-sock));
        return FALSE;
    }
    // Drops the old address before the new one is added. The result is ignored so that an
    // interface without an address can still be given one.
    NetIf_DeleteAddress(sock, name);
    int error = NetIf_AddAddress(sock, name, address, mask, broadcast);
    bool ok = error == 0;
    if (!ok) {
        VNLLog(LOG_ERR, __func__, "ioctl: SIOCAIFADDR failed, error: %s", strerror(error));
    } else {
        VNLLog(LOG_INFO, __func__, "ioctl: SIOCAIFADDR set interface address to: %.8x for interface: %s",
               htonl(address), name);
        // The interface is brought up after its address is set; if adding the address failed, its
        // flags are left as they were.
        ok = ChangeUpFlag(sock, name, true, __func__);
    }
    close(sock);
    return ok;
}

// ADAPTER_STATUS_NONE means the state couldn't be determined, which callers must keep apart from
// ADAPTER_STATUS_NOT_FOUND.
AdapterStatus VNLAdapterStatus(const char *name)
{
    int sock = NetIf_OpenSocket();
    if (sock < 0) {
        VNLLog(LOG_ERR, __func__, "socket(): failed, error: %s", strerror(-sock));
        return ADAPTER_STATUS_NONE;
    }
    uint32 flags = 0;
    int error = NetIf_GetFlags(sock, name, &flags, NULL);
    close(sock);
    if (error != 0) {
        // An unknown interface name gives ENODEV on Linux and ENXIO on BSD systems. This is an
        // expected answer, so it is logged at the information level.
        bool missing = error == ENODEV || error == ENXIO;
        VNLLog(missing ? LOG_INFO2 : LOG_ERR, __func__, "ioctl: SIOCGIFFLAGS failed, error: %s",
               strerror(error));
        return missing ? ADAPTER_STATUS_NOT_FOUND : ADAPTER_STATUS_NONE;
    }
    return (flags & NETIF_FLAG_UP) ? ADAPTER_STATUS_ENABLED : ADAPTER_STATUS_DISABLED;
}

Bool VNLVirtAdapterDisable(int vnet)
{
    char name[VNL_ADAPTER_NAME_LEN];
    if (!VNLGetVnetVirtAdapter(vnet, name, sizeof name)) {
        VNLLog(LOG_ERR, __func__, "Getting virtual adapter name failed");
        return FALSE;
    }
    AdapterStatus status = VNLAdapterStatus(name);
    // A missing adapter counts as disabled and the call succeeds. With an undetermined status the
    // code goes on and tries to clear the flag anyway.
    if (status == ADAPTER_STATUS_DISABLED || status == ADAPTER_STATUS_NOT_FOUND) {
        VNLLog(LOG_INFO, __func__, "Virtual adapter is already disabled");
        return TRUE;
    }
    int sock = NetIf_OpenSocket();
    if (sock < 0) {
        VNLLog(LOG_ERR, __func__, "socket(): for disabling adapter failed, error: %s",
               strerror(-sock));
        return FALSE;
    }
    bool ok = ChangeUpFlag(sock, name, false, __func__);
    close(sock);
    return ok;
}

Bool VNLLoadZirizDriver(void)
{
    return FALSE;
}

Bool VNLUnloadZirizDriver(void)
{
    return FALSE;
}
