// The migration assistant: finds the converter agents of the local network, pairs with the
// PC through the passcode it shows (or takes its address by hand), logs in with the PC's user
// name and password and moves through its pages as states 1 to 9. One at a time, through the
// assistant framework's manager of its class. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "vmAssistant.h"

class DUIConverter;
class NSAlert;
class NSNotification;
class NSSavePanel;
class NSString;
class NSNetService;
class NSNetServiceBrowser;
class NSImageView;
class NSProgressIndicator;
class VMCodeExchangeView;

extern const char KXConverterServiceType[];
extern const char KXConverterUserInfoConverterKey[];

class KXConverterAssistant : public VMAssistant {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The manager of the assistant, made with it on first use; nil when its interface is
    // missing.
    static VMAssistantManager *assistantManager();
    KXConverterAssistant();

    void start() override;
    void goForward() override;
    void goBackward() override;
    void cancel() override;
    std::string title() const override;

    int state() const { return state_; }
    void gotoState(int state);
    NSView *viewForState(int state) const;
    std::string titleForState(int state) const;
    void toggleConnectionPane(id sender);
    bool connectedViaPasscode() const { return connectedViaPasscode_; }
    bool waitingForConnectionResult() const { return waitingForConnectionResult_; }

    // Discovery.
    void startConverterBonjourBrowserIfNeeded();
    void stopConverterBonjourBrowserIfNeeded();
    void converterBonjourServiceFoundAndResolved();
    void converterBonjourServiceRemovedLastService();
    // "host:port" of the service's first IPv4 address; "" when it has none.
    std::string ipAddressForResolvedNetService(NSNetService *service) const;
    void didFindService(NSNetService *service);
    void didRemoveService(NSNetService *service);
    void netServiceDidResolveAddress(NSNetService *service);
    void netServiceDidNotResolve(NSNetService *service);
    size_t pendingServiceCount() const { return pending_.size(); }
    size_t resolvedServiceCount() const { return resolved_.size(); }

    // The passcode page.
    void resetChallengeResponseView();
    void connectFromChallengeResponseState();
    void sendChallengeResponseToServer(const std::string &hostAndPort);
    void challengeResponseReceivedWithAddress(NSString *host, int result, id userInfo);
    void challengeResponseReceivedWithFailure(bool cancelled, NSString *error, id userInfo);
    void challengeResponseFailedWithErrorMessage(const std::string &message, bool cancelled);
    void challengeResponseSucceeded();
    int failureCount() const { return failureCount_; }
    unsigned serversChallengeSentTo() const { return serversChallengeSentTo_; }
    VMCodeExchangeView *verificationCode() const { return crvVerificationCode_; }

    // The manual address page.
    void resetIPAddressConnectView();
    void connectFromIPAddressConnectState();
    NSTextField *ipAddressField() const { return ipvIPAddress_; }

    // The log-in page.
    void resetUsernamePasswordView();
    void connectFromUsernamePasswordState();
    DUIConverter *createConverterWithHostname(NSString *host, NSString *user, NSString *password);
    void usernamePasswordSucceeded(NSString *guestOS, int64 requiredBytes, id userInfo);
    void usernamePasswordFailed(NSString *message, bool cancelled, id userInfo);
    NSTextField *usernameField() const { return crupUsername_; }
    NSTextField *passwordField() const { return crupPassword_; }

    // The save page; the save panel's delegate (NSSavePanelDelegate) answers whether a name
    // may be taken.
    void resetSaveVMView();
    void findAvailableVMFilenameDidEnd(NSNotification *notification);
    void updateSaveVMView();
    void chooseSaveLocation(id sender);
    NSString *panelUserEnteredFilename(NSSavePanel *panel, NSString *filename, bool confirmed);
    void savePanelDidEnd(NSSavePanel *panel, int returnCode);
    void verifyAndSetupSaveLocation();
    const std::string &filename() const { return filename_; }
    void setFilename(const std::string &path) { filename_ = path; }
    bool defaultVMPathNeedsCleanup() const { return defaultVMPathNeedsCleanup_; }
    NSTextField *locationText() const { return svmVMLocation_; }
    NSTextField *explanatoryText() const { return svmExplanatoryText_; }
    NSButton *svmChooseLocationButton() const { return svmChooseLocationButton_; }

