/*
 * Keeps a list of the USB devices present on the host, follows changes to it, and settles with the
 * port arbiter which client may hold a port. A uevent only triggers UsbgLinux_Rescan, which
 * compares sysfs with the known map and passes the differences to UsbgDeviceRemoved and then
 * UsbgDeviceAdded. An arrival is opened for a waiting request or for a port this client owns,
 * unless policy or a lockout stops it. Claims and releases set arbiter properties keyed by port.
 * The state hangs off host->platform.impl, so UsbgLinuxStart must run before the rest and
 * UsbgLinuxStop ends it.
 */
#include "usbgLinux.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include <errno.h>
#include <linux/netlink.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include <dirent.h>

#include "config.h"
#include "fileMacos.h"
#include "log.h"
#include "pollRegistry.h"
#include "usbArbiter.h"
#include "usbQuirks.h"
#include "usbSysfs.h"
#include "usbgLinuxInt.h"
#include "utilMem.h"

// In microseconds, so 4 seconds; the log lines divide by 1000 to print milliseconds.
#define USBGM_DEFAULT_LOCKOUT_US 4000000

// Created by UsbgLinuxStart and deleted by UsbgLinuxStop. A NULL arbiter means that ports can be
// neither claimed nor recognised as owned, while discovery goes on.
struct UsbgLinuxHost {
    VmTimeType lockoutDelay = USBGM_DEFAULT_LOCKOUT_US;
    UsbArbiterConnection *arbiter = NULL;
    UsbArbiterIdentity identity;
    std::map<int32, int64> lockouts;  // port number -> end of the lockout
    // Entry i names platform.present[i], so the two lists must grow and shrink together;
    // AppendPresent and RemovePresent do both.
    std::vector<std::string> presentNames;  // beside the present-device list
    // Maps the sysfs name to the device id. The id shows when another device has taken over the
    // same port, and so the same name. Refused devices stay here too, which keeps each rescan from
    // offering them again.
    std::map<std::string, uint64> known;    // every device handled, offered or not
    int ueventFd = -1;
};

namespace {

// Non-blocking, because UsbgLinux_ReadUevents drains the socket on the main loop until nothing is
// waiting. Close-on-exec keeps the descriptor out of programs started from this process.
int OpenNetlinkUevents(void)
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        return -1;
    }
    struct sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own messages
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Undoes the >> 4 with which the location is packed into a device id. Device "1-1.2" on bus 1 has
// location id 0x01120000, the id holds 0x00112000, and the shift gives 0x01120000 again. Arbiter
// calls and lockout keys use this full form.
uint32 PortOf(uint32 location)
{
    return location << 4;
}

// The arbiter's property name for a port: location 0x00112000 gives "port[01120000]". Eight hex
// digits with leading zeros keep the key the same length for low bus numbers.
std::string PortKey(uint32 location)
{
    char key[32];
    snprintf(key, sizeof key, "port[%08x]", PortOf(location));
    return key;
}

int FindPresent(const UsbgHost *host, uint64 id)
{
    for (int i = 0; i < host->platform.numPresent; i++) {
        if (host->platform.present[i].id == id) {
            return i;
        }
    }
    return -1;
}

// Capacity goes 0, 1, 2, 4, 8, so appends seldom reallocate. Growing may move the array; don't
// hold a pointer into platform.present across this call.
void AppendPresent(UsbgHost *host, const UsbDeviceInfo &info, const std::string &name)
{
    UsbgHostPlatform &p = host->platform;
    if (p.numPresent == p.presentCapacity) {
        p.presentCapacity = p.presentCapacity == 0 ? 1 : p.presentCapacity * 2;
        p.present = static_cast<UsbDeviceInfo *>(
            Util_SafeRealloc(p.present, p.presentCapacity * sizeof(UsbDeviceInfo)));
    }
    p.present[p.numPresent++] = info;
    UsbgLinux_Host(host)->presentNames.push_back(name);
}

