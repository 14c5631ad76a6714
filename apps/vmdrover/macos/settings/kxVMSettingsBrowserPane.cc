/*
 * Builds a page of category buttons and ties each to a live category object. The first call of
 * view() loads the registered interface builder, which hands its views back through setOutlets;
 * awakeFromNib then makes a button for each slot of buttonGrid, stacks them in two columns and
 * puts the library's information view on top. Each cell observes its category's "status" and
 * redraws on a change, and a click sends the category's type to the settings controller. closeView
 * takes this apart, cells before categories and views last, and leaves the pane able to load
 * again.
 */
#include "kxVMSettingsBrowserPane.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "appKitAttributedString.h"
#include "appKitControls.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitNib.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "foundationText.h"
#include "kxController.h"
#include "kxLibraryEntries.h"
#include "kxLibraryEntryViewController.h"
#include "vmCocoaAdditions.h"
#include "vmImageAdditions.h"

using ns::Text;

const char KXVMSettingsBrowserPane::kNibName[] = "kxVMSettingsBrowserPane";

namespace {

constexpr CGFloat kGap = 12;
// 12 + 32 + 8, the same 52 points textWidthForFrameWidth takes off a frame's width. The two must
// change together, or text is wrapped for one width and drawn in another.
constexpr CGFloat kTextLeft = 52;  // margin, icon and gap

NSFont *LabelFont(CGFloat size)
{
    return NSFont::systemFontOfSize(size);
}

// The result is autoreleased, so the plain pointers passed around here last only until the pool
// drains. It carries the colour alone; the font is given separately when measuring and drawing.
NSAttributedString *Styled(const std::string &text, NSColor *colour)
{
    auto *string = static_cast<NSAttributedString *>(
        (new NSAttributedString)->initWithString(text)->autorelease());
    string->addAttribute(NSForegroundColorAttributeName, colour, 0, string->length());
    return string;
}

CGFloat HeightOf(const NSAttributedString *text, CGFloat size, CGFloat width)
{
    return NSTextMeasure(text->string(), LabelFont(size), width).height;
}

// May be called before every load; the once_flag keeps the builder from being registered twice.
void RegisterNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Runs at load time with the pane as owner. The browser view is returned with the
        // reference from new, which closeView releases later; the two subviews are held by the
        // browser view once their local holders go.
        NSNibRegisterBuilder(KXVMSettingsBrowserPane::kNibName, [](id owner) {
            auto *browser = (new NSView)->initWithFrame(NSMakeRect(0, 0, 600, 420));
            auto info = NSAdopt((new NSView)->initWithFrame(NSMakeRect(20, 300, 560, 100)));
            auto list = NSAdopt(
                (new KXCategoryListBackgroundView)->initWithFrame(NSMakeRect(20, 20, 560, 260)));
            // The list takes up every change of the browser view's height, while the information
            // area keeps its own and stays at the top. awakeFromNib relies on this when it resizes
            // only the browser view.
            list->setAutoresizingMask(NSViewHeightSizable | NSViewWidthSizable);
            info->setAutoresizingMask(NSViewMinYMargin | NSViewWidthSizable);
            browser->addSubview(info.get());
            browser->addSubview(list.get());
            static_cast<KXVMSettingsBrowserPane *>(owner)->setOutlets(browser, list.get(),
                                                                      info.get());
            return std::vector<id>{browser};
        });
    });
}

}  // namespace

// KXCategoryListBackgroundView

const NSClassInfo &KXCategoryListBackgroundView::Class()
{
    static const NSClassInfo info("KXCategoryListBackgroundView", &NSView::Class());
    return info;
}

// Only the dirty part is filled, but the lines are placed from the bounds, so they stay put
// whichever part is redrawn. At a width of 560 the second line is at 280, where awakeFromNib
// starts the second column.
void KXCategoryListBackgroundView::drawRect(NSRect dirtyRect)
{
    NSRectFillWithColor(dirtyRect, NSColor::colorWithCalibratedWhite(0, 0.03f));
    NSColor *line = NSColor::colorWithCalibratedWhite(0, 0.055f);
    const NSRect b = bounds();
    NSRectFillWithColor(NSMakeRect(b.origin.x, b.origin.y, 1, b.size.height), line);
    NSRectFillWithColor(
        NSMakeRect(b.origin.x + roundf(0.5f * b.size.width), b.origin.y, 1, b.size.height), line);
}

