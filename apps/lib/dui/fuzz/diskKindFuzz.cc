// The delta-disk test over hostile disk files: a file name (its extension decides the foreign
// format answer), a parent name, and a descriptor written under that name, read by the disk
// library and judged, then read again from the cache after the file changed.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "duiVMDeviceHardDiskProxy.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    fuzz::Input input(data, size);
    std::string name = input.Piece();
    std::string parent = input.Piece();
    std::string descriptor = input.Rest();
    DUIVMDeviceHardDiskKind(name.c_str(), parent.empty() ? nullptr : parent.c_str());
    // One component below the scratch folder, whatever the name holds.
    for (char &c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    if (name.empty() || name == "." || name == ".." || name.size() > 200) {
        name = "disk.vmdk";
    }
    std::string path = fuzz::ScratchFolder() + "/" + name;
    if (!fuzz::WriteFile(path.c_str(), (const uint8_t *)descriptor.data(), descriptor.size())) {
        return 0;
    }
    NSString *file = NSString::stringWithUTF8String(path.c_str());
    if (file == nullptr) {
        remove(path.c_str());
        return 0;
    }
    bool thirdParty = false;
    DUIVMDeviceHardDiskIsCOWDisk(file, &thirdParty);
    DUIVMDeviceHardDiskIsValidDisk(file);
    fuzz::WriteFile(path.c_str(), (const uint8_t *)descriptor.data(), descriptor.size() / 2);
    DUIVMDeviceHardDiskIsCOWDisk(file, nullptr);
    remove(path.c_str());
    return 0;
}