void RemovePresent(UsbgHost *host, int index)
{
    // Closes the gap by shifting the later records down one place: with three records and index 1,
    // one record moves. For the last index the size is zero and nothing moves.
    UsbgHostPlatform &p = host->platform;
    memmove(&p.present[index], &p.present[index + 1],
            (p.numPresent - index - 1) * sizeof(UsbDeviceInfo));
    p.numPresent--;
    auto &names = UsbgLinux_Host(host)->presentNames;
    names.erase(names.begin() + index);
}

// Compares whole identities, so this depends on ConnectArbiter having filled in the identity.
// Without an arbiter, or for a port without an owner, the answer is false.
bool OwnedByThisClient(UsbgHost *host, uint32 location)
{
    UsbgLinuxHost *platformState = UsbgLinux_Host(host);
    UsbArbiterIdentity owner;
    return platformState->arbiter != NULL && UsbArbiter_PortOwner(PortOf(location), &owner) &&
           owner == platformState->identity;
}

bool IsAutoconnectPort(const UsbDeviceInfo *info)
{
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    if (cb == NULL || cb->isAutoconnectPort == NULL) {
        return false;
    }
    // The callback gets a record in which only the port path is set, since the question is about
    // the port and not the device in it. UsbgMacosReleasePort can therefore ask with nothing but a
    // path.
    UsbDeviceInfo portOnly;
    memset(&portOnly, 0, sizeof portOnly);
    portOnly.path = info->path;
    return cb->isAutoconnectPort(&portOnly);
}

// Whether a lockout still holds for the port; an ended one is removed.
bool LockoutValid(UsbgHost *host, uint32 location, VmTimeType now)
{
    UsbgLinuxHost *platformState = UsbgLinux_Host(host);
    auto found = platformState->lockouts.find((int32)PortOf(location));
    if (found == platformState->lockouts.end()) {
        return false;
    }
    // A lockout ending exactly now no longer holds. With an end of 14,000,000 and now at
    // 12,500,000, the log says 1500 ms remain.
    if (found->second > now) {
        Log("USBGM: Valid autoconnect lockout on port %08x expires in %d ms\n",
            PortOf(location), (int)((found->second - now) / 1000));
        return true;
    }
    Log("USBGM: Stale autoconnect lockout on port %08x expired %d ms ago\n", PortOf(location),
        (int)((now - found->second) / 1000));
    platformState->lockouts.erase(found);
    return false;
}

// Decides what becomes of one new device. Policy comes first, then a waiting connect request, then
// autoconnect for a port this client owns; a device that meets none of these is only listed as
// present.
void HandleArrival(UsbgHost *host, const std::string &name)
{
    UsbDeviceInfo info;
    if (!UsbgMacosGetDeviceInfo(host, name.c_str(), &info)) {
        return;
    }
    const uint32 location = USB_DEVICE_ID_LOCATION(info.id);
    // The request leaves the queue before the policy check, so a refused device uses it up. From
    // here this function owns it and must free it on every path.
    UsbConnectRequest *request = UsbgDequeueRequest(host, info.id, USB_DEVICE_ID_LOCATION_MASK);
    if (UsbgLinux_Host(host)->arbiter != NULL) {
        UsbArbiter_DeviceArrived(PortOf(location));
    }
    bool owned = OwnedByThisClient(host, location);
    if (!UsbgIsDeviceAllowed(host, info.family, info.id)) {
        free(request);
        // Only a port held by this client is given back; another client's claim is left alone. The
        // refused device is not added to the present list.
        if (owned) {
            UsbgMacosRejectDevice(host, &info);
        }
        return;
    }
    AppendPresent(host, info, name);
    // A waiting request skips the lockout and the autoconnect checks below, which apply only to
    // devices that nobody asked for.
    if (request != NULL) {
        UsbgMacosOpenDevice(host, &info, name.c_str(), request->userInitiated);
        free(request);
        return;
    }
    if (!owned) {
        return;
    }
    // Evaluated on its own line so that an expired lockout is dropped even when another condition
    // would reject the device anyway.
    bool locked = LockoutValid(host, location, usbgTimer());
    // Bootable HID devices are never autoconnected, whatever the port. Devices with the boot camp
    // quirk are let through only on a port that the autoconnect rules name.
    if (locked || (info.family & USB_FAMILY_HID_BOOTABLE) != 0 ||
        ((UsbQuirks_Get(info.id) & USB_QUIRK_NEEDS_BOOT_CAMP) != 0 && !IsAutoconnectPort(&info))) {
        Warning("USBGM: Rejecting autoconnect for:%s\n", info.name);
        UsbgMacosRejectDevice(host, &info);
        return;
    }
    UsbgMacosOpenDevice(host, &info, name.c_str(), FALSE);
}

