#include "duiRunGuestApp.h"

#include <string>

#include "appKitMenu.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiVM.h"
#include "duiVMSharedFolders.h"
#include "foundationText.h"
#include "foundationURL.h"
#include "log.h"

namespace {

const char kFileScheme[] = "file://";

using ns::String;
using ns::Text;

// The host path of a location that names a file: an absolute path or a "file://" URL; empty
// for anything else.
std::string FilePathOf(const std::string &location)
{
    if (!location.empty() && location[0] == '/') {
        return location;
    }
    if (location.compare(0, sizeof kFileScheme - 1, kFileScheme) == 0) {
        std::string path = location.substr(sizeof kFileScheme - 1);
        return !path.empty() && path[0] == '/' ? path : std::string();
    }
    return std::string();
}

// The guest's URL of a host file, through the VM's shared folder that holds it; nil when no
// shared folder does.
NSURL *GuestURLOfFile(DUIVM *vm, const std::string &path)
{
    DUIVMSharedFolders *folders = vm->sharedFolders();
    DUIVMSharedFolderProxy *folder =
        folders != nullptr ? folders->sharedFolderContainingPath(String(path)) : nullptr;
    return folder != nullptr ? NSURL::URLWithString(folders->urlFromPath(String(path), folder))
                             : nullptr;
}

// The tools daemon runs and reports the tools running; locations also need the "run" shell
// action.
bool CanRun(DUIVM *vm, bool withLocations)
{
    if (!vm->isToolsDaemonRunning() || vm->toolsRunningStatus() != 0) {
        return false;
    }
    return !withLocations || (vm->canGuestDoShellAction() && vm->canGuestUseShellActionVerbRun());
}

}  // namespace

void DUIRunGuestApp::runGuestApp(NSString *guestAppURI, NSArray *locations, NSDictionary *,
                                 NSDictionary *, NSString *vmConfigPath, bool, NSString *vmUUID)
{
    static const char method[] =
        "+[DUIRunGuestApp runGuestApp:withLocations:withFileHandlers:withURLHandlers:"
        "vmConfigPath:waitForDockerQuit:vmUUID:]";
    DUIDocument *document = documentForVMUUID(vmUUID, vmConfigPath);
    if (document == nullptr) {
        Warning("%s: Unable to find document\n", method);
        return;
    }
    DUIVM *vm = document->vm();
    std::string uri = Text(guestAppURI);
    NSMutableArray *fileLocations = NSMutableArray::array();
    NSMutableArray *urlLocations = NSMutableArray::array();
    for (CFIndex i = 0, n = locations != nullptr ? locations->count() : 0; i < n; i++) {
        auto *location = dynamic_cast<NSString *>(locations->objectAtIndex(i));
        std::string text = Text(location);
        std::string path = FilePathOf(text);
        if (!path.empty()) {
            if (vm == nullptr) {
                continue;
            }
            if (NSURL *url = GuestURLOfFile(vm, path)) {
                fileLocations->addObject(url);
            } else {
                Log("%s: '%s' is in no shared folder; left out\n", method, path.c_str());
            }
        } else if (NSURL *url = NSURL::URLWithString(location)) {
            urlLocations->addObject(url);
        }
    }
    bool withLocations = fileLocations->count() > 0 || urlLocations->count() > 0;
    if (uri.empty() || vm == nullptr || !vm->adaptationIsValid() || !CanRun(vm, withLocations)) {
        Warning("%s: Running guest app %s failed, giving up.\n", method, uri.c_str());
        return;
    }
    if (!withLocations) {
        vm->runGuestApplicationWithURI(guestAppURI);
        return;
    }
    for (CFIndex i = 0, n = urlLocations->count(); i < n; i++) {
        fileLocations->addObject(urlLocations->objectAtIndex(i));
    }
    vm->performGuestShellAction(String("run"), guestAppURI, fileLocations);
}

DUIDocument *DUIRunGuestApp::documentForVMUUID(NSString *vmUUID, NSString *vmConfigPath)
{
    DUIController *controller = DUIController::sharedController();
    id found = controller != nullptr ? controller->documentURLForVMWithUUID(vmUUID) : nullptr;
    auto *url = dynamic_cast<NSString *>(found);
    if (url == nullptr) {
        if (Text(vmConfigPath).empty()) {
            return nullptr;
        }
        url = vmConfigPath;
    }
    NSError *error = nullptr;
    NSDocument *document =
        DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            url, false, false, &error);
    if (error != nullptr) {
        NSAlert::alertWithError(error)->runModal();
    }
    return dynamic_cast<DUIDocument *>(document);
}