// KXVMSettingsBrowserButtonCell

const NSClassInfo &KXVMSettingsBrowserButtonCell::Class()
{
    static const NSClassInfo info("KXVMSettingsBrowserButtonCell", &NSButtonCell::Class());
    return info;
}

// Ends the observation; a category that outlives the cell would otherwise notify a destroyed
// observer.
KXVMSettingsBrowserButtonCell::~KXVMSettingsBrowserButtonCell()
{
    setSettingsCategory(nullptr);
}

// The old category is unobserved before it is let go, and its reference goes to the autorelease
// pool, so code further up the call stack can go on using it until the pool drains. Null detaches
// the cell, though its title stays as it was.
void KXVMSettingsBrowserButtonCell::setSettingsCategory(KXVMSettingsCategory *category)
{
    if (settingsCategory_ != nullptr) {
        settingsCategory_->removeObserver(this, "status");
        settingsCategory_.leak()->autorelease();
    }
    settingsCategory_.reset(category);
    if (settingsCategory_ != nullptr) {
        settingsCategory_->addObserver(this, "status");
        setTitle(settingsCategory_->name());
    }
}

// Only marks the view for redrawing; the new status text is read from the category when the cell
// is drawn. Until the cell belongs to a control there is nothing to mark.
void KXVMSettingsBrowserButtonCell::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == "status" && object == settingsCategory_) {
        if (NSView *view = controlView()) {
            view->setNeedsDisplay(true);
        }
        return;
    }
    NSButtonCell::observeValueForKeyPath(keyPath, object);
}

// The status is the last element of every non-empty result, after one or two title lines. The
// callers choose the font size, 11 or 13, by that position, so a line added after it would be
// measured and drawn wrongly.
std::vector<NSAttributedString *> KXVMSettingsBrowserButtonCell::attributedStringsForWidth(
    CGFloat width) const
{
    if (settingsCategory_ == nullptr) {
        return {};
    }
    NSColor *black = NSColor::colorWithCalibratedWhite(0, 1);
    const std::string title = settingsCategory_->name();
    NSAttributedString *status =
        Styled(settingsCategory_->status(), NSColor::colorWithCalibratedWhite(0.33f, 1));
    NSAttributedString *whole = Styled(title, black);
    // Measured at 13 points, the size at which titles are drawn. If no usable break is found the
    // title stays whole, wider than the space. A cut of 11 in "Processors and RAM" gives
    // "Processors " and "and RAM".
    if (NSTextMeasure(title, LabelFont(13), 1e9).width >= width) {
        const size_t cut = NSAttributedStringVMCocoaAdditions::firstLineBreakForWidth(whole, width);
        if (cut != NSNotFound && cut < title.size()) {
            return {Styled(title.substr(0, cut), black), Styled(title.substr(cut), black), status};
        }
    }
    return {whole, status};
}

// The width matters only for splitting the title; each resulting line is then measured unwrapped.
// Lines of 16 and 14 points make 30, which is raised to the icon's 32; with a second title line it
// is 46.
CGFloat KXVMSettingsBrowserButtonCell::preferredHeightForWidth(CGFloat width) const
{
    const CGFloat textWidth = textWidthForFrameWidth(width);
    const std::vector<NSAttributedString *> lines = attributedStringsForWidth(textWidth);
    CGFloat height = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        // The status line is the last and the smaller one.
        height += HeightOf(lines[i], i + 1 == lines.size() ? 11 : 13, 1e9);
    }
    return std::max(height, kIconSize);
}

