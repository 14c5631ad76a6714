/*
 * Runs assistants, each in a window owned by a manager, with a registry that keeps one manager per
 * assistant class name. assistantManagerForClass() finds or builds the pair, start() shows it, and
 * terminate() closes the window and gives up the registry's reference. Button clicks arrive at the
 * manager, which passes them to its assistant and refreshes the window title. Cancelling takes a
 * round trip: the manager asks the assistant, and the answer comes back through a selector.
 */
#include "vmAssistant.h"

#include <map>

#include "appKitImage.h"
#include "appKitNib.h"
#include "vmColoredBackgroundView.h"

namespace {

const char kNibName[] = "AssistantManager.nib";
// Used both in the method table and in cancel(); the two must agree for the answer to arrive.
const char kAnswerSelector[] = "assistant:shouldCancel:contextInfo:";

// The window of the interface file: the background over all of it, the framed page area
// with its heading, and the buttons along the bottom.
const NSRect kWindowFrame = {{0, 0}, {620, 460}};
// Each frame is relative to its own parent: the container sits 10 inside its 580 by 340 background
// on every side, which leaves 560 by 320.
const NSRect kContainerBackgroundFrame = {{20, 60}, {580, 340}};
const NSRect kContainerFrame = {{10, 10}, {560, 320}};
const NSRect kTitleFrame = {{20, 410}, {580, 30}};
const NSRect kHelpFrame = {{20, 16}, {28, 28}};
const NSRect kCancelFrame = {{280, 14}, {100, 32}};
const NSRect kBackFrame = {{390, 14}, {100, 32}};
const NSRect kForwardFrame = {{500, 14}, {100, 32}};

// The managers by assistant class name; made on first use and freed when empty.
std::map<std::string, NSHolder<VMAssistantManager>> *gRegistry = nullptr;

// The cast to T is unchecked, so the view passed in must really be a T. The parent's reference
// keeps the view after the local holder lets go.
template <class T>
T *Add(NSView *to, NSView *view)
{
    const NSHolder<NSView> held = NSAdopt(view);
    to->addSubview(view);
    return static_cast<T *>(view);
}

NSButton *Button(NSView *to, NSRect frame, const char *title, id target, const char *action)
{
    auto *button = Add<NSButton>(to, (new NSButton)->initWithFrame(frame));
    button->setTitle(title);
    button->setTarget(target);
    button->setAction(action != nullptr ? sel_registerName(action) : nullptr);
    return button;
}

NSClassInfo::Method ActionMethod(const char *selector, void (VMAssistantManager::*action)(id))
{
    return {selector, "v@:@", [action](id self, NSInvocation &inv) {
                (static_cast<VMAssistantManager *>(self)->*action)(inv.arguments().at(0).object);
                return NSArgument();
            }};
}

}  // namespace

// Builds the manager's interface file, connecting the owner's outlets.
struct VMAssistantManagerNib {
    // Returns the window with its creation reference, which init() takes over and drops. An owner
    // that is not a VMAssistantManager gets a bare window and no outlets.
    static std::vector<id> Build(id owner)
    {
        auto *m = dynamic_cast<VMAssistantManager *>(owner);
        auto *window = (new NSWindow)
                           ->initWithContentRect(kWindowFrame,
                                                 NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                                                 NSBackingStoreBuffered, true);
        if (m == nullptr) {
            return {window};
        }
        NSView *content = window->contentView();
        m->backgroundView_ = Add<VMColoredBackgroundView>(
            content, (new VMColoredBackgroundView)->initWithFrame(content->bounds()));
        m->containerBackgroundView_ = Add<VMColoredBackgroundView>(
            m->backgroundView_, (new VMColoredBackgroundView)->initWithFrame(kContainerBackgroundFrame));
        m->containerView_ =
            Add<NSView>(m->containerBackgroundView_, (new NSView)->initWithFrame(kContainerFrame));
        m->titleField_ =
            Add<NSTextField>(m->backgroundView_, (new NSTextField)->initWithFrame(kTitleFrame));
        m->helpButton_ = Button(m->backgroundView_, kHelpFrame, "?", nullptr, nullptr);
        m->cancelButton_ = Button(m->backgroundView_, kCancelFrame, "Cancel", m, "cancel:");
        m->backButton_ = Button(m->backgroundView_, kBackFrame, "Go Back", m, "back:");
        m->forwardButton_ = Button(m->backgroundView_, kForwardFrame, "Continue", m, "forward:");
        return {window};
    }
};

// --- VMAssistant ---------------------------------------------------------------------------

