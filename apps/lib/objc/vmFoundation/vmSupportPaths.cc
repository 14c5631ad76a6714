/*
 * Builds each folder path from the one above it, starting at the Library folder, so nil from the
 * first step passes down through the rest. Paths are only put together as text; no folder is
 * created or looked for here.
 */
#include "vmSupportPaths.h"

#include <limits.h>
#include <stdlib.h>

#include <string>

#include "foundationValues.h"
#include "productState.h"
#include "vmFoundationAdditions.h"

namespace {

NSString *Appended(NSString *folder, const char *component)
{
    if (folder == nullptr) {
        return nullptr;
    }
    return NSString::stringWithUTF8String((folder->UTF8String() + "/" + component).c_str());
}

}  // namespace

NSString *VMApplicationSupportPath(NSSearchPathDomainMask domainMask)
{
    char library[PATH_MAX];
    // Only the first folder of the enumeration is taken; a state of 0 means it had none, and the
    // buffer is then not read.
    if (NSGetNextSearchPathEnumeration(NSStartSearchPathEnumeration(NSLibraryDirectory, domainMask),
                                       library) == 0) {
        return nullptr;
    }
    std::string path = VMStandardizedPath(std::string(library));
    path += "/Application Support/";
    path += ProductState_GetName();
    return NSString::stringWithUTF8String(path.c_str());
}

NSString *VMVirtualMachinesSupportPath(void)
{
    return Appended(VMApplicationSupportPath(NSUserDomainMask), "Virtual Machines");
}

NSString *VMBootCampSupportPath(void)
{
    return Appended(VMVirtualMachinesSupportPath(), "Boot Camp");
}

NSString *VMHelperSupportPath(void)
{
    return Appended(VMVirtualMachinesSupportPath(), "Helper");
}

bool VMIsBootCampPath(NSString *path)
{
    // The folder is worked out anew on each call.
    return NSStringVMFoundationAdditions::isPathInDirectory(path, VMBootCampSupportPath());
}