void KXVMSettingsBrowserButtonCell::drawWithFrame(NSRect frame, NSView *view)
{
    if (settingsCategory_ == nullptr) {
        return;
    }
    const std::vector<NSAttributedString *> lines =
        attributedStringsForWidth(textWidthForFrameWidth(frame.size.width));
    CGFloat total = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        total += HeightOf(lines[i], i + 1 == lines.size() ? 11 : 13, 1e9);
    }
    // Centres a block at least as high as the icon. In a 46 point frame, 30 points of text count
    // as 32 and start at (46 - 32) / 2 = 7, level with the top of a centred icon.
    CGFloat y = roundf(frame.origin.y + (frame.size.height - std::max(total, kIconSize)) * 0.5f);
    // Kept because y moves on with each line, while the unflipped icon needs the first line's
    // position.
    const CGFloat firstY = y;
    for (size_t i = 0; i < lines.size(); i++) {
        const CGFloat size = i + 1 == lines.size() ? 11 : 13;
        const CGFloat height = HeightOf(lines[i], size, 1e9);
        NSDrawAttributedString(
            lines[i], LabelFont(size),
            NSMakeRect(frame.origin.x + kTextLeft, y, frame.size.width - kTextLeft, height));
        y += height;
    }
    // From here on a missing image ends the drawing early; the text is already on screen by then.
    NSImage *image = NSImage::imageNamed(settingsCategory_->icon());
    if (image == nullptr) {
        return;
    }
    image =
        NSImageVMAppKitAdditions::representationForSize(image, NSMakeSize(kIconSize, kIconSize));
    if (image != nullptr && isHighlighted()) {
        image = NSImageVMAppKitAdditions::selectedImage(image);
    }
    if (image == nullptr) {
        return;
    }
    // In a flipped frame 46 points high the icon's y comes to 46 - round(7) - 32 = 7, which leaves
    // 7 points on either side.
    const bool flipped = view != nullptr && view->isFlipped();
    // Flipped, the icon is centred vertically; unflipped it sits on the first line.
    const NSRect iconRect =
        flipped ? NSMakeRect(frame.origin.x + 12,
                             frame.origin.y + frame.size.height -
                                 roundf((frame.size.height - kIconSize) * 0.5f) - kIconSize,
                             kIconSize, kIconSize)
                : NSMakeRect(frame.origin.x + 12, firstY, kIconSize, kIconSize);
    image->drawInRect(
        iconRect,
        isHighlighted() ? NSCompositingOperationPlusDarker : NSCompositingOperationSourceOver, 1.0);
}

// KXVMSettingsBrowserPane

KXVMSettingsBrowserPane::KXVMSettingsBrowserPane() = default;

