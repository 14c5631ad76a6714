// Where the I/O Registry's entries come from (C++, for the stand-ins and their tests).
// By default the registry is built from the host's sysfs on each lookup; tests install an
// in-memory table instead (ioRegistryFixture.h).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cfCollections.h"
#include "blockDevices.h"
#include "ioKitLib.h"
#include "scsiDrive.h"

struct IORegistryNode : std::enable_shared_from_this<IORegistryNode> {
    IORegistryNode(std::string cls, std::shared_ptr<IORegistryNode> parentNode);
    ~IORegistryNode();
    IORegistryNode(const IORegistryNode &) = delete;
    IORegistryNode &operator=(const IORegistryNode &) = delete;

    // The live children, oldest first.
    std::vector<std::shared_ptr<IORegistryNode>> Children() const;

    // Stores the value (retained) under key.
    void Set(const char *key, CFTypeRef value);
    void SetString(const char *key, const std::string &value);

    const std::string className;
    const std::shared_ptr<IORegistryNode> parent;
    const CFMutableDictionaryRef properties;
    // The optical drive behind a SCSI peripheral entry, else none.
    std::shared_ptr<ScsiDrive> drive;

private:
    mutable std::mutex childLock_;
    std::vector<IORegistryNode *> children_;
};

class IORegistrySource {
public:
    virtual ~IORegistrySource() = default;
    // Every entry of the registry, parents before their children.
    virtual std::vector<std::shared_ptr<IORegistryNode>> Nodes() = 0;
    // Entries among which those of one BSD name are: by default every entry.
    virtual std::vector<std::shared_ptr<IORegistryNode>> NodesNamed(const std::string &bsdName)
    {
        (void)bsdName;
        return Nodes();
    }
};

// The registry of a sysfs tree (the host's by default). While the devices stay the same,
// each lookup answers the same entries.
class IORegistryLinuxSource : public IORegistrySource {
public:
    explicit IORegistryLinuxSource(BlockDeviceTable table = BlockDeviceTable());
    std::vector<std::shared_ptr<IORegistryNode>> Nodes() override;
    // Only the named device is read: while the entries describe it as it is, they answer;
    // otherwise every device is read again.
    std::vector<std::shared_ptr<IORegistryNode>> NodesNamed(const std::string &bsdName) override;

private:
    // For an optical drive ("srN" of SCSI type 5): its limits and drive entries, added to
    // nodes; the drive entry is returned.
    std::shared_ptr<IORegistryNode> OpticalDriveOf(
        const BlockDevice &dev, std::vector<std::shared_ptr<IORegistryNode>> &nodes);

    std::vector<std::shared_ptr<IORegistryNode>> Build(const std::vector<BlockDevice> &devices);

    BlockDeviceTable table_;
    std::mutex lock_;
    std::string signature_;
    std::map<std::string, std::string> described_;  // each device's part of the signature
    std::vector<std::shared_ptr<IORegistryNode>> nodes_;
};

// Installs source as the registry (not owned), or the host's sysfs again with NULL.
void IORegistry_SetSource(IORegistrySource *source);

// The entry behind a handle, or none.
std::shared_ptr<IORegistryNode> IORegistry_NodeOf(io_object_t object);

// A SCSI peripheral entry of an optical drive below parent (none: at the top) as the
// user-client or authoring category describes it: "Peripheral Device Type" 5 and the
// vendor and product identification.
std::shared_ptr<IORegistryNode> IORegistry_NewOpticalDrive(const std::string &vendor,
                                                           const std::string &product,
                                                           bool authoring,
                                                           std::shared_ptr<ScsiDrive> drive,
                                                           std::shared_ptr<IORegistryNode> parent);
// Sets a 32-bit number property.
void IORegistry_SetNumber(IORegistryNode &node, const char *key, int64 value);

// Handles not yet released, for tests that check that every object obtained is released.
size_t IORegistry_OpenHandleCount(void);

// A new block storage device entry (below parent, if any) with the given interconnect and
// location ("" for none: no such property).
std::shared_ptr<IORegistryNode> IORegistry_NewDevice(
    const std::string &interconnect, const std::string &location,
    std::shared_ptr<IORegistryNode> parent = nullptr);
// A new IOMedia entry below parent; an empty uuid adds no "UUID".
std::shared_ptr<IORegistryNode> IORegistry_NewMedia(const std::string &bsdName,
                                                    const std::string &uuid, bool whole,
                                                    std::shared_ptr<IORegistryNode> parent);
