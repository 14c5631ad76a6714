/*
 * Two filters for open panels decide which files can be picked while a foreign VM is imported. A
 * panel reaches them through the selectors in their class tables, whose small handlers unpack the
 * invocation's arguments and pass them on to the typed methods. The first filter keeps no state
 * and looks at the path afresh for each question; the second needs its allowed name set before a
 * panel asks it anything.
 */
#include "kxLibraryImportPanelDelegates.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "appKitOpenPanel.h"
#include "foundationText.h"
#include "vm_assert.h"

namespace {

// A dot in a folder's name doesn't count: "/a.b/c" gives an empty string because its last dot lies
// before the last slash, while "/a/disc.iso" gives "iso".
std::string Extension(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? std::string()
               : path.substr(dot + 1);
}

// Slashes at the end are dropped first, so "/a/b/" gives "b"; a lone "/" is kept and leaves an
// empty name.
std::string LastComponent(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string &path)
{
    // stat follows links, so a link that leads to a folder counts as a folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

NSString *PathArgument(NSInvocation &inv)
{
    return inv.arguments().size() > 1 ? dynamic_cast<NSString *>(inv.arguments()[1].object)
                                      : nullptr;
}

NSSavePanel *PanelArgument(NSInvocation &inv)
{
    return inv.arguments().empty() ? nullptr
                                   : dynamic_cast<NSSavePanel *>(inv.arguments()[0].object);
}

}  // namespace

bool KXLibraryForeignVMISODelegate::hasDrivers(const std::string &path)
{
    DIR *folder = opendir(path.c_str());
    if (folder == nullptr) {
        // A plain file, a missing path or a folder that can't be read ends here and counts as
        // having no drivers.
        return false;
    }
    bool found = false;
    while (struct dirent *entry = readdir(folder)) {
        if (strcasecmp(entry->d_name, "autorun.inf") == 0) {
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}

bool KXLibraryForeignVMISODelegate::isDiskImage(const std::string &extension)
{
    return strcasecmp(extension.c_str(), "iso") == 0 || strcasecmp(extension.c_str(), "dmg") == 0;
}

bool KXLibraryForeignVMISODelegate::panelShouldShowFilename(NSSavePanel *,
                                                            const std::string &path) const
{
    // This shows more than panelIsValidFilename accepts, so that the user can walk through folders
    // without drivers to reach a disc image.
    return isDiskImage(Extension(path)) || IsFolder(path);
}

bool KXLibraryForeignVMISODelegate::panelIsValidFilename(NSSavePanel *,
                                                         const std::string &path) const
{
    return isDiskImage(Extension(path)) || hasDrivers(path);
}

KXLibraryForeignVMMissingFilesDelegate::~KXLibraryForeignVMMissingFilesDelegate() {}

void KXLibraryForeignVMMissingFilesDelegate::setAllowedFilename(NSString *name)
{
    allowedFilename_.reset(name);
}

bool KXLibraryForeignVMMissingFilesDelegate::panelIsValidFilename(NSSavePanel *,
                                                                  const std::string &path) const
{
    if (allowedFilename_ == nullptr) {
        // The comparison below needs a name, so a panel that was given this delegate without one
        // stops the program.
        Panic("ASSERT %s:%d: allowedFilename cannot be nil\n", __FILE__, __LINE__);
    }
    return strcasecmp(LastComponent(path).c_str(), ns::Text(allowedFilename_.get()).c_str()) == 0;
}

const NSClassInfo &KXLibraryForeignVMISODelegate::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryForeignVMISODelegate *>(o); };
    static const NSClassInfo info(
        "KXLibraryForeignVMISODelegate", &NSObject::Class(),
        {{"panel:shouldShowFilename:", "c@:@@",
          [self](id o, NSInvocation &inv) {
              return NSArgument::Integer(self(o)->panelShouldShowFilename(
                  PanelArgument(inv), ns::Text(PathArgument(inv))));
          }},
         {"panel:isValidFilename:", "c@:@@", [self](id o, NSInvocation &inv) {
              return NSArgument::Integer(
                  self(o)->panelIsValidFilename(PanelArgument(inv), ns::Text(PathArgument(inv))));
          }}});
    return info;
}

const NSClassInfo &KXLibraryForeignVMMissingFilesDelegate::Class()
{
    static const NSClassInfo info(
        "KXLibraryForeignVMMissingFilesDelegate", &NSObject::Class(),
        {{"panel:isValidFilename:", "c@:@@", [](id o, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<KXLibraryForeignVMMissingFilesDelegate *>(o)->panelIsValidFilename(
                      PanelArgument(inv), ns::Text(PathArgument(inv))));
          }}});
    return info;
}