// The selector registered here must be spelt as in makeCategoryButton, since the button's action
// finds the method by that name.
const NSClassInfo &KXVMSettingsBrowserPane::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsBrowserPane", &KXVMSettingsCategory::Class(),
        {{"onCategoryButtonClicked:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<KXVMSettingsBrowserPane *>(self)->onCategoryButtonClicked(
                  inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

// The order here is the order on screen, top to bottom. A type the registry does not know would
// make KXVMSettingsCategoryCreate fall back to another browser pane for that slot.
const std::vector<std::vector<std::string>> &KXVMSettingsBrowserPane::buttonGrid()
{
    static const std::vector<std::vector<std::string>> grid = {
        {"SHARING", "APPLICATIONS", "PROCESSORS_RAM", "DISPLAY", "PRINTERS", "AUTOSAVE",
         "ADVANCED"},
        {"NETWORK", "HARD_DISK", "CDROM", "SOUND", "USB", "OTHER_DEVICES", ""},
    };
    return grid;
}

KXVMSettingsCategory *KXVMSettingsBrowserPane::create(DUIDocument *document, id settingsController)
{
    return (new KXVMSettingsBrowserPane)->initWithDocument(document, settingsController);
}

KXVMSettingsBrowserPane *KXVMSettingsBrowserPane::initWithDocument(DUIDocument *document,
                                                                   id settingsController)
{
    setUp(document, settingsController);
    return this;
}

// Covers a pane that was never closed; after an earlier closeView there are no buttons, categories
// or views left to take down.
KXVMSettingsBrowserPane::~KXVMSettingsBrowserPane()
{
    closeView();
}

std::string KXVMSettingsBrowserPane::name()
{
    return Text(DUILocalizedString("@&!*@*@(msg.halvar.setting.browserCategory)Settings"));
}

// Called by the interface builder while view() is still loading, so awakeFromNib may use the
// outlets only once the load has returned. The pointers are not retained; nibObjects_ keeps the
// browser view, and with it the other two.
void KXVMSettingsBrowserPane::setOutlets(NSView *browserView, NSView *categoryListBox,
                                         NSView *infoViewPlaceholder)
{
    browserView_ = browserView;
    categoryListBox_ = categoryListBox;
    infoViewPlaceholder_ = infoViewPlaceholder;
}

// A failed load leaves browserView_ null, so nil is returned and the next call tries again.
NSView *KXVMSettingsBrowserPane::view()
{
    if (browserView_ == nullptr) {
        RegisterNib();
        if (NSNibLoadNamed(kNibName, this, &nibObjects_)) {
            awakeFromNib();
        }
    }
    return browserView_;
}

// Returns a reference the caller must adopt. An empty type gives a 32 point high button without
// category, target or action, which draws nothing and only holds its place in the column.
NSButton *KXVMSettingsBrowserPane::makeCategoryButton(const std::string &type, CGFloat width)
{
    auto *button =
        static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(0, 0, width, 32)));
    auto cell = NSAdopt(new KXVMSettingsBrowserButtonCell);
    cell->setBordered(false);
    button->setCell(cell.get());
    if (!type.empty()) {
        if (KXVMSettingsCategory *category =
                KXVMSettingsCategoryCreate(type, document(), settingsController())) {
            // The list takes over the factory's reference and the cell retains its own. When the
            // factory gives nil the button still gets its action, but a click finds no category
            // and is ignored.
            categories_.push_back(NSHolder<KXVMSettingsCategory>::Adopt(category));
            cell->setSettingsCategory(category);
            button->setTitle(category->name());
        }
        button->setTarget(this);
        button->setAction(sel_registerName("onCategoryButtonClicked:"));
        // Comes after the category is set, because the height depends on its name and status; an
        // empty cell would measure only 32.
        button->setFrame(NSMakeRect(0, 0, width, cell->preferredHeightForWidth(width)));
    }
    return button;
}

void KXVMSettingsBrowserPane::awakeFromNib()
{
    if (categoryListBox_ == nullptr || browserView_ == nullptr) {
        return;
    }
    const CGFloat columnWidth = floorf(0.5f * categoryListBox_->bounds().size.width);
    std::vector<std::vector<NSButton *>> columns;
    CGFloat listHeight = 0;
    for (const std::vector<std::string> &slots : buttonGrid()) {
        std::vector<NSButton *> column;
        // Starts with the gaps between the slots: 7 slots have 6 gaps, 72 points. A column needs
        // at least one slot, since size() - 1 would wrap round for none.
        CGFloat height = kGap * (CGFloat)(slots.size() - 1);
        for (const std::string &type : slots) {
            // The holder drops its reference at the end of each round, leaving the list box as the
            // owner; the pointers in buttons_ and column are plain ones.
            NSHolder<NSButton> button =
                NSHolder<NSButton>::Adopt(makeCategoryButton(type, columnWidth));
            categoryListBox_->addSubview(button.get());
            buttons_.push_back(button.get());
            column.push_back(button.get());
            height += button->frame().size.height;
        }
        listHeight = std::max(listHeight, height);
        columns.push_back(column);
    }
    // Exchanges the list's designed height for the needed one. Seven 32 point buttons with their
    // gaps need 296, so the browser view becomes 420 - 260 + 296 = 456, and autoresizing stretches
    // the list by the same 36.
    NSRect frame = browserView_->frame();
    frame.size.height = frame.size.height - categoryListBox_->bounds().size.height + listHeight;
    browserView_->setFrame(frame);
    for (size_t k = 0; k < columns.size(); k++) {
        // y is the top of the next button and runs downwards in bottom-up coordinates. With a
        // height of 296 and 32 point buttons the first has its origin at 264 and the second at
        // 220. A shorter column leaves its spare room at the bottom.
        CGFloat y = listHeight;
        for (NSButton *button : columns[k]) {
            const CGFloat height = button->frame().size.height;
            button->setFrameOrigin(NSMakePoint(columnWidth * (CGFloat)k, y - height));
            y -= height + kGap;
        }
    }
    // The VM's information view from the library, when the application has its entry.
    KXController *controller = KXController::sharedController();
    // Each step may come up empty, for instance without a shared controller or an entry for this
    // document; the placeholder then stays blank and the buttons work as usual.
    KXLibraryEntries *entries = controller != nullptr ? controller->libraryEntries() : nullptr;
    VMLibraryEntry *entry = entries != nullptr ? entries->entryForDocument(document()) : nullptr;
    if (entry != nullptr && infoViewPlaceholder_ != nullptr) {
        infoViewController_.reset(KXLibraryEntryViewController::viewControllerWithEntry(
            entry, "kxVMSettingsBrowserInfoView"));
        if (infoViewController_ != nullptr && infoViewController_->view() != nullptr) {
            NSView *info = infoViewController_->view();
            info->setFrame(infoViewPlaceholder_->bounds());
            infoViewPlaceholder_->addSubview(info);
            if (NSWindow *window = browserView_->window()) {
                window->makeFirstResponder(info);
            }
        }
    }
}