    // The progress page and the ending.
    void resetConversionProgressView();
    void conversionProgress(int value, NSString *message, unsigned seconds, id userInfo);
    void conversionSucceededWithUserInfo(id userInfo);
    void conversionFailedWithErrorMessage(NSString *message, bool cancelled, id userInfo);
    void showFinalError(const std::string &message);
    void finish();
    void cancelConversionInProgress();
    void conversionCancelSucceededWithUserInfo(id userInfo);
    void conversionCancelFailedWithErrorMessage(NSString *message, bool cancelled, id userInfo);
    void shouldCancelWithCallbackTarget(id target, SEL selector, intptr_t context) override;
    void shouldCancelAlertDidEnd(NSAlert *alert, int returnCode, id context);
    NSProgressIndicator *conversionBar() const { return cpvConversionProgress_; }
    NSTextField *percentageText() const { return cpvConversionProgressPercentage_; }
    NSTextField *progressText() const { return cpvProgressText_; }
    NSTextField *estimateText() const { return cpvEstimatedTimeLeft_; }
    NSTextField *errorText() const { return fevErrorText_; }

    void showErrorWithErrorText(const std::string &message, const std::string &information);
    void alertDidEnd(NSAlert *alert, int returnCode);

    DUIConverter *converter() const { return converter_.get(); }
    void setConverter(DUIConverter *converter);
    const std::string &ipAddress() const { return ipAddress_; }
    const std::string &username() const { return username_; }
    const std::string &password() const { return password_; }
    const std::string &guestOS() const { return guestOS_; }
    int64 requiredSpaceInBytes() const { return requiredSpaceInBytes_; }

protected:
    ~KXConverterAssistant() override;

private:
    friend struct KXConverterAssistantNib;
    void resetIntroductionView();
    void resetInstallConverterView();
    void enableButtons(bool back, bool forward);
    static void Progress(NSProgressIndicator *indicator, NSTextField *text, bool shown,
                         const std::string &label);
    void removeService(std::vector<NSHolder<NSNetService>> &set, NSNetService *service);

    VMAssistantManager *assistantManager_ = nullptr;
    int state_ = 0;
    bool connectedViaPasscode_ = true;
    bool waitingForConnectionResult_ = false;
    NSHolder<DUIConverter> converter_;
    std::string ipAddress_, username_, password_, guestOS_;
    int64 requiredSpaceInBytes_ = 0;
    NSHolder<NSNetServiceBrowser> browser_;
    std::vector<NSHolder<NSNetService>> pending_;
    std::vector<NSHolder<NSNetService>> resolved_;
    int failureCount_ = 0;
    unsigned serversChallengeSentTo_ = 0;

    // Pages, by state 1 to 9 (retained).
    NSHolder<NSView> pages_[10];
    NSTextField *crvLabel_ = nullptr;
    VMCodeExchangeView *crvVerificationCode_ = nullptr;
    NSButton *crvManualEntry_ = nullptr;
    NSProgressIndicator *crvSearchingProgress_ = nullptr;
    NSTextField *crvSearchingProgressText_ = nullptr;
    NSProgressIndicator *crvConnectionProgress_ = nullptr;
    NSTextField *crvConnectionProgressText_ = nullptr;
    NSTextField *ipvIPAddress_ = nullptr;
    NSButton *ipvPasscodeEntry_ = nullptr;
    NSProgressIndicator *ipvConnectionProgress_ = nullptr;
    NSTextField *ipvConnectionProgressText_ = nullptr;
    NSTextField *crupUsername_ = nullptr;
    NSTextField *crupUsernameLabel_ = nullptr;
    NSTextField *crupPassword_ = nullptr;
    NSTextField *crupPasswordLabel_ = nullptr;
    NSProgressIndicator *crupConnectionProgress_ = nullptr;
    NSTextField *crupProgressText_ = nullptr;
    std::string filename_;
    NSHolder<NSString> defaultVMPath_;
    bool defaultVMPathNeedsCleanup_ = false;
    NSTextField *svmVMLocation_ = nullptr;
    NSTextField *svmVMInfoSpaceRequired_ = nullptr;
    NSTextField *svmSpaceAvailable_ = nullptr;
    NSButton *svmChooseLocationButton_ = nullptr;
    NSTextField *svmExplanatoryText_ = nullptr;
    NSProgressIndicator *cpvConversionProgress_ = nullptr;
    NSTextField *cpvConversionProgressPercentage_ = nullptr;
    NSTextField *cpvProgressText_ = nullptr;
    NSTextField *cpvEstimatedTimeLeft_ = nullptr;
    NSImageView *fevWarningImage_ = nullptr;
    NSTextField *fevErrorText_ = nullptr;
};