// Called once after a whole batch, so several arrivals give one notification. The callback runs
// with the host lock held.
void DevicesChanged(UsbgHost *host)
{
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    if (cb != NULL && cb->devicesChanged != NULL) {
        UsbgLock(host);
        cb->devicesChanged(host->fwHost);
        UsbgUnlock(host);
    }
}

}  // namespace

int (*usbgOpenUeventSocket)(void) = OpenNetlinkUevents;

UsbgLinuxHost *UsbgLinux_Host(UsbgHost *host)
{
    return static_cast<UsbgLinuxHost *>(host->platform.impl);
}

// Logs a warning on failure. UsbgLinux_Rescan calls UsbSysfs_GetDeviceInfo directly instead, so a
// device whose attributes are not readable yet causes no warning there.
Bool UsbgMacosGetDeviceInfo(UsbgHost *host, const char *sysfsName, UsbDeviceInfo *info)
{
    if (!UsbSysfs_GetDeviceInfo(sysfsName, host->hostIndex, info)) {
        Warning("USBGM: Device %s has no valid vendor ID, product ID or location\n", sysfsName);
        return FALSE;
    }
    return TRUE;
}

// Depends on presentNames sharing its index with the present list.
std::string UsbgLinux_SysfsName(UsbgHost *host, uint64 id)
{
    int index = FindPresent(host, id);
    return index >= 0 ? UsbgLinux_Host(host)->presentNames[index] : std::string();
}

void UsbgDeviceAdded(UsbgHost *host, const std::vector<std::string> &sysfsNames)
{
    for (const std::string &name : sysfsNames) {
        HandleArrival(host, name);
    }
    DevicesChanged(host);
}

void UsbgDeviceRemoved(UsbgHost *host, const std::vector<std::string> &sysfsNames)
{
    UsbgLinuxHost *platformState = UsbgLinux_Host(host);
    const UsbFrameworkOps *fw = UsbLib_Framework();
    for (const std::string &name : sysfsNames) {
        auto found = std::find(platformState->presentNames.begin(), platformState->presentNames.end(), name);
        // A name that is known but not present belongs to a device that policy refused on arrival;
        // there is nothing to take down for it.
        if (found == platformState->presentNames.end()) {
            continue;
        }
        int index = (int)(found - platformState->presentNames.begin());
        // The id must be copied before RemovePresent, which moves the next record into this slot.
        const uint64 id = host->platform.present[index].id;
        RemovePresent(host, index);
        UsbgLock(host);
        // The framework is told only if its host still has a device with this id. Lookup and
        // notice share one hold of the lock, so the answer can't go stale in between.
        if (UsbLib_FindDevice(host->fwHost, id) != NULL && fw != NULL &&
            fw->RemoteUsb_DeviceRemoved != NULL) {
            fw->RemoteUsb_DeviceRemoved(id);
        }
        UsbgUnlock(host);
    }
    DevicesChanged(host);
}

