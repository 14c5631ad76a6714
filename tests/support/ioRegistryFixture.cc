#include "ioRegistryFixture.h"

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
    nodes_.push_back(IORegistry_NewDevice(interconnect, location));
    return nodes_.back();
}

std::shared_ptr<IORegistryNode> IORegistryFixture::AddMedia(const std::string &bsdName,
                                                            const std::string &uuid, bool whole,
                                                            std::shared_ptr<IORegistryNode> parent)
{
    nodes_.push_back(IORegistry_NewMedia(bsdName, uuid, whole, std::move(parent)));
    return nodes_.back();
}
