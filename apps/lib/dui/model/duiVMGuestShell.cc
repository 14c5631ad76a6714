// Shell actions in the guest (opening a shared folder, running a program) and the guest's
// Outlook temporary folder, mapped into a writable shared folder of the host. The commands go
// with empty slots: their failures are not reported.
#include <string>
#include <vector>

#include "cuiVMGuest.h"
#include "duiGlue.h"
#include "duiVM.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "foundationURL.h"
#include "log.h"

namespace {

const char kShareScheme[] = "x-ombrix-share";
const char kOutlookTempFolder[] = "~/Documents/Outlook Temp";

using ns::String;
using ns::Text;

std::string ParentOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// The writable shared folder holding path, which must be a folder: the Outlook folder itself,
// or its parent (asParent) when the folder is still to be made. Logs why there is none.
DUIVMSharedFolderProxy *WritableShareHolding(DUIVMSharedFolders *folders, const std::string &path,
                                             bool asParent)
{
    bool isDirectory = false;
    NSFileManager::defaultManager()->fileExistsAtPath(String(path), &isDirectory);
    if (!isDirectory) {
        if (asParent) {
            Log("Path '%s' is not a directory, can't use it as the parent of the Outlook temp "
                "folder.\n",
                path.c_str());
        } else {
            Log("Path '%s' is not a directory, can't use it for the Outlook temp folder.\n",
                path.c_str());
        }
        return nullptr;
    }
    DUIVMSharedFolderProxy *share =
        folders != nullptr ? folders->sharedFolderContainingPath(String(path)) : nullptr;
    if (share != nullptr && !share->writable()) {
        std::string name = Text(share->name());
        if (asParent) {
            Log("Shared folder '%s' (containing '%s') is not writable, can't use it for the "
                "parent of the Outlook temp folder.\n",
                name.c_str(), path.c_str());
        } else {
            Log("Shared folder '%s' (containing '%s') is not writable, can't use it for the "
                "Outlook temp folder.\n",
                name.c_str(), path.c_str());
        }
        return nullptr;
    }
    return share;
}

}  // namespace

bool DUIVM::canOpenGuestSharedFolder()
{
    cui::VMGuest *guest = Guest();
    return guest != nullptr && canGuestDoShellAction() && canGuestUseShellActionVerbBrowse() &&
           guest->GetCanShellLocation(kShareScheme);
}

void DUIVM::openGuestSharedFolder(DUIVMSharedFolderProxy *folder)
{
    static const char method[] = "-[DUIVM openGuestSharedFolder:]";
    if (!adaptationIsValid()) {
        return;
    }
    if (!canOpenGuestSharedFolder()) {
        Log("%s: Can't open shared folder in the guest - insufficient capabilities.\n", method);
        return;
    }
    DUIVMSharedFolders *folders = sharedFolders();
    NSString *text = folders != nullptr ? folders->urlFromPath(nullptr, folder) : nullptr;
    NSURL *url = NSURL::URLWithString(text);
    if (url == nullptr) {
        std::string name = folder != nullptr ? Text(folder->name()) : std::string();
        Log("%s: Can't open shared folder in the guest - invalid URL for '%s'.\n", method,
            name.c_str());
        return;
    }
    NSMutableArray *locations = NSMutableArray::array();
    locations->addObject(url);
    performGuestShellAction(String("browse"), nullptr, locations);
}

void DUIVM::performGuestShellAction(NSString *verb, NSString *targetURI, NSArray *locations)
{
    cui::VMGuest *guest = Guest();
    if (guest == nullptr || verb == nullptr || !guest->GetCanShellAction() ||
        !guest->GetCanShellActionType(DUIUtfFromNSString(verb))) {
        return;
    }
    std::vector<utf::string> uris;
    for (CFIndex i = 0, n = locations != nullptr ? locations->count() : 0; i < n; i++) {
        auto *url = dynamic_cast<NSURL *>(locations->objectAtIndex(i));
        if (url != nullptr && guest->GetCanShellLocation(DUIUtfFromNSString(url->scheme()))) {
            uris.push_back(DUIUtfFromNSString(url->absoluteString()));
        }
    }
    guest->GuestShellAction(DUIUtfFromNSString(verb), DUIUtfFromNSString(targetURI), uris,
                            cui::DoneSlot(), cui::AbortSlot());
}

void DUIVM::runGuestApplicationWithURI(NSString *uri)
{
    if (cui::VMGuest *guest = Guest()) {
        guest->OpenGuestFile(DUIUtfFromNSString(uri), cui::DoneSlot(), cui::AbortSlot());
    }
}

void DUIVM::updateOutlookTempFolder(id)
{
    cui::VMGuest *guest = Guest();
    if (guest == nullptr || !guest->GetCanSetOutlookTempFolder()) {
        return;
    }
    std::string folder = DUIExpandTildeInPath(kOutlookTempFolder);
    std::string parent = ParentOf(folder);
    NSFileManager *files = NSFileManager::defaultManager();
    DUIVMSharedFolders *folders = sharedFolders();
    DUIVMSharedFolderProxy *share = nullptr;
    if (files->fileExistsAtPath(String(folder))) {
        share = WritableShareHolding(folders, folder, false);
    } else if (files->fileExistsAtPath(String(parent))) {
        share = WritableShareHolding(folders, parent, true);
        if (share != nullptr && !files->createDirectoryAtPath(String(folder), nullptr)) {
            Log("Could not create '%s' for the Outlook temp folder.\n", folder.c_str());
            share = nullptr;
        }
    }
    NSURL *url = share != nullptr
                     ? NSURL::URLWithString(folders->urlFromPath(String(folder), share))
                     : nullptr;
    if (url != nullptr) {
        guest->SetOutlookTempFolder(DUIUtfFromNSString(url->absoluteString()), cui::AbortSlot(),
                                    cui::DoneSlot());
    } else {
        guest->RestoreOutlookTempFolder(cui::AbortSlot(), cui::DoneSlot());
    }
}