void UsbgLinux_Rescan(UsbgHost *host)
{
    UsbgLinuxHost *platformState = UsbgLinux_Host(host);
    std::vector<std::string> now = UsbSysfs_ListDevices();
    std::vector<std::string> gone;
    // A device counts as gone when its name has vanished, its record can't be read, or its id has
    // changed. In the last case it lands in both lists: the old device is removed first, and the
    // new one is then added under the same name.
    for (auto it = platformState->known.begin(); it != platformState->known.end();) {
        UsbDeviceInfo info;
        bool same = std::find(now.begin(), now.end(), it->first) != now.end() &&
                    UsbSysfs_GetDeviceInfo(it->first.c_str(), host->hostIndex, &info) &&
                    info.id == it->second;
        if (same) {
            ++it;
        } else {
            gone.push_back(it->first);
            it = platformState->known.erase(it);
        }
    }
    if (!gone.empty()) {
        UsbgDeviceRemoved(host, gone);
    }
    std::vector<std::string> added;
    for (const std::string &name : now) {
        UsbDeviceInfo info;
        // A device whose record can't be read yet stays out of known, so the next rescan tries it
        // again.
        if (platformState->known.count(name) == 0 &&
            UsbSysfs_GetDeviceInfo(name.c_str(), host->hostIndex, &info)) {
            // Recorded before the arrival is handled, and whatever HandleArrival decides, so each
            // device is offered once.
            platformState->known[name] = info.id;
            added.push_back(name);
        }
    }
    if (!added.empty()) {
        UsbgDeviceAdded(host, added);
    }
}

