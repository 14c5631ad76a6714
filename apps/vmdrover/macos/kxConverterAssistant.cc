#include "kxConverterAssistant.h"

#include <algorithm>
#include <mutex>

#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitOpenPanel.h"
#include "appKitWorkspace.h"
#include "duiBundleSavePanel.h"
#include "duiChallengeCode.h"
#include "duiController.h"
#include "duiConverter.h"
#include "duiDocumentController.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiVMFolder.h"
#include "file.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "log.h"
#include "kxController.h"
#include "library/kxLibraryEntries.h"
#include "netService.h"
#include "vmCodeExchangeView.h"
#include "vmNumbers.h"
#include "vmProgressCell.h"

const char KXConverterServiceType[] = "_OmbrixConverter._tcp.";
const char KXConverterUserInfoConverterKey[] = "KXConverterUserInfoConverterKey";

namespace {

const char kNibName[] = "kxConverterAssistant";
const int kMaxFailures = 3;
const double kResolveTimeout = 5.0;

using ns::Sel;
using ns::String;
using ns::Text;

std::string Localized(const char *messageId)
{
    return Text(DUILocalizedString(messageId));
}

// The assistant whose interface is being made.
KXConverterAssistant *gLoading = nullptr;

}  // namespace

// The pages, each a view of the container's size with its controls.
struct KXConverterAssistantNib {
    static void Register()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            NSNibRegisterBuilder(kNibName, [](id) {
                KXConverterAssistant *a = gLoading;
                const NSRect frame = NSMakeRect(0, 0, 500, 300);
                auto view = [&] { return (new NSView)->initWithFrame(frame); };
                auto field = [](NSView *page, NSRect f) {
                    auto text =
                        NSAdopt(static_cast<NSTextField *>((new NSTextField)->initWithFrame(f)));
                    page->addSubview(text.get());
                    return text.get();
                };
                auto indicator = [](NSView *page) {
                    auto p = NSAdopt(static_cast<NSProgressIndicator *>(
                        (new NSProgressIndicator)->initWithFrame(NSMakeRect(10, 10, 16, 16))));
                    page->addSubview(p.get());
                    return p.get();
                };
                auto button = [&](NSView *page, const char *action) {
                    auto b = NSAdopt(static_cast<NSButton *>(
                        (new NSButton)->initWithFrame(NSMakeRect(300, 10, 150, 24))));
                    b->setTarget(a);
                    b->setAction(Sel(action));
                    page->addSubview(b.get());
                    return b.get();
                };
                std::vector<id> top;
                for (int s = 1; s <= 9; s++) {
                    a->pages_[s] = NSAdopt(view());
                    top.push_back(a->pages_[s].get());
                }
                NSView *crv = a->pages_[3].get();
                a->crvLabel_ = field(crv, NSMakeRect(10, 250, 480, 20));
                auto code = NSAdopt(static_cast<VMCodeExchangeView *>(
                    (new VMCodeExchangeView)->initWithFrame(NSMakeRect(100, 150, 300, 60))));
                code->setCodeLength(4);
                crv->addSubview(code.get());
                a->crvVerificationCode_ = code.get();
                a->crvManualEntry_ = button(crv, "toggleConnectionPane:");
                a->crvSearchingProgress_ = indicator(crv);
                a->crvSearchingProgressText_ = field(crv, NSMakeRect(30, 10, 250, 20));
                a->crvConnectionProgress_ = indicator(crv);
                a->crvConnectionProgressText_ = field(crv, NSMakeRect(30, 40, 250, 20));
                NSView *ipv = a->pages_[4].get();
                a->ipvIPAddress_ = field(ipv, NSMakeRect(100, 150, 300, 22));
                a->ipvPasscodeEntry_ = button(ipv, "toggleConnectionPane:");
                a->ipvConnectionProgress_ = indicator(ipv);
                a->ipvConnectionProgressText_ = field(ipv, NSMakeRect(30, 10, 250, 20));
                NSView *crup = a->pages_[5].get();
                a->crupUsernameLabel_ = field(crup, NSMakeRect(10, 200, 90, 22));
                a->crupUsername_ = field(crup, NSMakeRect(100, 200, 300, 22));
                a->crupPasswordLabel_ = field(crup, NSMakeRect(10, 160, 90, 22));
                a->crupPassword_ = field(crup, NSMakeRect(100, 160, 300, 22));
                a->crupConnectionProgress_ = indicator(crup);
                a->crupProgressText_ = field(crup, NSMakeRect(30, 10, 400, 20));
                NSView *svm = a->pages_[6].get();
                a->svmVMLocation_ = field(svm, NSMakeRect(10, 250, 480, 20));
                a->svmVMInfoSpaceRequired_ = field(svm, NSMakeRect(10, 220, 200, 20));
                a->svmSpaceAvailable_ = field(svm, NSMakeRect(10, 190, 200, 20));
                a->svmChooseLocationButton_ = button(svm, "chooseSaveLocation:");
                a->svmExplanatoryText_ = field(svm, NSMakeRect(10, 60, 480, 60));
                NSView *cpv = a->pages_[7].get();
                a->cpvConversionProgress_ = indicator(cpv);
                a->cpvConversionProgressPercentage_ = field(cpv, NSMakeRect(400, 150, 80, 20));
                a->cpvProgressText_ = field(cpv, NSMakeRect(10, 200, 480, 20));
                a->cpvEstimatedTimeLeft_ = field(cpv, NSMakeRect(10, 120, 480, 20));
                NSView *fev = a->pages_[8].get();
                auto warning = NSAdopt(static_cast<NSImageView *>(
                    (new NSImageView)->initWithFrame(NSMakeRect(10, 200, 64, 64))));
                fev->addSubview(warning.get());
                a->fevWarningImage_ = warning.get();
                a->fevErrorText_ = field(fev, NSMakeRect(80, 200, 400, 60));
                return top;
            });
        });
    }
};

