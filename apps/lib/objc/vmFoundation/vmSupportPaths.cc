#include "vmSupportPaths.h"

#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "foundationValues.h"
#include "locations.h"
#include "productState.h"

namespace {

// The path with a leading "~" (alone or before "/") replaced by the home folder.
std::string ExpandTilde(const std::string &path)
{
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) {
        return path;
    }
    char *home = Location_UserPath("");
    std::string expanded = home != nullptr ? home : "";
    free(home);
    while (expanded.size() > 1 && expanded.back() == '/') {
        expanded.pop_back();
    }
    return expanded + path.substr(1);
}

// The components of the standardized path; an absolute path starts with "/". ".." above the
// root of an absolute path stays at the root; a relative path keeps its leading "..".
std::vector<std::string> StandardComponents(const std::string &text)
{
    const std::string path = ExpandTilde(text);
    std::vector<std::string> components;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute) {
        components.push_back("/");
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            const size_t floor = absolute ? 1 : 0;
            if (components.size() > floor && components.back() != "..") {
                components.pop_back();
            } else if (!absolute) {
                components.push_back(part);
            }
            continue;
        }
        components.push_back(part);
    }
    return components;
}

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
    if (NSGetNextSearchPathEnumeration(NSStartSearchPathEnumeration(NSLibraryDirectory, domainMask),
                                       library) == 0) {
        return nullptr;
    }
    std::string path = ExpandTilde(library);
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

std::string VMStandardizedPath(NSString *path)
{
    if (path == nullptr) {
        return "";
    }
    std::string standard;
    for (const std::string &component : StandardComponents(path->UTF8String())) {
        if (component == "/") {
            standard = "/";
        } else {
            standard += (standard.empty() || standard == "/" ? "" : "/") + component;
        }
    }
    return standard;
}

bool VMIsPathInDirectory(NSString *path, NSString *folder)
{
    if (path == nullptr || folder == nullptr) {
        return false;
    }
    const std::vector<std::string> inner = StandardComponents(path->UTF8String());
    const std::vector<std::string> outer = StandardComponents(folder->UTF8String());
    if (outer.empty() || outer.size() > inner.size()) {
        return false;
    }
    for (size_t i = 0; i < outer.size(); i++) {
        if (inner[i] != outer[i]) {
            return false;
        }
    }
    return true;
}

bool VMIsBootCampPath(NSString *path)
{
    return VMIsPathInDirectory(path, VMBootCampSupportPath());
}