// Each recv returns one message. The content matters only until one device change is seen; after
// that the messages are just drained, because the rescan reads the real state from sysfs.
void UsbgLinux_ReadUevents(void *hostData)
{
    auto *host = static_cast<UsbgHost *>(hostData);
    int fd = UsbgLinux_Host(host)->ueventFd;
    bool changed = false;
    char message[8192];
    for (;;) {
        ssize_t got = recv(fd, message, sizeof message, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        UsbUevent event;
        changed = changed || (UsbUevent_Parse(message, (size_t)got, &event) &&
                              UsbUevent_IsDeviceChange(&event));
    }
    if (changed) {
        UsbgLinux_Rescan(host);
    }
}

// Gives up a claim on a port without setting a lockout. A failure is only logged, so callers carry
// on either way.
void UsbgMacosRejectDevice(UsbgHost *host, const UsbDeviceInfo *info)
{
    Log("USBGM: Rejecting claimed device [%s]\n", UsbgDeviceString(info).c_str());
    uint32 result = UsbArbiter_SetProperty(UsbgLinux_Host(host)->arbiter,
                                           PortKey(USB_DEVICE_ID_LOCATION(info->id)).c_str(),
                                           "disclaim-oneshot");
    if (result != USB_ARBITER_OK) {
        Log("USBGM: Failed to put unwanted device in %s state (%x)\n", "disclaim-oneshot", result);
    }
}

// Replaces any earlier lockout for the port, so the delay counts from the latest release. At time
// 10,000,000 with the default delay, it ends at 14,000,000.
void UsbgMacosSetLockout(UsbgHost *host, uint32 location, VmTimeType now)
{
    UsbgLinuxHost *platformState = UsbgLinux_Host(host);
    platformState->lockouts[(int32)PortOf(location)] = now + platformState->lockoutDelay;
}

void UsbgMacosReleasePort(UsbgHost *host, uint32 location, uint32 path, Bool deviceGone)
{
    // The lockout keeps a device that is still plugged in from being autoconnected again when it
    // reappears after the release. An unplugged device needs none.
    if (!deviceGone) {
        UsbgMacosSetLockout(host, location, usbgTimer());
    }
    UsbDeviceInfo port;
    memset(&port, 0, sizeof port);
    port.path = path;
    // A port named by the autoconnect rules keeps its arbiter property, though the lockout above
    // has been set for it as well.
    if (IsAutoconnectPort(&port)) {
        return;
    }
    uint32 result = UsbArbiter_SetProperty(UsbgLinux_Host(host)->arbiter,
                                           PortKey(location).c_str(),
                                           deviceGone ? "default" : "disclaim-oneshot");
    if (result != USB_ARBITER_OK) {
        Warning("USBGM: Failed to disclaim device ownership (%x)\n", result);
    }
}

namespace {

void ConnectArbiter(UsbgHost *host, UsbgLinuxHost *platformState)
{
    platformState->arbiter = UsbArbiter_Open();
    if (platformState->arbiter == NULL) {
        Warning("USBGM: Can't locate UsbPortArbiter.\n");
        return;
    }
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    const char *configPath = cb != NULL && cb->getConfigPath != NULL ? cb->getConfigPath() : NULL;
    platformState->identity.configPath = configPath != NULL ? configPath : "";
    char *displayName = Config_GetString(NULL, "displayName");
    // Falls back to the config path, so the name shown to other clients is empty only if both are
    // missing.
    platformState->identity.displayName = displayName != NULL ? displayName : platformState->identity.configPath;
    free(displayName);
    uint32 result = UsbArbiter_SetIdentity(platformState->arbiter, platformState->identity);
    if (result != USB_ARBITER_OK) {
        Log("USBGM: Can't set VM identity (%x)\n", result);
    }
    (void)host;
}

// Failure is not fatal: ueventFd stays -1, which tells UsbgLinuxStop that there is no callback to
// remove and no descriptor to close.
void ListenForUevents(UsbgHost *host, UsbgLinuxHost *platformState)
{
    platformState->ueventFd = usbgOpenUeventSocket();
    if (platformState->ueventFd < 0) {
        Warning("USBGM: Can't listen for device notifications\n");
        return;
    }
    if (Poll_CB_Device(UsbgLinux_ReadUevents, host, platformState->ueventFd, TRUE) != OMBRIX_STATUS_SUCCESS) {
        Warning("USBGM: Can't listen for device notifications\n");
        close(platformState->ueventFd);
        platformState->ueventFd = -1;
    }
}

}  // namespace

Bool UsbgLinuxStart(UsbgHost *host)
{
    auto *platformState = new UsbgLinuxHost;
    // Must be set before the helpers run, since UsbgLinux_Host reads it.
    host->platform.impl = platformState;
    platformState->lockoutDelay = Config_GetInt64(USBGM_DEFAULT_LOCKOUT_US, "usb.autoconnectLockoutDelay");
    ConnectArbiter(host, platformState);
    // Listening starts before the first rescan, so a device plugged in during the scan leaves a
    // message waiting. The arbiter is connected earlier still, because arrivals in that scan ask
    // it who owns their port.
    ListenForUevents(host, platformState);
    UsbgLinux_Rescan(host);
    return TRUE;
}

void UsbgLinuxStop(UsbgHost *host)
{
    UsbgLinuxHost *platformState = UsbgLinux_Host(host);
    if (platformState == NULL) {
        return;
    }
    if (platformState->ueventFd >= 0) {
        // The callback goes before the descriptor is closed, so the main loop never polls a closed
        // or reused number.
        Poll_CB_DeviceRemove(UsbgLinux_ReadUevents, host, TRUE);
        close(platformState->ueventFd);
    }
    UsbArbiter_Close(platformState->arbiter);
    delete platformState;
    host->platform.impl = NULL;
    free(host->platform.present);
    host->platform.present = NULL;
    host->platform.numPresent = 0;
    host->platform.presentCapacity = 0;
}

namespace {

// The whole disks ("sda") that the kernel shows below a device's directory.
void CollectDisks(const std::string &dir, int depth, std::vector<std::string> *disks)
{
    // The depth limit bounds the recursion. A disk typically sits at
    // interface/host/target/unit/block, so the block directory is reached at depth 5.
    DIR *listing = opendir(dir.c_str());
    if (listing == NULL || depth > 8) {
        if (listing != NULL) {
            closedir(listing);
        }
        return;
    }
    const bool blockDir = dir.size() >= 6 && dir.compare(dir.size() - 6, 6, "/block") == 0;
    while (struct dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || entry->d_type != DT_DIR) {
            continue;  // links (driver, subsystem, port) would lead out of the device
        }
        if (blockDir) {
            // Not searched further, so partitions such as "sda1" below the disk are not listed.
            disks->push_back(name);
        } else {
            CollectDisks(dir + "/" + name, depth + 1, disks);
        }
    }
    closedir(listing);
}

// Unmounts and ejects the device's disks before it leaves the host; 9 when one stays.
int CleanlyStopDevice(UsbgHost *host, const UsbDeviceInfo *info)
{
    std::string name = UsbgLinux_SysfsName(host, info->id);
    if (name.empty()) {
        Log("USBGM: UsbgMacosCleanlyStopDevice couldn't find id %llx. Already unplugged?\n",
            (unsigned long long)info->id);
        return USBG_CONNECT_OK;
    }
    std::vector<std::string> disks;
    CollectDisks(UsbSysfs_DevicesDir() + "/" + name, 0, &disks);
    int result = USBG_CONNECT_OK;
    for (const std::string &disk : disks) {
        if (FileMacos_UnmountDev(disk.c_str(), TRUE, TRUE) == FILEMACOS_UNMOUNT_ERROR) {
            Log("USBGM: Failed to unmount disk\n");
            // The loop goes on after a failure, so the remaining disks are still tried; one
            // failure is enough to fail the whole stop.
            result = USBG_CONNECT_UNMOUNT_FAILED;
        }
    }
    return result;
}

}  // namespace

