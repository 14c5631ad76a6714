#include "ioRegistrySource.h"

#include <map>

#include "cfNumber.h"
#include "ioKitLib.h"

namespace {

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

}  // namespace

std::shared_ptr<IORegistryNode> IORegistry_NewDevice(const std::string &interconnect,
                                                     const std::string &location)
{
    auto device = std::make_shared<IORegistryNode>(kIOBlockStorageDeviceClass, nullptr);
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

std::vector<std::shared_ptr<IORegistryNode>> IORegistryLinuxSource::Nodes()
{
    std::vector<BlockDevice> devices = table_.All();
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
                parent = IORegistry_NewDevice(dev.interconnect, dev.location);
                nodes.push_back(parent);
            }
            auto media = IORegistry_NewMedia(dev.name, dev.uuid, !dev.partition, parent);
            SetSize(*media, dev.sizeBytes);
            SetBool(*media, kIOMediaRemovableKey, dev.removable);
            nodes.push_back(media);
            if (!partitions) {
                wholeMedia[dev.name] = media;
            }
        }
    }
    return nodes;
}
