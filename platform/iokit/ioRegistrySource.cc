#include "ioRegistrySource.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "cfNumber.h"
#include "ioKitLib.h"

namespace {

// What a device's entries show of it, one line each field.
std::string Described(const BlockDevice &d)
{
    return d.name + '\n' + d.devNumber + '\n' + std::to_string(d.sizeBytes) + '\n' +
           (d.removable ? "r" : "-") + d.model + '\n' + d.uuid + '\n' + d.interconnect + '\n' +
           d.location + '\n' + d.backingFile + '\n' + d.partName + '\n';
}

void SetBool(IORegistryNode &node, const char *key, bool value)
{
    node.Set(key, value ? kCFBooleanTrue : kCFBooleanFalse);
}

void SetSize(IORegistryNode &node, uint64 bytes)
{
    int64 value = (int64)bytes;
    CFNumberRef n = CFNumberCreate(NULL, kCFNumberSInt64Type, &value);
    node.Set(kIOMediaSizeKey, n);
    CFRelease(n);
}

std::string ReadTrimmed(const std::string &path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

int64 ReadNumber(const std::string &path)
{
    std::string text = ReadTrimmed(path);
    return text.empty() ? 0 : strtoll(text.c_str(), nullptr, 10);
}

// The drive's transfer limits as the block layer states them.
std::shared_ptr<IORegistryNode> NewOpticalLimits(const std::string &queue)
{
    auto limits = std::make_shared<IORegistryNode>("IOSCSILogicalUnitNub", nullptr);
    int64 maxBytes = ReadNumber(queue + "/max_hw_sectors_kb") * 1024;
    int64 segments = ReadNumber(queue + "/max_segments");
    int64 segmentBytes = ReadNumber(queue + "/max_segment_size");
    int64 alignment = ReadNumber(queue + "/dma_alignment") + 1;
    for (const char *dir : {"Read", "Write"}) {
        IORegistry_SetNumber(*limits, (std::string("IOMaximumByteCount") + dir).c_str(), maxBytes);
        IORegistry_SetNumber(*limits, (std::string("IOMaximumSegmentCount") + dir).c_str(),
                             segments);
        IORegistry_SetNumber(*limits, (std::string("IOMaximumSegmentByteCount") + dir).c_str(),
                             segmentBytes);
    }
    IORegistry_SetNumber(*limits, "IOMinimumSegmentAlignmentByteCount", alignment);
    return limits;
}

// "CD Features" and "DVD Features" bits from the drive's capability word.
void SetOpticalFeatures(IORegistryNode &drive, const std::string &devPath)
{
    int fd = open(devPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    int caps = ioctl(fd, CDROM_GET_CAPABILITY, 0);
    close(fd);
    if (caps < 0) {
        return;
    }
    int64 cd = 0x2;  // reads CD structures
    cd |= (caps & CDC_CD_R) ? 0x4 : 0;
    cd |= (caps & CDC_CD_RW) ? 0x8 : 0;
    int64 dvd = 0;
    dvd |= (caps & CDC_DVD) ? 0x2 : 0;
    dvd |= (caps & CDC_DVD_R) ? 0x4 : 0;
    dvd |= (caps & CDC_DVD_RAM) ? 0x8 : 0;
    IORegistry_SetNumber(drive, "CD Features", cd);
    IORegistry_SetNumber(drive, "DVD Features", dvd);
}

}  // namespace

void IORegistry_SetNumber(IORegistryNode &node, const char *key, int64 value)
{
    int32 v = (int32)value;
    CFNumberRef n = CFNumberCreate(NULL, kCFNumberSInt32Type, &v);
    node.Set(key, n);
    CFRelease(n);
}

std::shared_ptr<IORegistryNode> IORegistry_NewOpticalDrive(const std::string &vendor,
                                                           const std::string &product,
                                                           bool authoring,
                                                           std::shared_ptr<ScsiDrive> drive,
                                                           std::shared_ptr<IORegistryNode> parent)
{
    auto node = std::make_shared<IORegistryNode>("IOSCSIPeripheralDeviceType05", std::move(parent));
    node->SetString("SCSITaskDeviceCategory",
                    authoring ? "SCSITaskAuthoringDevice" : "SCSITaskUserClientDevice");
    IORegistry_SetNumber(*node, "Peripheral Device Type", 5);
    node->SetString("Vendor Identification", vendor);
    node->SetString("Product Identification", product);
    node->drive = std::move(drive);
    return node;
}

std::shared_ptr<IORegistryNode> IORegistry_NewDevice(const std::string &interconnect,
                                                     const std::string &location,
                                                     std::shared_ptr<IORegistryNode> parent)
{
    auto device = std::make_shared<IORegistryNode>(kIOBlockStorageDeviceClass, std::move(parent));
    if (interconnect.empty()) {
        return device;
    }
    device->SetString(kIOPropertyPhysicalInterconnectTypeKey, interconnect);
    CFMutableDictionaryRef characteristics = CFDictionaryCreateMutable(
        NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef type = CFStringCreateWithCString(NULL, interconnect.c_str(), kCFStringEncodingUTF8);
    CFDictionarySetValue(characteristics, CFSTR(kIOPropertyPhysicalInterconnectTypeKey), type);
    CFRelease(type);
    if (!location.empty()) {
        CFStringRef where =
            CFStringCreateWithCString(NULL, location.c_str(), kCFStringEncodingUTF8);
        CFDictionarySetValue(characteristics, CFSTR(kIOPropertyPhysicalInterconnectLocationKey),
                             where);
        CFRelease(where);
    }
    device->Set(kIOPropertyProtocolCharacteristicsKey, characteristics);
    CFRelease(characteristics);
    return device;
}

std::shared_ptr<IORegistryNode> IORegistry_NewMedia(const std::string &bsdName,
                                                    const std::string &uuid, bool whole,
                                                    std::shared_ptr<IORegistryNode> parent)
{
    auto media = std::make_shared<IORegistryNode>(kIOMediaClass, std::move(parent));
    media->SetString(kIOBSDNameKey, bsdName);
    SetBool(*media, kIOMediaWholeKey, whole);
    if (!uuid.empty()) {
        media->SetString(kIOMediaUUIDKey, uuid);
    }
    return media;
}

IORegistryLinuxSource::IORegistryLinuxSource(BlockDeviceTable table) : table_(std::move(table)) {}

std::shared_ptr<IORegistryNode> IORegistryLinuxSource::OpticalDriveOf(
    const BlockDevice &dev, std::vector<std::shared_ptr<IORegistryNode>> &nodes)
{
    std::string sysBlock = table_.sysRoot() + "/class/block/" + dev.name;
    std::string sysDev = sysBlock + "/device";
    if (dev.partition || dev.name.rfind("sr", 0) != 0 || ReadNumber(sysDev + "/type") != 5) {
        return nullptr;
    }
    std::string devPath = table_.devRoot() + "/" + dev.name;
    auto limits = NewOpticalLimits(sysBlock + "/queue");
    auto drive =
        IORegistry_NewOpticalDrive(ReadTrimmed(sysDev + "/vendor"), ReadTrimmed(sysDev + "/model"),
                                   false, ScsiDrive_NewHost(devPath), limits);
    SetOpticalFeatures(*drive, devPath);
    nodes.push_back(limits);
    nodes.push_back(drive);
    return drive;
}

std::vector<std::shared_ptr<IORegistryNode>> IORegistryLinuxSource::Nodes()
{
    std::vector<BlockDevice> devices = table_.All();
    // The same devices keep their entries, so that an entry's children outlive a lookup.
    std::string signature;
    std::map<std::string, std::string> described;
    for (const BlockDevice &d : devices) {
        std::string line = Described(d);
        signature += line;
        described[d.name] = line;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (signature != signature_ || nodes_.empty()) {
        nodes_ = Build(devices);
        signature_ = signature;
        described_ = std::move(described);
    }
    return nodes_;
}

std::vector<std::shared_ptr<IORegistryNode>> IORegistryLinuxSource::NodesNamed(
    const std::string &bsdName)
{
    std::optional<BlockDevice> dev = table_.Find(bsdName);
    if (!dev) {
        return {};
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = described_.find(bsdName);
        if (!nodes_.empty() && it != described_.end() && it->second == Described(*dev)) {
            return nodes_;
        }
    }
    return Nodes();
}

std::vector<std::shared_ptr<IORegistryNode>> IORegistryLinuxSource::Build(
    const std::vector<BlockDevice> &devices)
{
    std::map<std::string, std::shared_ptr<IORegistryNode>> wholeMedia;
    std::vector<std::shared_ptr<IORegistryNode>> nodes;
    // Whole disks first: partitions hang below them.
    for (bool partitions : {false, true}) {
        for (const BlockDevice &dev : devices) {
            if (dev.partition != partitions) {
                continue;
            }
            std::shared_ptr<IORegistryNode> parent;
            if (partitions) {
                auto it = wholeMedia.find(dev.wholeName);
                if (it == wholeMedia.end()) {
                    continue;
                }
                parent = it->second;
            } else {
                // An optical drive's block device hangs below the drive.
                parent = IORegistry_NewDevice(dev.interconnect, dev.location,
                                              OpticalDriveOf(dev, nodes));
                nodes.push_back(parent);
            }
            auto media = IORegistry_NewMedia(dev.name, dev.uuid, !dev.partition, parent);
            SetSize(*media, dev.sizeBytes);
            SetBool(*media, kIOMediaRemovableKey, dev.removable);
            SetBool(*media, kIOMediaEjectableKey, dev.removable || dev.interconnect == "USB");
            nodes.push_back(media);
            if (!partitions) {
                wholeMedia[dev.name] = media;
            }
        }
    }
    return nodes;
}