// Checks run from harmless to disruptive: the user is asked before any disk is unmounted, and the
// port is claimed only after the disks are gone. A cancelled claim thus leaves the disks mounted.
int UsbgLinuxClaimDevice(UsbgHost *host, const UsbDeviceInfo *info, Bool userInitiated)
{
    UsbgLinuxHost *platformState = UsbgLinux_Host(host);
    const uint32 location = USB_DEVICE_ID_LOCATION(info->id);
    if (platformState->arbiter == NULL) {
        return USBG_CONNECT_NO_ARBITER;
    }
    if (location == 0) {
        return USBG_CONNECT_NO_PORT_NAME;
    }
    UsbArbiterIdentity owner;
    if (UsbArbiter_PortOwner(PortOf(location), &owner) && !(owner == platformState->identity)) {
        // Taking a port from another client needs a user to ask and an owner name to show; without
        // both, the claim is given up silently.
        if (!userInitiated || owner.displayName.empty()) {
            return USBG_CONNECT_CANCELLED;
        }
        const char *message =
            "@&!*@*@(msg.usb.disconnectOtherVM)This VM is trying to claim a USB device that is "
            "already attached to another virtual machine (%s). If you continue, the device will "
            "be disconnected from that VM.\n";
        if (UsbgHintCancelled(TRUE, message, owner.displayName.c_str())) {
            return USBG_CONNECT_CANCELLED;
        }
    }
    if ((host->flags & USBG_HOST_FLAG_CLEAN_STOP) != 0) {
        int stopped = CleanlyStopDevice(host, info);
        if (stopped != USBG_CONNECT_OK) {
            return stopped;
        }
    }
    uint32 result = UsbArbiter_SetProperty(platformState->arbiter, PortKey(location).c_str(), "claimed");
    if (result != USB_ARBITER_OK) {
        Log("USBGM: Error in IOConnectSetCFProperty (%x)\n", result);
        return USBG_CONNECT_NO_ARBITER;
    }
    return USBG_CONNECT_OK;
}

void UsbgLinuxApplyClaimAll(UsbgHost *host, Bool active)
{
    UsbgLinuxHost *platformState = UsbgLinux_Host(host);
    if (platformState->arbiter == NULL) {
        return;
    }
    uint32 result =
        UsbArbiter_SetProperty(platformState->arbiter, "claimAllNewDevices", active ? "claimed" : "default");
    if (result != USB_ARBITER_OK) {
        Warning("USBGM: Failed to claim/disclaim all devices (%x)\n", result);
    }
}

