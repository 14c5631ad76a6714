// Where the I/O Registry's entries come from (C++, for the stand-ins and their tests).
// By default the registry is built from the host's sysfs on each lookup; tests install an
// in-memory table instead (ioRegistryFixture.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cfCollections.h"
#include "blockDevices.h"

struct IORegistryNode {
    IORegistryNode(std::string cls, std::shared_ptr<IORegistryNode> parentNode);
    ~IORegistryNode();
    IORegistryNode(const IORegistryNode &) = delete;
    IORegistryNode &operator=(const IORegistryNode &) = delete;

    // Stores the value (retained) under key.
    void Set(const char *key, CFTypeRef value);
    void SetString(const char *key, const std::string &value);

    const std::string className;
    const std::shared_ptr<IORegistryNode> parent;
    const CFMutableDictionaryRef properties;
};

class IORegistrySource {
public:
    virtual ~IORegistrySource() = default;
    // Every entry of the registry, parents before their children.
    virtual std::vector<std::shared_ptr<IORegistryNode>> Nodes() = 0;
};

// The registry of a sysfs tree (the host's by default).
class IORegistryLinuxSource : public IORegistrySource {
public:
    explicit IORegistryLinuxSource(BlockDeviceTable table = BlockDeviceTable());
    std::vector<std::shared_ptr<IORegistryNode>> Nodes() override;

private:
    BlockDeviceTable table_;
};

// Installs source as the registry (not owned), or the host's sysfs again with NULL.
void IORegistry_SetSource(IORegistrySource *source);

// Handles not yet released, for tests that check that every object obtained is released.
size_t IORegistry_OpenHandleCount(void);

// A new block storage device entry with the given interconnect and location ("" for none:
// no such property).
std::shared_ptr<IORegistryNode> IORegistry_NewDevice(const std::string &interconnect,
                                                     const std::string &location);
// A new IOMedia entry below parent; an empty uuid adds no "UUID".
std::shared_ptr<IORegistryNode> IORegistry_NewMedia(const std::string &bsdName,
                                                    const std::string &uuid, bool whole,
                                                    std::shared_ptr<IORegistryNode> parent);
