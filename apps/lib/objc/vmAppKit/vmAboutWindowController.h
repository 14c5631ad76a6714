// The application's own About window: one at a time, made when shown and dropped when its
// window closes. It shows the application's and the maker's icons, the name, the version
// and build, and opens the acknowledgements and the licence agreement. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitImage.h"
#include "vmOneShotWindowController.h"

class NSButton;
class NSImageView;
class NSTextField;
class VMColoredBackgroundView;

class VMAboutWindowController : public VMOneShotWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static const char *windowNibName() { return "vmAboutWindow"; }

    // The live controller, or nil.
    static VMAboutWindowController *instance();
    // Makes the controller when there is none and brings its window forward.
    static void show();

    // Kept for the window, and shown in the matching icon view once the window exists.
    void setApplicationIcon(NSImage *image);
    void setCompanyIcon(NSImage *image);
    NSImage *applicationIconImage() const { return icon_.get(); }
    // Centres a window not yet on screen, then shows it; a window on screen keeps its place.
    void showWindow(id sender) override;
    // Build the window's views, then fill them.
    void windowDidLoad() override;
    void awakeFromNib();
    // Open the main bundle's "Acknowledgments.pdf" and "EULA.rtf" with the default
    // application; FALSE (logged) when the resource is missing or cannot be opened.
    bool showAcknowledgements(id sender);
    bool showLicenseAgreement(id sender);

    // The outlets; nil until the window is loaded.
    VMColoredBackgroundView *backgroundView() const { return backgroundView_; }
    VMColoredBackgroundView *bottomView() const { return bottomView_; }
    NSImageView *applicationIcon() const { return applicationIcon_; }
    NSImageView *companyIcon() const { return companyIcon_; }
    NSTextField *applicationField() const { return applicationField_; }
    NSTextField *versionField() const { return versionField_; }
    NSButton *acknowledgementsButton() const { return acknowledgementsButton_; }
    NSButton *licenseButton() const { return licenseButton_; }

protected:
    ~VMAboutWindowController() override;

private:
    bool openResource(const char *name, const char *type);
    NSHolder<NSImage> icon_;
    NSHolder<NSImage> companyImage_;
    VMColoredBackgroundView *backgroundView_ = nullptr;
    VMColoredBackgroundView *bottomView_ = nullptr;
    NSImageView *applicationIcon_ = nullptr;
    NSImageView *companyIcon_ = nullptr;
    NSTextField *applicationField_ = nullptr;
    NSTextField *versionField_ = nullptr;
    NSButton *acknowledgementsButton_ = nullptr;
    NSButton *licenseButton_ = nullptr;
};

// The format with each "%@" (or "%1$@", "%2$@" ...) replaced by the matching argument, in
// order, and "%%" by "%"; other text as it is.
std::string VMFormatWithStrings(const std::string &format, const std::vector<std::string> &args);