const NSClassInfo &VMAssistant::Class()
{
    static const NSClassInfo info("VMAssistant", &NSObject::Class());
    return info;
}

// Copies the manager's views into the assistant, so the manager must have run init() first. A null
// manager leaves the assistant unattached.
VMAssistant *VMAssistant::initWithAssistantManager(VMAssistantManager *manager)
{
    if (manager == nullptr) {
        return this;
    }
    setParentView(manager->containerView());
    setBackButton(manager->backButton());
    setForwardButton(manager->forwardButton());
    setCancelButton(manager->cancelButton());
    setHelpButton(manager->helpButton());
    setTitleField(manager->titleField());
    manager->setAssistant(this);
    return this;
}

VMAssistant::~VMAssistant() {}

// Agrees to the cancel at once by sending 1 with the context. The answer travels by selector and
// not as a return value, so it need not come during the call. A target that lacks the selector
// gets no answer.
void VMAssistant::shouldCancelWithCallbackTarget(id target, SEL selector, intptr_t context)
{
    if (target == nullptr || selector == nullptr || !target->respondsToSelector(selector)) {
        return;
    }
    NSInvocation answer(selector, {NSArgument::Object(this), NSArgument::Integer(1),
                                   NSArgument::Integer(static_cast<int64>(context))});
    answer.invokeWithTarget(target);
}

void VMAssistant::setParentView(NSView *view) { parentView_.reset(view); }
void VMAssistant::setBackButton(NSButton *button) { backButton_.reset(button); }
void VMAssistant::setForwardButton(NSButton *button) { forwardButton_.reset(button); }
void VMAssistant::setCancelButton(NSButton *button) { cancelButton_.reset(button); }
void VMAssistant::setHelpButton(NSButton *button) { helpButton_.reset(button); }
void VMAssistant::setTitleField(NSTextField *field) { titleField_.reset(field); }

// --- VMAssistantManager --------------------------------------------------------------------

const NSClassInfo &VMAssistantManager::Class()
{
    static const NSClassInfo info(
        "VMAssistantManager", &NSObject::Class(),
        {ActionMethod("back:", &VMAssistantManager::back),
         ActionMethod("forward:", &VMAssistantManager::forward),
         ActionMethod("cancel:", &VMAssistantManager::cancel),
         {kAnswerSelector, "v@:@ii", [](id self, NSInvocation &inv) {
              // Arguments count from after self and the selector: the assistant, the decision, the
              // context. A sender of another type becomes null in the cast.
              const auto &args = inv.arguments();
              static_cast<VMAssistantManager *>(self)->assistantShouldCancel(
                  dynamic_cast<VMAssistant *>(args.at(0).object), args.at(1).integer != 0,
                  static_cast<intptr_t>(args.at(2).integer));
              return NSArgument();
          }}});
    return info;
}

VMAssistantManager *VMAssistantManager::assistantManagerForClass(
    const NSClassInfo &cls, const std::function<VMAssistant *()> &make,
    const std::function<VMAssistantManager *()> &makeManager)
{
    if (gRegistry == nullptr) {
        gRegistry = new std::map<std::string, NSHolder<VMAssistantManager>>;
    }
    // An existing manager is returned as it is, and neither make nor makeManager is called.
    auto found = gRegistry->find(cls.name());
    if (found != gRegistry->end()) {
        return found->second.get();
    }
    if (!cls.isSubclassOfClass(VMAssistant::Class()) || !make) {
        return nullptr;
    }
    VMAssistantManager *manager = makeManager ? makeManager() : new VMAssistantManager;
    manager = manager->init();
    if (manager == nullptr) {
        return nullptr;
    }
    // The object from make must be non-null and its class name must equal cls.name(), since
    // terminate() looks the entry up by the assistant's own class name.
    const NSHolder<VMAssistant> assistant = NSAdopt(make());
    assistant->initWithAssistantManager(manager);  // the manager keeps it
    (*gRegistry)[cls.name()] = NSAdopt(manager);
    return manager;
}

bool VMAssistantManager::registryExists()
{
    return gRegistry != nullptr;
}