Bool UsbgLinuxGetPortOwner(UsbgHost *host, const UsbDeviceInfo *info, char **name)
{
    UsbArbiterIdentity owner;
    if (UsbgLinux_Host(host)->arbiter == NULL ||
        !UsbArbiter_PortOwner(PortOf(USB_DEVICE_ID_LOCATION(info->id)), &owner)) {
        return FALSE;
    }
    // The copy passes to the caller. On a FALSE return *name is not written, so it must not be
    // read then.
    if (name != NULL) {
        *name = owner.displayName.empty() ? NULL : Util_SafeStrdup(owner.displayName.c_str());
    }
    return TRUE;
}


// The nearest USB device above the volume's block device in sysfs gives the location.
void UsbgLinuxExcludeVolume(UsbgHost *host, const char *volumePath)
{
    struct stat st;
    if (stat(volumePath, &st) != 0) {
        Log("USBGM: Failed to retrieve file system ID:(%s)\n", volumePath);
        return;
    }
    char link[64];
    snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    std::string devicesRoot = UsbSysfs_DevicesDir();
    // Cuts the fixed tail off the devices directory to get the root back:
    // "/tmp/t/sys/bus/usb/devices" becomes "/tmp/t", and the host's own path becomes "".
    std::string sysRoot = devicesRoot.substr(0, devicesRoot.size() - strlen("/sys/bus/usb/devices"));
    // The link under /sys/dev/block resolves to the real device path, whose parent directories are
    // the hardware the disk hangs on.
    char *resolved = realpath((sysRoot + link).c_str(), NULL);
    if (resolved == NULL) {
        Log("USBGM: Failed to retrieve drive type for volume:(%s)\n", volumePath);
        return;
    }
    std::string dir = resolved;
    free(resolved);
    // Climbs one directory at a time. From
    // ".../1-1.2/1-1.2:1.0/host6/target6:0:0/6:0:0:0/block/sda/sda1" it tries "sda", "block" and
    // so on; names with a colon, such as the interface, are skipped, and "1-1.2" is the first with
    // a USB record. Going on would reach the hub above it.
    for (size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0;
         slash = dir.rfind('/')) {
        dir.resize(slash);
        std::string name = dir.substr(dir.rfind('/') + 1);
        UsbDeviceInfo info;
        if (strchr(name.c_str(), ':') == NULL &&
            UsbSysfs_GetDeviceInfo(name.c_str(), host->hostIndex, &info)) {
            Log("USBGM: Added excluded volume:(%s) location:(%d)\n", volumePath,
                (int)USB_DEVICE_ID_LOCATION(info.id));
            UsbgExcludeAddress(host, USB_DEVICE_ID_LOCATION(info.id));
            return;
        }
    }
    Log("USBGM: Skipping disk exclusion for volume:(%s) type:(%s)\n", volumePath, "not USB");
}

const UsbgPlatformOps *UsbgLinux_Platform(void)
{
    // Filled by position, so the order must match the fields of UsbgPlatformOps. Several entries
    // share a signature, such as reset and re-enumerate, and swapping those would still compile.
    static const UsbgPlatformOps ops = {
        UsbgLinuxStart,        UsbgLinuxStop,         UsbgLinuxClaimDevice,
        UsbgLinuxCloseDevice,  UsbgLinuxSetConfiguration, UsbgLinuxReadConfig,
        UsbgLinuxSetAltInterface, UsbgLinuxAttachPipe, UsbgLinuxDetachPipe,
        UsbgLinuxClearStall,   UsbgLinuxAbortPipe,    UsbgLinuxSubmitUrb,
        UsbgLinuxApplyClaimAll, UsbgLinuxExcludeVolume, UsbgLinuxResetDevice,
        UsbgLinuxReEnumerate,  UsbgLinuxGetPortOwner, UsbgLinuxLockInFlight,
    };
    return &ops;
}
