// The software update controller: checks for a newer product and installs it, and fetches
// the guest tools and other downloadable components.
#pragma once

#include <string>

#include "foundationObject.h"

class NSMutableDictionary;
class NSString;

// The downloadable antivirus package.
const int DUIUpdateProductAntivirus = 5;

class DUIUpdateController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIUpdateController", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // The shared controller's; without one (a model running outside the application), one
    // kept for the process.
    static DUIUpdateController *sharedUpdateController();
    // Whether a downloaded component is being installed; none is yet.
    bool isInstallInProgress() const { return false; }

    // Makes the guest's tools image (or the product's) present among the installed images:
    // the done selector runs with the context at once when it is there already, else after
    // it was fetched; a failure or cancel sends the abort selector with DUICBInfoAbortError and
    // DUICBInfoAbortCancelled set in the context.
    void fetchToolsForGuest(NSString *guestOS, id delegate, SEL abortSelector, SEL doneSelector,
                            NSMutableDictionary *contextInfo);
    void fetchProduct(int product, id delegate, SEL abortSelector, SEL doneSelector,
                      NSMutableDictionary *contextInfo);

    // Where an installed image of that name lies.
    static std::string installedImagePath(const std::string &imageName);

private:
    void fetchImage(const std::string &imageName, id delegate, SEL abortSelector, SEL doneSelector,
                    NSMutableDictionary *contextInfo);
};
