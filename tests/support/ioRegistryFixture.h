// An in-memory I/O Registry for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ioRegistrySource.h"

// An in-memory registry that replaces the current one for its lifetime.
class IORegistryFixture : public IORegistrySource {
public:
    IORegistryFixture();
    ~IORegistryFixture() override;

    std::shared_ptr<IORegistryNode> Add(const std::string &className,
                                        std::shared_ptr<IORegistryNode> parent = nullptr);
    // An entry made elsewhere (IORegistry_NewOpticalDrive, ...).
    void AddNode(std::shared_ptr<IORegistryNode> node) { nodes_.push_back(std::move(node)); }
    // A block storage device with the given interconnect and location ("" for none: no
    // such property).
    std::shared_ptr<IORegistryNode> AddDevice(const std::string &interconnect,
                                              const std::string &location);
    // An IOMedia entry; an empty uuid adds no "UUID".
    std::shared_ptr<IORegistryNode> AddMedia(const std::string &bsdName, const std::string &uuid,
                                             bool whole, std::shared_ptr<IORegistryNode> parent);
    std::vector<std::shared_ptr<IORegistryNode>> Nodes() override { return nodes_; }

private:
    std::vector<std::shared_ptr<IORegistryNode>> nodes_;
};
