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

std::shared_ptr<IORegistryNode> MakeDevice(const std::string &interconnect,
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

std::shared_ptr<IORegistryNode> MakeMedia(const std::string &bsdName, const std::string &uuid,
                                          bool whole, std::shared_ptr<IORegistryNode> parent)
{
    auto media = std::make_shared<IORegistryNode>(kIOMediaClass, std::move(parent));
    media->SetString(kIOBSDNameKey, bsdName);
    SetBool(*media, kIOMediaWholeKey, whole);
    if (!uuid.empty()) {
        media->SetString(kIOMediaUUIDKey, uuid);
    }
    return media;
}

}  // namespace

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
                parent = MakeDevice(dev.interconnect, dev.location);
                nodes.push_back(parent);
            }
            auto media = MakeMedia(dev.name, dev.uuid, !dev.partition, parent);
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

IORegistryFixture::IORegistryFixture()
{
    IORegistry_SetSource(this);
}

IORegistryFixture::~IORegistryFixture()
{
    IORegistry_SetSource(nullptr);
}

std::shared_ptr<IORegistryNode> IORegistryFixture::Add(const std::string &className,
                                                       std::shared_ptr<IORegistryNode> parent)
{
    nodes_.push_back(std::make_shared<IORegistryNode>(className, std::move(parent)));
    return nodes_.back();
}

std::shared_ptr<IORegistryNode> IORegistryFixture::AddDevice(const std::string &interconnect,
                                                             const std::string &location)
{
    nodes_.push_back(MakeDevice(interconnect, location));
    return nodes_.back();
}

std::shared_ptr<IORegistryNode> IORegistryFixture::AddMedia(const std::string &bsdName,
                                                            const std::string &uuid, bool whole,
                                                            std::shared_ptr<IORegistryNode> parent)
{
    nodes_.push_back(MakeMedia(bsdName, uuid, whole, std::move(parent)));
    return nodes_.back();
}
