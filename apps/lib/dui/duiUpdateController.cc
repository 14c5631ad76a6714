#include "duiUpdateController.h"

#include <stdlib.h>

#include "config.h"
#include "cuiText.h"
#include "duiController.h"
#include "duiGlue.h"
#include "file.h"
#include "foundationValues.h"
#include "locations.h"
#include "log.h"
#include "toolsversion.h"

namespace {

const char kAntivirusImage[] = "antivirus.iso";

std::string Utf8(NSString *text)
{
    return text != nullptr ? text->UTF8String() : std::string();
}

// The image a product is installed as; empty for a product that is no image.
std::string ProductImage(int product)
{
    return product == DUIUpdateProductAntivirus ? kAntivirusImage : "";
}

}  // namespace

DUIUpdateController *DUIUpdateController::sharedUpdateController()
{
    DUIController *controller = DUIController::sharedController();
    if (controller != nullptr && controller->updateController() != nullptr) {
        return controller->updateController();
    }
    static DUIUpdateController *detached = new DUIUpdateController;
    return detached;
}

std::string DUIUpdateController::installedImagePath(const std::string &imageName)
{
    char *folder = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    std::string path = std::string(folder != nullptr ? folder : "") + "/isoimages/" + imageName;
    free(folder);
    return path;
}

void DUIUpdateController::fetchToolsForGuest(NSString *guestOS, id delegate, SEL abortSelector,
                                             SEL doneSelector, NSMutableDictionary *contextInfo)
{
    const std::string guest = Utf8(guestOS);
    const char *image =
        ToolsVersion_GetIsoNameForGuest(guestOS != nullptr ? guest.c_str() : nullptr);
    fetchImage(image != nullptr ? image : "", delegate, abortSelector, doneSelector, contextInfo);
}

void DUIUpdateController::fetchProduct(int product, id delegate, SEL abortSelector,
                                       SEL doneSelector, NSMutableDictionary *contextInfo)
{
    fetchImage(ProductImage(product), delegate, abortSelector, doneSelector, contextInfo);
}

void DUIUpdateController::fetchImage(const std::string &imageName, id delegate, SEL abortSelector,
                                     SEL doneSelector, NSMutableDictionary *contextInfo)
{
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    if (Config_GetBool(FALSE, "componentDownload.skip")) {
        abort(false, cui::Error(cui::GetLocalString(
                         "@&!*@*@(msg.dui.update.skipDownload)Config specified to skip "
                         "component download")));
        return;
    }
    if (imageName.empty()) {
        abort(false, cui::Error(cui::GetLocalString(
                         "@&!*@*@(msg.dui.update.noComponent)No downloadable component "
                         "exists for this request.")));
        return;
    }
    const std::string path = installedImagePath(imageName);
    if (File_IsFile(path.c_str())) {
        done();
        return;
    }
    const DUIComponentFetch &fetch = DUIController::componentFetch();
    if (!fetch) {
        Warning("%s: no download service for %s\n", "DUIUpdateController", imageName.c_str());
        abort(false, cui::Error(cui::GetLocalString(
                         "@&!*@*@(msg.dui.update.noDownloadService)The component could not "
                         "be downloaded: no download service is available.")));
        return;
    }
    // A fetch that says it is done must have left the image where it belongs.
    fetch(imageName, path, abort, [path, done, abort] {
        if (File_IsFile(path.c_str())) {
            done();
        } else {
            abort(false, cui::Error(cui::GetLocalString(
                             "@&!*@*@(msg.dui.update.componentMissing)The downloaded component "
                             "could not be found.")));
        }
    });
}
