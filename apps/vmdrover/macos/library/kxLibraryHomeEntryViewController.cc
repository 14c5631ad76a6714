#include "kxLibraryHomeEntryViewController.h"

#include <mutex>

#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitNib.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "duiLocalized.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationURL.h"
#include "kxBootCampDisk.h"
#include "kxController.h"
#include "kxLibraryCollectionView.h"
#include "kxNewVMWindowController.h"
#include "vmCenterClipView.h"
#include "vmFoundationAdditions.h"
#include "vmLibraryEntry.h"
#include "vm_assert.h"

namespace {

const char *const kNibNames[] = {"kxLibraryHomeView", "kxLibraryHomeEntryView"};
// The maker's page of ready-made appliances.
constexpr int kApplianceLinkID = 846;

// The row: the Home picture on the left and the title beside it, which ends where the row
// does.
NSView *BuildHomeRow()
{
    auto *row = (new KXLibraryCollectionViewItem)->initWithFrame(NSMakeRect(0, 0, 220, 40));
    auto picture = NSAdopt(new NSImageView);
    picture->initWithFrame(NSMakeRect(8, 4, 32, 32));
    picture->setImage(NSImage::imageNamed("library-home"));
    row->addSubview(picture.get());
    auto title = NSAdopt(new NSTextField);
    title->initWithFrame(NSMakeRect(48, 11, 164, 18));
    title->setStringValue(ns::Text(DUILocalizedString("@&!*@*@(msg.halvar.library.home)Home")));
    title->setFont(NSFont::boldSystemFontOfSize(13));
    title->cell()->setLineBreakMode(NSLineBreakByTruncatingTail);
    title->setAutoresizingMask(NSViewWidthSizable);
    row->addSubview(title.get());
    return row;
}

std::vector<id> BuildHomeView(KXLibraryHomeEntryViewController *owner, int viewType)
{
    if (viewType == 1) {
        NSView *row = BuildHomeRow();
        owner->setOutlet("view", row);
        return {row};
    }
    auto *scroll = (new NSScrollView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    auto page = NSAdopt((new NSView)->initWithFrame(NSMakeRect(0, 0, 360, 260)));
    scroll->setDocumentView(page.get());
    owner->setOutlet("view", scroll);
    owner->setOutlet("scrollView", scroll);
    return {scroll};
}

void RegisterInterfaceFiles()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int type = 0; type < 2; type++) {
            NSNibRegisterBuilder(kNibNames[type], [type](id owner) {
                return BuildHomeView(static_cast<KXLibraryHomeEntryViewController *>(owner), type);
            });
        }
    });
}

}  // namespace

const char *KXLibraryHomeEntryViewController::nibNameForViewType(int viewType)
{
    VERIFY(viewType != 2);
    return viewType == 0 || viewType == 1 ? kNibNames[viewType] : nullptr;
}

KXLibraryHomeEntryViewController *KXLibraryHomeEntryViewController::viewControllerWithEntry(
    VMLibraryEntry *entry, int viewType)
{
    const char *nib = nibNameForViewType(viewType);
    if (nib == nullptr) {
        return nullptr;
    }
    auto *controller = (new KXLibraryHomeEntryViewController)->initWithLibraryEntry(entry, nib);
    controller->autorelease();
    return controller;
}

KXLibraryHomeEntryViewController *KXLibraryHomeEntryViewController::initWithLibraryEntry(
    VMLibraryEntry *entry, const std::string &nibName)
{
    NSNotificationCenter::defaultCenter()->addObserver(
        this, sel_registerName("onBootCampDiskDone:"), KXBootCampDiskDoneNotification, nullptr);
    setLibraryEntry(entry);
    RegisterInterfaceFiles();
    if (loadNibNamed(nibName)) {
        awakeFromNib();
    }
    return this;
}

KXLibraryHomeEntryViewController::~KXLibraryHomeEntryViewController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void KXLibraryHomeEntryViewController::setOutlet(const std::string &name, id object)
{
    if (name == "view") {
        view_ = static_cast<NSView *>(object);
    } else if (name == "scrollView") {
        scrollView_ = static_cast<NSScrollView *>(object);
    }
}

void KXLibraryHomeEntryViewController::awakeFromNib()
{
    if (scrollView_ == nullptr) {
        return;
    }
    NSClipView *old = scrollView_->contentView();
    auto clip = NSAdopt(
        static_cast<VMPinnedClipView *>((new VMPinnedClipView)->initWithFrame(old->frame())));
    clip->setBackgroundColor(scrollView_->backgroundColor());
    NSHolder<NSView> document(old->documentView());
    clip->setDocumentView(document.get());
    clip->setPinCentered(true);
    scrollView_->setContentView(clip.get());
    clip->positionDocument();
}

void KXLibraryHomeEntryViewController::setLibraryEntry(VMLibraryEntry *entry)
{
    libraryEntry_.reset(entry);
}

void KXLibraryHomeEntryViewController::doCreateNewVirtualMachine(id sender)
{
    KXNewVMWindowController::sharedNewVMWindowController()->showWindow(sender);
}

void KXLibraryHomeEntryViewController::doConvertExisting(id sender)
{
    NSSendIfAnswered(KXController::sharedController(),
                     "importPhysicalMachine:", {NSArgument::Object(sender)});
}

void KXLibraryHomeEntryViewController::doDownloadAppliance(id)
{
    if (NSURL *url = NSURLVMFoundationAdditions::URLWithID(kApplianceLinkID)) {
        NSWorkspace::sharedWorkspace()->openURL(url->description());
    }
}

bool KXLibraryHomeEntryViewController::isBootCampAvailable() const
{
    return KXBootCampDisk::isBootCampAvailable();
}

void KXLibraryHomeEntryViewController::onBootCampDiskDone(NSNotification *)
{
    willChangeValueForKey("isBootCampAvailable");
    didChangeValueForKey("isBootCampAvailable");
}

void KXLibraryHomeEntryViewController::closeViewController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    setLibraryEntry(nullptr);
    if (view_ != nullptr) {
        view_->removeFromSuperview();
        view_ = nullptr;
    }
    scrollView_ = nullptr;
    closeNib();
}

const NSClassInfo &KXLibraryHomeEntryViewController::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryHomeEntryViewController *>(o); };
    auto action = [self](void (KXLibraryHomeEntryViewController::*method)(id)) {
        return [self, method](id o, NSInvocation &inv) {
            (self(o)->*method)(inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXLibraryHomeEntryViewController", &VMFileOwner::Class(),
        {{"doCreateNewVirtualMachine:", "v@:@",
          action(&KXLibraryHomeEntryViewController::doCreateNewVirtualMachine)},
         {"doConvertExisting:", "v@:@",
          action(&KXLibraryHomeEntryViewController::doConvertExisting)},
         {"doDownloadAppliance:", "v@:@",
          action(&KXLibraryHomeEntryViewController::doDownloadAppliance)},
         {"onBootCampDiskDone:", "v@:@",
          [self](id o, NSInvocation &inv) {
              self(o)->onBootCampDiskDone(static_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"isBootCampAvailable", "c@:", [self](id o, NSInvocation &) {
              return NSArgument::Integer(self(o)->isBootCampAvailable());
          }}});
    return info;
}