// Goes from the button to its cell to the category, and drops the click if a link is missing. The
// pane does not switch pages itself: it passes the type on, with 0 for shouldForce, and the
// controller acts on it.
void KXVMSettingsBrowserPane::onCategoryButtonClicked(id sender)
{
    auto *button = dynamic_cast<NSButton *>(sender);
    auto *cell =
        button != nullptr ? dynamic_cast<KXVMSettingsBrowserButtonCell *>(button->cell()) : nullptr;
    KXVMSettingsCategory *category = cell != nullptr ? cell->settingsCategory() : nullptr;
    if (category == nullptr || settingsController() == nullptr) {
        return;
    }
    auto *type = NSString::stringWithUTF8String(category->categoryType().c_str());
    NSInvocation invocation(sel_registerName("showSettingsCategory:shouldForce:"),
                            {NSArgument::Object(type), NSArgument::Integer(0)});
    invocation.invokeWithTarget(settingsController());
}

// The page edits nothing, so it answers yes at once, before this call returns. contextInfo is
// passed back untouched as an integer.
void KXVMSettingsBrowserPane::canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector,
                                                       void *contextInfo)
{
    if (delegate != nullptr && shouldCloseSelector != nullptr) {
        NSInvocation(shouldCloseSelector,
                     {NSArgument::Integer(1), NSArgument::Integer((int64)(intptr_t)contextInfo)})
            .invokeWithTarget(delegate);
    }
}

void KXVMSettingsBrowserPane::closeView()
{
    // The qualified call is needed because this class overrides closeCategory with an empty body;
    // an unqualified one would leave the notification observers in place.
    KXVMSettingsCategory::closeCategory();
    // Cells let go first, so none still observes a category when the categories are closed below.
    // The plain pointers in buttons_ are valid only while the list box lives, hence this comes
    // before the views are released.
    for (NSButton *button : buttons_) {
        if (auto *cell = dynamic_cast<KXVMSettingsBrowserButtonCell *>(button->cell())) {
            cell->setSettingsCategory(nullptr);
        }
    }
    buttons_.clear();
    for (const NSHolder<KXVMSettingsCategory> &category : categories_) {
        category->closeCategory();
        category->closeView();
    }
    categories_.clear();
    if (infoViewController_ != nullptr) {
        infoViewController_->closeViewController();
        infoViewController_ = nullptr;
    }
    if (browserView_ != nullptr) {
        browserView_->removeFromSuperview();
    }
    browserView_ = categoryListBox_ = infoViewPlaceholder_ = nullptr;
    // The list is moved out and emptied before anything is released, so code run by a release
    // finds no pointers to objects on their way out.
    std::vector<id> objects = std::move(nibObjects_);
    nibObjects_.clear();
    for (id object : objects) {
        NSRelease(object);  // the loader handed its top-level objects over
    }
}
