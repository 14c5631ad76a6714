/*
 * Builds the library's Home entry in code, either as a plain list row or as a scrollable page of
 * commands. The view type selects the interface name, loading that name runs the matching builder,
 * and awakeFromNib then finishes the page; a row has no scroll view and needs no such step. The
 * page's buttons send their selectors to the controller, which passes the work on to other parts
 * of the program. The Boot Camp note is set when the page is loaded and again whenever a disk scan
 * reports that it is done, until closeViewController ends the observing.
 */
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

// Indexed by view type: 0 is the page, 1 the row. RegisterInterfaceFiles and nibNameForViewType
// both rely on this order.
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
    // 48 + 164 = 212 leaves 8 points to the right edge of the 220 point row. The width follows the
    // row, so that margin stays, and a title that no longer fits is cut at its end.
    title->initWithFrame(NSMakeRect(48, 11, 164, 18));
    title->setStringValue(ns::Text(DUILocalizedString("@&!*@*@(msg.halvar.library.home)Home")));
    title->setFont(NSFont::boldSystemFontOfSize(13));
    title->cell()->setLineBreakMode(NSLineBreakByTruncatingTail);
    title->setAutoresizingMask(NSViewWidthSizable);
    row->addSubview(title.get());
    return row;
}

// A label of the page at the frame in the font; wrapped where it runs longer than its width.
NSTextField *AddLabel(NSView *page, NSRect frame, const char *text, NSFont *font)
{
    auto label = NSAdopt(new NSTextField);
    label->initWithFrame(frame);
    label->setStringValue(ns::Text(DUILocalizedString(text)));
    label->setFont(font);
    label->cell()->setLineBreakMode(NSLineBreakByWordWrapping);
    page->addSubview(label.get());
    // The page took its own reference in addSubview, so the pointer is good after the holder is
    // gone, for as long as the label stays in the page.
    return label.get();
}

// The page: its title under the Home picture, then each command's button with a line on what
// it does, top down, and at the foot the note that the library lists a Boot Camp partition,
// shown while the scan has found one.
NSView *BuildHomePage(KXLibraryHomeEntryViewController *owner)
{
    // y grows upwards, so positions are taken from the height. Title, details and note all end at
    // x = 420, which leaves the same 20 points at the right as at the left.
    const CGFloat width = 440, height = 310, left = 20;
    auto *page = (new NSView)->initWithFrame(NSMakeRect(0, 0, width, height));
    auto picture = NSAdopt(new NSImageView);
    picture->initWithFrame(NSMakeRect(left, height - 52, 32, 32));
    picture->setImage(NSImage::imageNamed("library-home"));
    page->addSubview(picture.get());
    AddLabel(page, NSMakeRect(left + 42, height - 45, width - left - 62, 20),
             "@&!*@*@(msg.halvar.library.home.title)Get a New Virtual Machine",
             NSFont::boldSystemFontOfSize(15));
    const struct {
        const char *title;
        const char *action;
        const char *detail;
    } commands[] = {
        {"@&!*@*@(msg.halvar.library.home.newVM)Create a New Virtual Machine...",
         "doCreateNewVirtualMachine:",
         "@&!*@*@(msg.halvar.library.home.newVM.detail)Install an operating system from a disc "
         "or a disc image file, or use an existing virtual disk."},
        {"@&!*@*@(msg.halvar.library.home.convert)Convert an Existing PC...", "doConvertExisting:",
         "@&!*@*@(msg.halvar.library.home.convert.detail)Make a virtual machine of a physical "
         "PC, with its programs and files."},
        {"@&!*@*@(msg.halvar.library.home.appliance)Download a Virtual Appliance...",
         "doDownloadAppliance:",
         "@&!*@*@(msg.halvar.library.home.appliance.detail)Get a ready-made virtual machine "
         "from the web."},
    };
    // top is the upper edge of a command's block and falls by 72 each time: 240, 168, 96. In the
    // first block the button covers y = 212 to 240 and its detail text y = 176 to 208.
    CGFloat top = height - 70;
    for (const auto &command : commands) {
        auto button = NSAdopt(new NSButton);
        button->initWithFrame(NSMakeRect(left, top - 28, 300, 28));
        button->setTitle(ns::Text(DUILocalizedString(command.title)));
        // The buttons address the owner by selector name, so a name in the table above must also
        // be registered in Class().
        button->setTarget(owner);
        button->setAction(sel_registerName(command.action));
        page->addSubview(button.get());
        AddLabel(page, NSMakeRect(left + 4, top - 64, width - left - 24, 32), command.detail,
                 NSFont::systemFontOfSize(11));
        top -= 72;
    }
    NSTextField *note = AddLabel(
        page, NSMakeRect(left, 10, width - 2 * left, 32),
        "@&!*@*@(msg.halvar.library.home.bootCamp)The library lists your Boot Camp partition: "
        "select it to use it as a virtual machine.",
        NSFont::systemFontOfSize(11));
    // Handed over without deciding whether it shows; awakeFromNib does that once the interface is
    // loaded.
    owner->setOutlet("bootCampNote", note);
    return page;
}