const NSClassInfo &KXConverterAssistant::Class()
{
    using C = KXConverterAssistant;
    auto self = [](id o) { return static_cast<C *>(o); };
    auto service = [](NSInvocation &inv, size_t i) {
        return dynamic_cast<NSNetService *>(inv.arguments()[i].object);
    };
    static const NSClassInfo info(
        "KXConverterAssistant", &VMAssistant::Class(),
        {
            {"toggleConnectionPane:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->toggleConnectionPane(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"netServiceBrowser:didFindService:moreComing:", "v@:@@c",
             [=](id o, NSInvocation &inv) {
                 self(o)->didFindService(service(inv, 1));
                 return NSArgument();
             }},
            {"netServiceBrowser:didRemoveService:moreComing:", "v@:@@c",
             [=](id o, NSInvocation &inv) {
                 self(o)->didRemoveService(service(inv, 1));
                 return NSArgument();
             }},
            {"netServiceDidResolveAddress:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->netServiceDidResolveAddress(service(inv, 0));
                 return NSArgument();
             }},
            {"netService:didNotResolve:", "v@:@@",
             [=](id o, NSInvocation &inv) {
                 self(o)->netServiceDidNotResolve(service(inv, 0));
                 return NSArgument();
             }},
            {"challengeResponseReceivedWithAddress:result:userInfo:", "v@:@i@",
             [=](id o, NSInvocation &inv) {
                 self(o)->challengeResponseReceivedWithAddress(
                     dynamic_cast<NSString *>(inv.arguments()[0].object),
                     (int)inv.arguments()[1].integer, inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"challengeResponseReceivedWithFailure:error:userInfo:", "v@:c@@",
             [=](id o, NSInvocation &inv) {
                 self(o)->challengeResponseReceivedWithFailure(
                     inv.arguments()[0].integer != 0,
                     dynamic_cast<NSString *>(inv.arguments()[1].object),
                     inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"usernamePasswordSucceededWithGuestOSId:requiredBytesOfDiskSpace:userInfo:", "v@:@q@",
             [=](id o, NSInvocation &inv) {
                 self(o)->usernamePasswordSucceeded(
                     dynamic_cast<NSString *>(inv.arguments()[0].object),
                     inv.arguments()[1].integer, inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"usernamePasswordFailedWithErrorMessage:wasCancelled:userInfo:", "v@:@c@",
             [=](id o, NSInvocation &inv) {
                 self(o)->usernamePasswordFailed(
                     dynamic_cast<NSString *>(inv.arguments()[0].object),
                     inv.arguments()[1].integer != 0, inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"chooseSaveLocation:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->chooseSaveLocation(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"findAvailableVMFilenameDidEnd:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->findAvailableVMFilenameDidEnd(
                     dynamic_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"panel:userEnteredFilename:confirmed:", "@@:@@i",
             [=](id o, NSInvocation &inv) {
                 return NSArgument::Object(self(o)->panelUserEnteredFilename(
                     dynamic_cast<NSSavePanel *>(inv.arguments()[0].object),
                     dynamic_cast<NSString *>(inv.arguments()[1].object),
                     inv.arguments()[2].integer != 0));
             }},
            {"savePanelDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->savePanelDidEnd(dynamic_cast<NSSavePanel *>(inv.arguments()[0].object),
                                          (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
            {"conversionProgress:progressMessage:secondsRemaining:userInfo:", "v@:i@I@",
             [=](id o, NSInvocation &inv) {
                 self(o)->conversionProgress((int)inv.arguments()[0].integer,
                                             dynamic_cast<NSString *>(inv.arguments()[1].object),
                                             (unsigned)inv.arguments()[2].integer,
                                             inv.arguments()[3].object);
                 return NSArgument();
             }},
            {"conversionSucceededWithUserInfo:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->conversionSucceededWithUserInfo(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"conversionFailedWithErrorMessage:wasCancelled:userInfo:", "v@:@c@",
             [=](id o, NSInvocation &inv) {
                 self(o)->conversionFailedWithErrorMessage(
                     dynamic_cast<NSString *>(inv.arguments()[0].object),
                     inv.arguments()[1].integer != 0, inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"conversionCancelSucceededWithUserInfo:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->conversionCancelSucceededWithUserInfo(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"conversionCancelFailedWithErrorMessage:wasCancelled:userInfo:", "v@:@c@",
             [=](id o, NSInvocation &inv) {
                 self(o)->conversionCancelFailedWithErrorMessage(
                     dynamic_cast<NSString *>(inv.arguments()[0].object),
                     inv.arguments()[1].integer != 0, inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"shouldCancelAlertDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->shouldCancelAlertDidEnd(
                     dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                     (int)inv.arguments()[1].integer, inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"alertDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->alertDidEnd(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                                      (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
        });
    return info;
}
NS_REGISTER_CLASS(KXConverterAssistant);

VMAssistantManager *KXConverterAssistant::assistantManager()
{
    VMAssistantManager *manager = VMAssistantManager::assistantManagerForClass(
        Class(), [] { return new KXConverterAssistant; });
    if (manager != nullptr) {
        if (auto *a = dynamic_cast<KXConverterAssistant *>(manager->assistant())) {
            a->assistantManager_ = manager;
        }
    }
    return manager;
}

KXConverterAssistant::KXConverterAssistant()
{
    KXConverterAssistantNib::Register();
    gLoading = this;
    std::vector<id> top;
    NSNibLoadNamed(kNibName, this, &top);
    gLoading = nullptr;
}

KXConverterAssistant::~KXConverterAssistant()
{
    stopConverterBonjourBrowserIfNeeded();
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    for (const NSHolder<NSView> &page : pages_) {
        if (page != nullptr) {
            page->removeFromSuperview();
        }
    }
}

std::string KXConverterAssistant::title() const
{
    return Localized("@&!*@*@(msg.halvar.converter.windowTitle)Migration Assistant");
}

void KXConverterAssistant::start()
{
    if (state_ != 0) {
        return;
    }
    if (NSButton *help = helpButton()) {
        help->setTag(1200);
        help->setAction(Sel("showHelpTopic:"));
        help->setHidden(false);
    }
    if (forwardButton() != nullptr && forwardButton()->window() != nullptr) {
        forwardButton()->window()->makeFirstResponder(forwardButton());
    }
    if (assistantManager_ != nullptr) {
        assistantManager_->setBackgroundImage(
            NSImage::imageNamed("converterAssistantBackground.png"));
    }
    gotoState(1);
}

NSView *KXConverterAssistant::viewForState(int state) const
{
    return state >= 1 && state <= 9 ? pages_[state].get() : nullptr;
}

std::string KXConverterAssistant::titleForState(int state) const
{
    static const char *const kTitles[] = {
        "",
        "@&!*@*@(msg.halvar.converter.titles.introduction)Migrate Your PC",
        "@&!*@*@(msg.halvar.converter.titles.installConverter)Prepare Your PC",
        "@&!*@*@(msg.halvar.converter.titles.connectToPC)Connect to Your PC",
        "@&!*@*@(msg.halvar.converter.titles.connectToPC)Connect to Your PC",
        "@&!*@*@(msg.halvar.converter.titles.usernamePassword)Enter the User Name and Password",
        "@&!*@*@(msg.halvar.converter.titles.saveVM)Save Your Migrated PC",
        "@&!*@*@(msg.halvar.converter.titles.conversionProgress)Migrating Your PC",
        "@&!*@*@(msg.halvar.converter.titles.error)An Error Occurred",
        "@&!*@*@(msg.halvar.converter.titles.finished)Finished",
    };
    return state >= 1 && state <= 9 ? Localized(kTitles[state]) : std::string();
}

void KXConverterAssistant::enableButtons(bool back, bool forward)
{
    if (backButton() != nullptr) {
        backButton()->setEnabled(back);
    }
    if (forwardButton() != nullptr) {
        forwardButton()->setEnabled(forward);
    }
}

void KXConverterAssistant::gotoState(int state)
{
    if (state < 1 || state > 9) {
        return;
    }
    const int old = state_;
    if (NSView *page = viewForState(old)) {
        page->removeFromSuperview();
    }
    state_ = state;
    if (NSView *page = viewForState(state); page != nullptr && parentView() != nullptr) {
        const NSRect bounds = parentView()->bounds();
        page->setFrame(NSMakeRect(0, 0, bounds.size.width, bounds.size.height));
        parentView()->addSubview(page);
    }
    if (titleField() != nullptr) {
        titleField()->setStringValue(titleForState(state));
    }
    enableButtons(true, true);
    if (cancelButton() != nullptr) {
        cancelButton()->setEnabled(true);
    }
    switch (state) {
        case 1:
            resetIntroductionView();
            break;
        case 2:
            resetInstallConverterView();
            break;
        case 3:
            if (old != 3) {
                failureCount_ = 0;
            }
            resetChallengeResponseView();
            break;
        case 4:
            resetIPAddressConnectView();
            break;
        case 5:
            resetUsernamePasswordView();
            break;
        case 6:
            resetSaveVMView();
            break;
        case 7:
            resetConversionProgressView();
            break;
        case 8:
        case 9:
            if (forwardButton() != nullptr) {
                forwardButton()->setTitle(
                    Localized("@&!*@*@(msg.halvar.converter.assistant.finishButton)Finish"));
            }
            if (backButton() != nullptr) {
                backButton()->setEnabled(false);
            }
            if (cancelButton() != nullptr) {
                cancelButton()->setEnabled(false);
            }
            break;
        default:
            break;
    }
}

void KXConverterAssistant::goForward()
{
    if (forwardButton() != nullptr && forwardButton()->window() != nullptr) {
        forwardButton()->window()->makeFirstResponder(forwardButton());
    }
    switch (state_) {
        case 1:
            gotoState(2);
            break;
        case 2:
            gotoState(connectedViaPasscode_ ? 3 : 4);
            break;
        case 3:
            connectFromChallengeResponseState();
            break;
        case 4:
            connectFromIPAddressConnectState();
            break;
        case 5:
            connectFromUsernamePasswordState();
            break;
        case 6:
            verifyAndSetupSaveLocation();
            break;
        case 8:
        case 9:
            finish();
            break;
        default:
            break;
    }
}

void KXConverterAssistant::goBackward()
{
    waitingForConnectionResult_ = false;
    if (backButton() != nullptr && backButton()->window() != nullptr) {
        backButton()->window()->makeFirstResponder(backButton());
    }
    static const int kBack[] = {0, 0, 1, 2, 2, -1, 5, 0, 0, 0};
    int to = state_ >= 0 && state_ <= 9 ? kBack[state_] : 0;
    if (to == -1) {
        to = connectedViaPasscode_ ? 3 : 4;
    }
    if (to != 0) {
        gotoState(to);
    }
}

void KXConverterAssistant::cancel()
{
    if (cancelButton() != nullptr && cancelButton()->window() != nullptr) {
        cancelButton()->window()->makeFirstResponder(cancelButton());
    }
    stopConverterBonjourBrowserIfNeeded();
    if (state_ == 6 || state_ == 7) {
        cancelConversionInProgress();
        return;
    }
    waitingForConnectionResult_ = false;
    if (assistantManager_ != nullptr) {
        assistantManager_->terminate();
    }
}

void KXConverterAssistant::toggleConnectionPane(id)
{
    if (state_ == 3) {
        connectedViaPasscode_ = false;
        gotoState(4);
    } else if (state_ == 4) {
        connectedViaPasscode_ = true;
        gotoState(3);
    }
}

// Discovery.

void KXConverterAssistant::startConverterBonjourBrowserIfNeeded()
{
    if (browser_ != nullptr) {
        return;
    }
    browser_ = NSHolder<NSNetServiceBrowser>::Adopt((new NSNetServiceBrowser)->init());
    browser_->setDelegate(this);
    browser_->searchForServicesOfType(KXConverterServiceType, "");
}

void KXConverterAssistant::stopConverterBonjourBrowserIfNeeded()
{
    if (browser_ != nullptr) {
        browser_->setDelegate(nullptr);
        browser_->stop();
        browser_ = nullptr;
    }
    for (auto *set : {&pending_, &resolved_}) {
        for (const NSHolder<NSNetService> &service : *set) {
            service->setDelegate(nullptr);
            service->stop();
        }
        set->clear();
    }
    serversChallengeSentTo_ = 0;
}

void KXConverterAssistant::removeService(std::vector<NSHolder<NSNetService>> &set,
                                         NSNetService *service)
{
    for (auto it = set.begin(); it != set.end(); ++it) {
        if ((*it)->isEqual(service)) {
            (*it)->setDelegate(nullptr);
            (*it)->stop();
            set.erase(it);
            return;
        }
    }
}

void KXConverterAssistant::didFindService(NSNetService *service)
{
    if (service == nullptr) {
        return;
    }
    // A service announced again is the one already known.
    auto same = [&](const NSHolder<NSNetService> &s) { return s->isEqual(service); };
    if (std::any_of(pending_.begin(), pending_.end(), same) ||
        std::any_of(resolved_.begin(), resolved_.end(), same)) {
        return;
    }
    pending_.emplace_back(service);
    service->setDelegate(this);
    service->resolveWithTimeout(kResolveTimeout);
}

void KXConverterAssistant::netServiceDidResolveAddress(NSNetService *service)
{
    auto it = std::find(pending_.begin(), pending_.end(), service);
    if (it == pending_.end()) {
        return;
    }
    NSHolder<NSNetService> held = std::move(*it);
    pending_.erase(it);
    service->setDelegate(nullptr);
    // An agent reached only by an address other than IPv4 cannot be paired with.
    if (ipAddressForResolvedNetService(service).empty()) {
        Log("%s: %s has no IPv4 address; skipped\n",
            "-[KXConverterAssistant netServiceDidResolveAddress:]", service->name().c_str());
        return;
    }
    resolved_.push_back(std::move(held));
    converterBonjourServiceFoundAndResolved();
    if (state_ == 3 && waitingForConnectionResult_) {
        sendChallengeResponseToServer(ipAddressForResolvedNetService(service));
    }
}

void KXConverterAssistant::netServiceDidNotResolve(NSNetService *service)
{
    removeService(pending_, service);
}

void KXConverterAssistant::didRemoveService(NSNetService *service)
{
    if (service == nullptr) {
        return;
    }
    removeService(pending_, service);
    removeService(resolved_, service);
    if (pending_.empty() && resolved_.empty()) {
        converterBonjourServiceRemovedLastService();
    }
}

void KXConverterAssistant::converterBonjourServiceRemovedLastService()
{
    if (state_ == 3) {
        waitingForConnectionResult_ = false;
        resetChallengeResponseView();
    }
}

std::string KXConverterAssistant::ipAddressForResolvedNetService(NSNetService *service) const
{
    return service != nullptr ? NSNetService_FirstIPv4Address(service->addresses()) : "";
}

// Pages 1 and 2.

void KXConverterAssistant::resetIntroductionView()
{
    enableButtons(false, true);
    startConverterBonjourBrowserIfNeeded();
}

void KXConverterAssistant::resetInstallConverterView()
{
    enableButtons(true, true);
    startConverterBonjourBrowserIfNeeded();
}

void KXConverterAssistant::Progress(NSProgressIndicator *indicator, NSTextField *text, bool shown,
                                    const std::string &label)
{
    indicator->setHidden(!shown);
    if (shown) {
        indicator->startAnimation(nullptr);
    } else {
        indicator->stopAnimation(nullptr);
    }
    text->setHidden(!shown);
    text->setStringValue(label);
}

// The passcode page.

void KXConverterAssistant::resetChallengeResponseView()
{
    waitingForConnectionResult_ = false;
    startConverterBonjourBrowserIfNeeded();
    crvLabel_->setHidden(true);
    crvVerificationCode_->setHidden(true);
    crvVerificationCode_->setEnabled(true);
    crvVerificationCode_->setStringValue("");
    crvManualEntry_->setEnabled(true);
    Progress(crvConnectionProgress_, crvConnectionProgressText_, false, "");
    Progress(crvSearchingProgress_, crvSearchingProgressText_, true,
             Localized("@&!*@*@(msg.halvar.converter.challengeResponse.lookingForPC)Looking for "
                       "your PC"));
    enableButtons(true, false);
    if (!resolved_.empty()) {
        converterBonjourServiceFoundAndResolved();
    }
}

void KXConverterAssistant::converterBonjourServiceFoundAndResolved()
{
    if (state_ != 3 || waitingForConnectionResult_) {
        return;
    }
    crvLabel_->setHidden(false);
    crvVerificationCode_->setHidden(false);
    crvVerificationCode_->setEnabled(true);
    crvVerificationCode_->setStringValue("");
    Progress(crvSearchingProgress_, crvSearchingProgressText_, false, "");
    enableButtons(true, true);
    if (crvVerificationCode_->window() != nullptr) {
        crvVerificationCode_->window()->makeFirstResponder(crvVerificationCode_);
    }
}

void KXConverterAssistant::connectFromChallengeResponseState()
{
    const std::string code = crvVerificationCode_->stringValue();
    if (code.size() != 4 || !std::all_of(code.begin(), code.end(), ::isdigit)) {
        showErrorWithErrorText(
            Localized("@&!*@*@(msg.halvar.converter.error.fullCodeNotEnteredText)Enter the full "
                      "code"),
            Localized("@&!*@*@(msg.halvar.converter.error.fullCodeNotEnteredInformativeText)Each "
                      "digit of the code must be entered"));
        return;
    }
    crvLabel_->setHidden(true);
    crvVerificationCode_->setEnabled(false);
    crvManualEntry_->setEnabled(false);
    Progress(crvConnectionProgress_, crvConnectionProgressText_, true,
             Localized("@&!*@*@(msg.halvar.converter.challengeResponseState.progressText)Sending "
                       "Passcode to PC"));
    enableButtons(true, false);
    waitingForConnectionResult_ = true;
    const std::vector<NSHolder<NSNetService>> agents = resolved_;
    for (const NSHolder<NSNetService> &service : agents) {
        sendChallengeResponseToServer(ipAddressForResolvedNetService(service.get()));
    }
}

void KXConverterAssistant::sendChallengeResponseToServer(const std::string &hostAndPort)
{
    const size_t colon = hostAndPort.rfind(':');
    if (colon == std::string::npos) {
        return;
    }
    const int port = atoi(hostAndPort.c_str() + colon + 1);
    if (port <= 0 || port > 65535) {
        return;
    }
    serversChallengeSentTo_++;
    DUIChallengeCodeVerify(String(hostAndPort.substr(0, colon)), (uint16)port,
                           crvVerificationCode_->intValue(), this,
                           Sel("challengeResponseReceivedWithFailure:error:userInfo:"),
                           Sel("challengeResponseReceivedWithAddress:result:userInfo:"), nullptr);
}

void KXConverterAssistant::challengeResponseReceivedWithAddress(NSString *host, int result, id)
{
    if (result == 0) {
        serversChallengeSentTo_ = 0;
        ipAddress_ = Text(host);
        challengeResponseSucceeded();
        return;
    }
    challengeResponseReceivedWithFailure(false, nullptr, nullptr);
}

void KXConverterAssistant::challengeResponseReceivedWithFailure(bool cancelled, NSString *, id)
{
    // An answer after the count was reset (an acceptance, a stop of discovery) counts nothing.
    if (serversChallengeSentTo_ == 0) {
        return;
    }
    if (serversChallengeSentTo_-- == 1) {
        challengeResponseFailedWithErrorMessage(
            Localized("@&!*@*@(msg.halvar.converter.challengeResponseFailed.errorText)Unable to "
                      "find server."),
            cancelled);
    }
}

void KXConverterAssistant::challengeResponseSucceeded()
{
    if (!waitingForConnectionResult_) {
        return;
    }
    stopConverterBonjourBrowserIfNeeded();
    gotoState(5);
}

void KXConverterAssistant::challengeResponseFailedWithErrorMessage(const std::string &message, bool)
{
    if (!waitingForConnectionResult_) {
        return;
    }
    failureCount_++;
    if (failureCount_ < kMaxFailures) {
        showErrorWithErrorText(
            message, Localized("@&!*@*@(msg.halvar.converter.challangeResponseFailed."
                               "informativeText.incorrectCode)The code was incorrect, or the "
                               "correct server was not found. Try again."));
        gotoState(3);
    } else {
        showErrorWithErrorText(
            message, Localized("@&!*@*@(msg.halvar.converter.challangeResponseFailed."
                               "informativeText.tryManual)Enter the network information for the "
                               "server manually."));
        connectedViaPasscode_ = false;
        gotoState(4);
    }
}

// The manual address page.

void KXConverterAssistant::resetIPAddressConnectView()
{
    waitingForConnectionResult_ = false;
    ipvIPAddress_->setEnabled(true);
    ipvIPAddress_->setStringValue("");
    Progress(ipvConnectionProgress_, ipvConnectionProgressText_, false, "");
    enableButtons(true, true);
    if (ipvIPAddress_->window() != nullptr) {
        ipvIPAddress_->window()->makeFirstResponder(ipvIPAddress_);
    }
}

void KXConverterAssistant::connectFromIPAddressConnectState()
{
    const std::string text = ipvIPAddress_->stringValue();
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos) {
        resetIPAddressConnectView();
        showErrorWithErrorText(
            Localized("@&!*@*@(msg.halvar.converter.error.enterIPOrHostnameText)Enter an IP "
                      "address or hostname."),
            Localized("@&!*@*@(msg.halvar.converter.error.enterIPOrHostnameInformativeText)An "
                      "valid IP address or hostname must be entered."));
        return;
    }
    ipvIPAddress_->setEnabled(false);
    Progress(ipvConnectionProgress_, ipvConnectionProgressText_, true, "");
    waitingForConnectionResult_ = false;
    enableButtons(true, false);
    ipAddress_ = text;
    gotoState(5);
}

// The log-in page.

void KXConverterAssistant::resetUsernamePasswordView()
{
    waitingForConnectionResult_ = false;
    crupPassword_->setStringValue("");
    for (NSTextField *f : {crupUsername_, crupPassword_, crupUsernameLabel_, crupPasswordLabel_}) {
        f->setHidden(false);
        f->setEnabled(true);
    }
    Progress(crupConnectionProgress_, crupProgressText_, false, "");
    enableButtons(true, true);
    if (crupUsername_->window() != nullptr) {
        crupUsername_->window()->makeFirstResponder(crupUsername_);
    }
}

DUIConverter *KXConverterAssistant::createConverterWithHostname(NSString *host, NSString *user,
                                                                NSString *password)
{
    auto converter = NSAdopt(new DUIConverter);
    converter->setServerHostname(host);
    converter->setServerUsername(user);
    converter->setServerPassword(password);
    setConverter(converter.get());
    return converter.get();
}

void KXConverterAssistant::setConverter(DUIConverter *converter)
{
    converter_.reset(converter);
}

void KXConverterAssistant::connectFromUsernamePasswordState()
{
    for (NSTextField *f : {crupUsername_, crupPassword_, crupUsernameLabel_, crupPasswordLabel_}) {
        f->setEnabled(false);
    }
    Progress(crupConnectionProgress_, crupProgressText_, true,
             Localized("@&!*@*@(msg.halvar.converter.queryProgressText)Logging in to your PC and "
                       "gathering information."));
    NSString *host = String(ipAddress_);
    NSString *user = String(crupUsername_->stringValue());
    NSString *password = String(crupPassword_->stringValue());
    DUIConverter *converter = createConverterWithHostname(host, user, password);
    waitingForConnectionResult_ = true;
    enableButtons(true, false);
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setAnyObject(converter, KXConverterUserInfoConverterKey);
    converter->queryPhysicalMachineWithHostname(
        host, user, password, this,
        Sel("usernamePasswordFailedWithErrorMessage:wasCancelled:userInfo:"),
        Sel("usernamePasswordSucceededWithGuestOSId:requiredBytesOfDiskSpace:userInfo:"), info);
}

void KXConverterAssistant::usernamePasswordSucceeded(NSString *guestOS, int64 requiredBytes,
                                                     id userInfo)
{
    auto *info = dynamic_cast<NSDictionary *>(userInfo);
    if (!waitingForConnectionResult_ || info == nullptr ||
        info->objectForKey(KXConverterUserInfoConverterKey) != converter_) {
        return;
    }
    username_ = crupUsername_->stringValue();
    password_ = crupPassword_->stringValue();
    guestOS_ = Text(guestOS);
    requiredSpaceInBytes_ = requiredBytes;
    resetUsernamePasswordView();
    gotoState(6);
}

void KXConverterAssistant::usernamePasswordFailed(NSString *message, bool, id userInfo)
{
    auto *info = dynamic_cast<NSDictionary *>(userInfo);
    if (!waitingForConnectionResult_ || info == nullptr ||
        info->objectForKey(KXConverterUserInfoConverterKey) != converter_) {
        return;
    }
    resetUsernamePasswordView();
    showErrorWithErrorText(
        Localized("@&!*@*@(msg.halvar.converter.error.connectionFailureErrorText)Converter failed "
                  "to connect to remote machine."),
        Text(message));
}

void KXConverterAssistant::showErrorWithErrorText(const std::string &message,
                                                  const std::string &information)
{
    NSHolder<NSAlert> alert = NSAdopt(new NSAlert);
    alert->setMessageText(message);
    alert->setInformativeText(information);
    NSWindow *window = assistantManager_ != nullptr ? assistantManager_->window() : nullptr;
    alert->beginSheetModalForWindow(window, this, Sel("alertDidEnd:returnCode:contextInfo:"),
                                    nullptr);
}

void KXConverterAssistant::alertDidEnd(NSAlert *alert, int)
{
    alert->window()->orderOut(nullptr);
}

// The save page.

namespace {

const char kBundleExtension[] = "ombrixvm";
// Refused in the last component of a chosen bundle name.
const char kRefusedCharacters[] = "?[]/\\=+<>:;\",*";

std::string LastComponent(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Folder(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Transformed(NSValueTransformer *transformer, uint64 value)
{
    id text = transformer->transformedValue(NSNumber::numberWithLongLong((int64)value));
    return text != nullptr ? text->description() : std::string();
}

}  // namespace

void KXConverterAssistant::resetSaveVMView()
{
    svmVMLocation_->setStringValue("");
    enableButtons(true, false);
    svmChooseLocationButton_->setEnabled(false);
    DUIClientHost *host = DUIGetLocalClientHost();
    DUIGuestOSInfo *guest = host->guestOSInfoForKey(String(guestOS_));
    const std::string name = guest != nullptr ? Text(guest->name()) : guestOS_;
    NSString *path = host->defaultVMPath();
    if (!defaultVMPathNeedsCleanup_) {
        defaultVMPathNeedsCleanup_ = DUIEnsureLocalizedVMDirectory(&path);
    }
    host->setDefaultVMPath(path);
    defaultVMPath_.reset(path);
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    context->setObject(String(Text(path) + "/" + name + "." + kBundleExtension), "defaultFilePath");
    NSNotificationCenter::defaultCenter()->addObserver(this, Sel("findAvailableVMFilenameDidEnd:"),
                                                       DUIHostFindAvailableDidEndNotification,
                                                       context);
    host->findAvailableIn(path, String(name + "." + kBundleExtension),
                          String(name + " %u." + kBundleExtension), 2, context);
}

void KXConverterAssistant::findAvailableVMFilenameDidEnd(NSNotification *notification)
{
    auto *context = dynamic_cast<NSDictionary *>(notification->object());
    NSNotificationCenter::defaultCenter()->removeObserver(
        this, DUIHostFindAvailableDidEndNotification, notification->object());
    NSDictionary *result = notification->userInfo();
    auto *available = NSDictionary::objectOfClassForKey<NSString>(result, "availableName");
    if (Text(NSDictionary::objectOfClassForKey<NSString>(result, "status")) == "aborted" ||
        available == nullptr) {
        filename_ = Text(NSDictionary::objectOfClassForKey<NSString>(context, "defaultFilePath"));
    } else {
        filename_ = Text(defaultVMPath_.get()) + "/" + Text(available);
    }
    svmChooseLocationButton_->setEnabled(true);
    updateSaveVMView();
}

void KXConverterAssistant::updateSaveVMView()
{
    svmVMLocation_->setStringValue(filename_);
    // The volume's free space; all ones (enough) when it cannot be read.
    const uint64 free = File_GetFreeSpace(filename_.c_str(), FALSE);
    const uint64 required = (uint64)requiredSpaceInBytes_;
    auto bytes = NSAdopt(new VMStringFromUnsignedNumberInBytes);
    svmVMInfoSpaceRequired_->setStringValue(Transformed(bytes.get(), required));
    svmSpaceAvailable_->setStringValue(Transformed(bytes.get(), free));
    if (free >= required) {
        svmSpaceAvailable_->cell()->setTextColor(NSColor::controlTextColor());
        enableButtons(true, true);
        svmExplanatoryText_->setStringValue(
            Localized("@&!*@*@(msg.halvar.converter.explanatoryText.saveVM.continue)Click "
                      "\"Continue\" to begin migrating your PC."));
    } else {
        svmSpaceAvailable_->cell()->setTextColor(NSColor::colorWithCalibratedRed(1, 0, 0, 1));
        enableButtons(true, false);
        svmExplanatoryText_->setStringValue(Localized(
            "@&!*@*@(msg.halvar.converter.explanatoryText.saveVM.notEnoughSpace)You do not have "
            "enough disk space to save the migrated PC on the currently selected volume. Click "
            "\"Choose…\" and save the migrated PC to a different volume."));
    }
}

void KXConverterAssistant::chooseSaveLocation(id)
{
    NSWindow *window = assistantManager_ != nullptr ? assistantManager_->window() : nullptr;
    dui::BeginBundleSavePanel(this, Folder(filename_), LastComponent(filename_), window);
}

NSString *KXConverterAssistant::panelUserEnteredFilename(NSSavePanel *panel, NSString *filename,
                                                         bool confirmed)
{
    return dui::CheckBundleSaveName(panel, filename, confirmed);
}

void KXConverterAssistant::savePanelDidEnd(NSSavePanel *panel, int returnCode)
{
    if (!dui::EndBundleSavePanel(panel, returnCode)) {
        return;
    }
    const std::string chosen = panel->filename();
    const std::string last = LastComponent(chosen);
    const std::string trimmed = Trimmed(chosen);
    if (last.find_first_of(kRefusedCharacters) != std::string::npos || trimmed.empty()) {
        showErrorWithErrorText(
            Text(DUILocalizedFormat("@&!*@*@(msg.halvar.converter.error.illegalCharErrorText)The "
                                    "name %s cannot be used.",
                                    last.c_str())),
            Localized("@&!*@*@(msg.halvar.converter.error.illegalCharSuggestion)Try using a name "
                      "without any punctuation marks."));
        return;
    }
    filename_ = trimmed;
    updateSaveVMView();
}

void KXConverterAssistant::verifyAndSetupSaveLocation()
{
    const std::string folder = Text(defaultVMPath_.get());
    if (defaultVMPathNeedsCleanup_ && filename_.compare(0, folder.size() + 1, folder + "/") != 0) {
        DUIRemoveDirectoryIfOnlyLocalized(defaultVMPath_.get());
        defaultVMPathNeedsCleanup_ = false;
    }
    gotoState(7);
    if (converter_ == nullptr) {
        return;
    }
    converter_->convertPhysicalMachineWithHostname(
        String(ipAddress_), String(username_), String(password_), String(filename_), this,
        Sel("conversionFailedWithErrorMessage:wasCancelled:userInfo:"),
        Sel("conversionSucceededWithUserInfo:"),
        Sel("conversionProgress:progressMessage:secondsRemaining:userInfo:"), nullptr);
}

// The progress page.

void KXConverterAssistant::resetConversionProgressView()
{
    cpvConversionProgress_->setDoubleValue(0);
    cpvConversionProgress_->setIndeterminate(true);
    cpvConversionProgress_->startAnimation(nullptr);
    cpvConversionProgressPercentage_->setHidden(true);
    enableButtons(false, false);
}

void KXConverterAssistant::conversionProgress(int value, NSString *message, unsigned seconds, id)
{
    if (value == 0) {
        cpvConversionProgress_->setIndeterminate(true);
        cpvConversionProgressPercentage_->setHidden(true);
    } else if (value > 0) {
        cpvConversionProgress_->setIndeterminate(false);
        cpvConversionProgress_->setDoubleValue(value);
        cpvConversionProgressPercentage_->setHidden(false);
        cpvConversionProgressPercentage_->setStringValue(Text(
            DUILocalizedFormat("@&!*@*@(msg.halvar.converter.progress.percentFormat)%d%%", value)));
    } else if (value == -1) {
        if (!Text(message).empty()) {
            cpvProgressText_->setStringValue(Text(message));
        }
    } else if (value == -2) {
        auto estimate = NSAdopt(new VMTimeEstimateValueTransformer);
        const std::string left = Transformed(estimate.get(), seconds);
        cpvEstimatedTimeLeft_->setStringValue(Text(DUILocalizedFormat(
            "@&!*@*@(msg.halvar.converter.progress.estimateTimeFormat)Time Remaining: %s",
            left.c_str())));
    }
}

void KXConverterAssistant::conversionSucceededWithUserInfo(id)
{
    resetConversionProgressView();
    cpvConversionProgress_->stopAnimation(nullptr);
    if (KXController *controller = KXController::sharedController()) {
        if (KXLibraryEntries *entries = controller->libraryEntries()) {
            entries->addEntryFromURL(String(filename_), -1);
        }
    }
    gotoState(9);
}

void KXConverterAssistant::conversionFailedWithErrorMessage(NSString *message, bool cancelled, id)
{
    if (cancelled) {
        return;
    }
    showFinalError(Text(message));
}

void KXConverterAssistant::showFinalError(const std::string &message)
{
    fevWarningImage_->setImage(NSWorkspace::sharedWorkspace()->iconForFileType('caut'));
    fevErrorText_->setStringValue(message);
    gotoState(8);
}

void KXConverterAssistant::finish()
{
    if (assistantManager_ != nullptr) {
        assistantManager_->terminate();
    }
}

void KXConverterAssistant::cancelConversionInProgress()
{
    if (converter_ == nullptr) {
        finish();
        return;
    }
    converter_->cancelConversionWithCallbackTarget(
        this, Sel("conversionCancelFailedWithErrorMessage:wasCancelled:userInfo:"),
        Sel("conversionCancelSucceededWithUserInfo:"), nullptr);
}

void KXConverterAssistant::conversionCancelSucceededWithUserInfo(id)
{
    finish();
}

void KXConverterAssistant::conversionCancelFailedWithErrorMessage(NSString *message, bool, id)
{
    Log("%s: Cancel of conversion failed: %s\n",
        "-[KXConverterAssistant conversionCancelFailedWithErrorMessage:wasCancelled:userInfo:]",
        Text(message).c_str());
    auto alert = NSAdopt(new NSAlert);
    alert->setMessageText(Localized(
        "@&!*@*@(msg.halvar.converter.cancelFailed.error)There was an error cancelling the "
        "migration."));
    alert->runModal();
    finish();
}

void KXConverterAssistant::shouldCancelWithCallbackTarget(id target, SEL selector, intptr_t context)
{
    if (state_ != 7) {
        VMAssistant::shouldCancelWithCallbackTarget(target, selector, context);
        return;
    }
    NSHolder<NSAlert> alert = NSAdopt(new NSAlert);
    alert->setMessageText(
        Localized("@&!*@*@(msg.halvar.converter.shouldCancel.message)Are you "
                  "sure you want to stop the conversion of this physical "
                  "machine?"));
    alert->setInformativeText(Localized(
        "@&!*@*@(msg.halvar.converter.shouldCancel.informative)Canceling will clear any progress "
        "that has been made while converting this physical machine. We'll clean up everything "
        "that was in progress."));
    alert->addButtonWithTitle(
        Localized("@&!*@*@(msg.halvar.converter.shouldCancel.negative)Don't Cancel"));
    alert->setButtonTag(0, 1);
    alert->addButtonWithTitle(
        Localized("@&!*@*@(msg.halvar.converter.shouldCancel.affirmative)Cancel"));
    alert->setButtonTag(1, 0);
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setAnyObject(target, "callbackTarget");
    info->setObject(String(sel_getName(selector)), "callbackSelector");
    info->setObject(NSNumber::numberWithLongLong(context), "callbackContext");
    NSWindow *window = assistantManager_ != nullptr ? assistantManager_->window() : nullptr;
    alert->beginSheetModalForWindow(window, this,
                                    Sel("shouldCancelAlertDidEnd:returnCode:contextInfo:"), info);
}

void KXConverterAssistant::shouldCancelAlertDidEnd(NSAlert *alert, int returnCode, id context)
{
    alert->window()->orderOut(nullptr);
    // The sheet keeps the alert and the context until this returns.
    auto *info = dynamic_cast<NSDictionary *>(context);
    id target = info != nullptr ? info->objectForKey("callbackTarget") : nullptr;
    auto *selector = NSDictionary::objectOfClassForKey<NSString>(info, "callbackSelector");
    auto *callbackContext = NSDictionary::objectOfClassForKey<NSNumber>(info, "callbackContext");
    if (target != nullptr && selector != nullptr) {
        NSInvocation reply(
            Sel(Text(selector).c_str()),
            {NSArgument::Object(this), NSArgument::Integer(returnCode == 0),
             NSArgument::Integer(callbackContext != nullptr ? callbackContext->longLongValue()
                                                            : 0)});
        reply.invokeWithTarget(target);
    }
}