// Can return null after releasing the object, so callers must go on with the result and not with
// the pointer they called it on.
VMAssistantManager *VMAssistantManager::init()
{
    static const bool registered = [] {
        NSNibRegisterBuilder(kNibName, VMAssistantManagerNib::Build);
        return true;
    }();
    (void)registered;
    const std::string nib = nibName();
    // An empty nib name means a manager without a window or views from a nib, which is why later
    // methods test their outlets for null.
    if (nib.empty()) {
        return this;
    }
    std::vector<id> objects;
    if (!NSNibLoadNamed(nib, this, &objects)) {
        release();
        return nullptr;
    }
    for (id object : objects) {
        const NSHolder<NSObject> held = NSAdopt(object);  // the loader's reference
        // The first window in the list becomes the manager's. window_ must take its reference
        // before held drops the loader's at the end of the pass.
        if (auto *window = dynamic_cast<NSWindow *>(object); window != nullptr && window_ == nullptr) {
            window_.reset(window);
        }
    }
    return this;
}

VMAssistantManager::~VMAssistantManager() {}

void VMAssistantManager::setWindow(NSWindow *window)
{
    window_.reset(window);
}

void VMAssistantManager::setAssistant(VMAssistant *assistant)
{
    assistant_.reset(assistant);
}

NSImage *VMAssistantManager::backgroundImage() const
{
    return backgroundView_ != nullptr ? backgroundView_->watermark() : nullptr;
}

// The image lives in the background view, so without that view it is not kept.
void VMAssistantManager::setBackgroundImage(NSImage *image)
{
    if (backgroundView_ != nullptr) {
        backgroundView_->setWatermark(image);
    }
}

void VMAssistantManager::updateTitle()
{
    if (window_ != nullptr && assistant_ != nullptr) {
        window_->setTitle(assistant_->title());
    }
}

void VMAssistantManager::start()
{
    if (assistant_ == nullptr) {
        return;
    }
    // Hidden before the assistant starts, so an assistant that shows the button in its own start()
    // keeps it visible.
    if (helpButton_ != nullptr) {
        helpButton_->setHidden(true);
    }
    if (containerBackgroundView_ != nullptr) {
        // White at 0.8 opacity lets a fifth of the background and its watermark show through
        // behind the page.
        containerBackgroundView_->setBackgroundColor(NSColor::colorWithCalibratedWhite(1.0, 0.8));
        containerBackgroundView_->setBordered(true);
    }
    if (backgroundView_ != nullptr) {
        backgroundView_->setWatermarkImageAlpha(0.75);
        backgroundView_->setBackgroundColor(nullptr);
    }
    // Started before the title is read and the window is shown, so the window first appears with
    // the title the assistant has after starting.
    assistant_->start();
    if (window_ != nullptr) {
        updateTitle();
        window_->makeKeyAndOrderFront(nullptr);
    }
}

void VMAssistantManager::back(id)
{
    if (assistant_ != nullptr) {
        assistant_->goBackward();
    }
    updateTitle();
}

// If the assistant calls terminate() from within its step, the autoreleased reference there keeps
// this manager alive for the title update that follows.
void VMAssistantManager::forward(id)
{
    if (assistant_ != nullptr) {
        assistant_->goForward();
    }
    updateTitle();
}

void VMAssistantManager::cancel(id)
{
    if (assistant_ == nullptr) {
        assistantShouldCancel(nullptr, true, 0);
        return;
    }
    assistant_->shouldCancelWithCallbackTarget(this, sel_registerName(kAnswerSelector), 0);
}

// Acts only on a yes from the current assistant; an answer from one that has since been replaced
// is ignored. With no assistant, null matches null and there is nothing to cancel.
void VMAssistantManager::assistantShouldCancel(VMAssistant *assistant, bool shouldCancel,
                                               intptr_t)
{
    if (assistant != assistant_ || !shouldCancel) {
        return;
    }
    updateTitle();
    if (assistant_ != nullptr) {
        assistant_->cancel();
    }
}

// Can be called again: the registry lookup then finds nothing of this manager's to remove.
void VMAssistantManager::terminate()
{
    if (window_ != nullptr) {
        window_->close();
    }
    if (gRegistry != nullptr && assistant_ != nullptr) {
        auto found = gRegistry->find(assistant_->classInfo().name());
        // The identity test protects another manager registered under the same class name.
        if (found != gRegistry->end() && found->second == this) {
            // The registry's reference outlives the call: the caller is usually this manager's
            // own assistant.
            found->second.leak()->autorelease();
            // leak() has already emptied the holder, so erasing the entry does not release the
            // manager a second time.
            gRegistry->erase(found);
        }
    }
    // With two managers registered, the first terminate() leaves one entry and the map stays; the
    // second empties it, the map is freed and registryExists() turns false.
    if (gRegistry != nullptr && gRegistry->empty()) {
        delete gRegistry;
        gRegistry = nullptr;
    }
}