std::vector<id> BuildHomeView(KXLibraryHomeEntryViewController *owner, int viewType)
{
    // The row sets no scrollView outlet, and awakeFromNib recognizes it by that.
    if (viewType == 1) {
        NSView *row = BuildHomeRow();
        owner->setOutlet("view", row);
        return {row};
    }
    // The page is 440 by 310 points and the scroll view starts at 400 by 300, so the page is the
    // document and not resized to fit. The holder gives up its reference after the scroll view has
    // taken the page.
    auto *scroll = (new NSScrollView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    auto page = NSAdopt(BuildHomePage(owner));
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
            // type is captured by value because the builder runs after the loop. It is both the
            // index of the name and the view type given to BuildHomeView.
            NSNibRegisterBuilder(kNibNames[type], [type](id owner) {
                return BuildHomeView(static_cast<KXLibraryHomeEntryViewController *>(owner), type);
            });
        }
    });
}

}  // namespace

// Type 2 is a programming error. Other unknown types, such as 3 or -1, give null and never reach
// the array, which has two elements.
const char *KXLibraryHomeEntryViewController::nibNameForViewType(int viewType)
{
    VERIFY(viewType != 2);
    return viewType == 0 || viewType == 1 ? kNibNames[viewType] : nullptr;
}

KXLibraryHomeEntryViewController *KXLibraryHomeEntryViewController::viewControllerWithEntry(
    VMLibraryEntry *entry, int viewType)
{
    const char *nib = nibNameForViewType(viewType);
    // Checked before anything is allocated; callers must expect null for an unknown type.
    if (nib == nullptr) {
        return nullptr;
    }
    auto *controller = (new KXLibraryHomeEntryViewController)->initWithLibraryEntry(entry, nib);
    controller->autorelease();
    return controller;
}

// The builders have to be registered before the load looks for them, and awakeFromNib needs the
// outlets that a successful load has set. A scan that ends before then does no harm, since
// showBootCampNote checks for the note.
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
    // Also covers a controller that is destroyed without having been closed; after a close there
    // is nothing left to remove.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

// For the page, "view" and "scrollView" name the same object. Unknown names are ignored.
void KXLibraryHomeEntryViewController::setOutlet(const std::string &name, id object)
{
    if (name == "view") {
        view_ = static_cast<NSView *>(object);
    } else if (name == "scrollView") {
        scrollView_ = static_cast<NSScrollView *>(object);
    } else if (name == "bootCampNote") {
        bootCampNote_ = static_cast<NSView *>(object);
    }
}

void KXLibraryHomeEntryViewController::showBootCampNote()
{
    // The row has no note, and neither does a closed page.
    if (bootCampNote_ != nullptr) {
        bootCampNote_->setHidden(!isBootCampAvailable());
    }
}

// Replaces the scroll view's clip view with a pinned one that keeps the page centered. Frame and
// background are copied from the old clip view, so the exchange does not change the look.
void KXLibraryHomeEntryViewController::awakeFromNib()
{
    if (scrollView_ == nullptr) {
        return;
    }
    showBootCampNote();
    NSClipView *old = scrollView_->contentView();
    auto clip = NSAdopt(
        static_cast<VMPinnedClipView *>((new VMPinnedClipView)->initWithFrame(old->frame())));
    clip->setBackgroundColor(scrollView_->backgroundColor());
    // Moving the page takes it out of the old clip view, which drops its reference; the holder
    // keeps the page alive meanwhile.
    NSHolder<NSView> document(old->documentView());
    clip->setDocumentView(document.get());
    clip->setPinCentered(true);
    scrollView_->setContentView(clip.get());
    // Comes last, when the new clip view has its document and its place in the scroll view.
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
    // Sent by selector name to the application's controller, with the button as its argument.
    NSSendIfAnswered(KXController::sharedController(),
                     "importPhysicalMachine:", {NSArgument::Object(sender)});
}

void KXLibraryHomeEntryViewController::doDownloadAppliance(id)
{
    // Nothing is opened when there is no address for the id.
    if (NSURL *url = NSURLVMFoundationAdditions::URLWithID(kApplianceLinkID)) {
        NSWorkspace::sharedWorkspace()->openURL(url->description());
    }
}

bool KXLibraryHomeEntryViewController::isBootCampAvailable() const
{
    // Asked anew each time and not stored, so the note and observers of the key get the same
    // answer.
    return KXBootCampDisk::isBootCampAvailable();
}

// The value is computed elsewhere and has already changed when this arrives. The empty will/did
// pair only tells key-value observers to read it again; the note is not one of them and is updated
// by hand.
void KXLibraryHomeEntryViewController::onBootCampDiskDone(NSNotification *)
{
    willChangeValueForKey("isBootCampAvailable");
    didChangeValueForKey("isBootCampAvailable");
    showBootCampNote();
}

// Observing ends first, so that no scan result reaches a page being taken apart. The outlets are
// cleared before closeNib, so that nothing here refers to the interface once it is closed.
void KXLibraryHomeEntryViewController::closeViewController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    setLibraryEntry(nullptr);
    if (view_ != nullptr) {
        view_->removeFromSuperview();
        view_ = nullptr;
    }
    scrollView_ = nullptr;
    bootCampNote_ = nullptr;
    closeNib();
}

const NSClassInfo &KXLibraryHomeEntryViewController::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryHomeEntryViewController *>(o); };
    // Wraps a method that takes a sender as a message handler, so the three commands share one
    // piece of code. A message without arguments passes a null sender. self and method are
    // captured by value because the handlers outlive this call.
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
              // Registered under the key that onBootCampDiskDone announces, so the value can also
              // be asked for by name.
              return NSArgument::Integer(self(o)->isBootCampAvailable());
          }}});
    return info;
}
