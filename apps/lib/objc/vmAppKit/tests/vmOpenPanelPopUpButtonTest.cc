// The file pop-up and the browse button: the first item dressed for the file, the panels'
// start folders and values, the action and the remembered folder after a confirmed panel,
// cancels, the path written into a bound value, and the programming errors.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBitmapImageRep.h"
#include "foundationUserDefaults.h"
#include "scriptedUser.h"
#include "testSupport.h"
#include "vmOpenPanelPopUpButton.h"

namespace {

using ombrix::test::SandboxHome;

// Records the calls it gets, with what the remembered folder was at the action.
class Recorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMOpenPanelTestRecorder", &NSObject::Class(),
            {{"chosen:", "v@:@",
              [](id self, NSInvocation &) {
                  auto *r = static_cast<Recorder *>(self);
                  id remembered =
                      NSUserDefaults::standardUserDefaults()->objectForKey("lastFolder");
                  r->calls.push_back("chosen " + (remembered != nullptr ? remembered->description()
                                                                        : std::string("-")));
                  return NSArgument();
              }},
             {"onSelectFileCanceled:", "v@:@", [](id self, NSInvocation &) {
                  static_cast<Recorder *>(self)->calls.push_back("canceled");
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> calls;
};

// The bound model: a selection whose path is set by key-value coding.
class Selection : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMOpenPanelTestSelection", &NSObject::Class(),
            {{"path", "@@:",
              [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<Selection *>(self)->path.get());
              }},
             {"setPath:", "v@:@", [](id self, NSInvocation &inv) {
                  static_cast<Selection *>(self)->path =
                      NSHolder<NSObject>(inv.arguments().at(0).object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    NSHolder<NSObject> path;
};

class Controller : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMOpenPanelTestController", &NSObject::Class(),
            {{"selection", "@@:", [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<Controller *>(self)->selection);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    Selection *selection = new Selection;

protected:
    ~Controller() override { selection->release(); }
};

class Observer : public NSObject {
public:
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        seen.push_back(keyPath);
    }
    std::vector<std::string> seen;
};

// The colour at the centre of the icon's smallest bitmap.
std::vector<int> IconColour(NSImage *image)
{
    if (image == nullptr || image->representations().empty()) {
        return {};
    }
    auto *rep = static_cast<NSBitmapImageRep *>(image->representations()[0]);
    const unsigned char *p = rep->bitmapBytes() + (rep->pixelsWide() / 2) * rep->bytesPerRow() +
                             (rep->pixelsWide() / 2) * 4;
    return {p[0], p[1], p[2]};
}

const std::vector<int> kFolderColour = {0x60, 0xa0, 0xe0}, kDocumentColour = {0xff, 0xff, 0xff};

class VMOpenPanelPopUpButtonTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 300, 100), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        button = FromInterfaceFile("None");
        window->contentView()->addSubview(button);
        mkdir((home.path() + "/disks").c_str(), 0700);
        std::ofstream(home.path() + "/disks/a.img") << "x";
    }
    void TearDown() override
    {
        button->release();
        window->close();
        window->release();
        recorder->release();
    }
    // As an interface file makes it: three items, then awakeFromNib.
    static VMOpenPanelPopUpButton *FromInterfaceFile(const char *firstTitle)
    {
        auto *b = new VMOpenPanelPopUpButton;
        b->NSView::initWithFrame(NSMakeRect(0, 0, 200, 26));
        for (const char *title : {firstTitle, "", "Choose..."}) {
            b->addItemWithTitle(title);
        }
        b->awakeFromNib();
        return b;
    }
    void browse()
    {
        NSSavePanel *shown = nullptr;
        button->browseForFile(nullptr);
        shown = static_cast<NSSavePanel *>(window->attachedSheet());
        ASSERT_NE(nullptr, shown);
        panel = NSHolder<NSSavePanel>(shown);
        startDirectory = shown->directory();
        EXPECT_EQ(0, button->indexOfSelectedItem());
        ASSERT_TRUE(user.runUntil([&] { return window->attachedSheet() == nullptr; }));
    }

    SandboxHome home;
    NSAutoreleasePool pool;
    ScriptedUser user;
    NSWindow *window = nullptr;
    VMOpenPanelPopUpButton *button = nullptr;
    Recorder *recorder = new Recorder;
    NSHolder<NSSavePanel> panel;
    std::string startDirectory;
};

// The first item: the default title without a file; the file's display name and icon when
// it exists or the button saves; a missing file to open keeps the default title, with the
// folder icon when only folders are chosen.
TEST_F(VMOpenPanelPopUpButtonTest, TheFirstItemShowsTheFile)
{
    EXPECT_EQ("None", button->defaultTitle());
    EXPECT_TRUE(button->canChooseFiles());
    EXPECT_TRUE(button->canCreateDirectories());
    EXPECT_FALSE(button->canChooseDirectories());
    EXPECT_EQ("", button->filename());
    const std::string there = home.path() + "/disks/a.img";
    const std::string missingFolder = home.path() + "/vms/new.d";
    const struct {
        const char *name;
        std::string path;
        bool save, foldersOnly;
        std::string title;
        std::vector<int> icon;  // empty: none
    } cases[] = {
        {"none", "", false, false, "None", {}},
        {"existing", there, false, false, "a.img", kDocumentColour},
        {"existing folder", home.path() + "/disks/", false, true, "disks", kFolderColour},
        {"missing, save", home.path() + "/disks/new.img", true, false, "new.img", kDocumentColour},
        {"missing folder, folders only", missingFolder, false, true, "None", kFolderColour},
        {"missing file to open", missingFolder, false, false, "None", kDocumentColour},
    };
    for (const auto &c : cases) {
        button->setIsSavePanel(c.save);
        button->setCanChooseFiles(!c.foldersOnly);
        button->setCanChooseDirectories(c.foldersOnly);
        button->selectItemAtIndex(2);
        button->setFilename(c.path);
        EXPECT_EQ(0, button->indexOfSelectedItem()) << c.name;
        NSMenuItem *first = button->itemAtIndex(0);
        EXPECT_EQ(c.title, first->title()) << c.name;
        EXPECT_EQ(c.icon, IconColour(first->image())) << c.name;
        if (first->image() != nullptr) {
            EXPECT_EQ(NSMakeSize(16, 16), first->image()->size()) << c.name;
        }
    }
    button->setFilename(home.path() + "//disks/./a.img");
    EXPECT_EQ(there, button->filename());
    EXPECT_EQ("a.img", button->defaultFilename());
    button->setFilename("");
    button->setDefaultFilename("proposed.img");
    EXPECT_EQ("proposed.img", button->defaultFilename());
    button->setDefaultTitle("Nothing");
    EXPECT_EQ("Nothing", button->itemAtIndex(0)->title());
}

// A confirmed open: the panel started in the remembered folder over the directory path, with
// the button's values; the file is taken, the action sent, and only then the panel's folder
// remembered. A cancel tells the target and changes nothing.
TEST_F(VMOpenPanelPopUpButtonTest, AConfirmedOpenSendsTheActionThenRemembersTheFolder)
{
    NSUserDefaults::standardUserDefaults()->setObject(NSString::stringWithUTF8String("/remembered"),
                                                      "lastFolder");
    button->setDirectoryPreferenceKey("lastFolder");
    button->setDirectoryPath("/given");
    button->setFiletypes({"img", "iso"});
    button->setPrompt("Use");
    button->setMessage("Pick a disk");
    button->setDefaultFilename("start.img");
    button->setTarget(recorder);
    button->setAction(sel_registerName("chosen:"));

    user.answerOpenPanel(home.path() + "/disks/a.img");
    browse();
    EXPECT_EQ("/remembered", startDirectory);
    EXPECT_EQ("start.img", panel->startFile());
    EXPECT_EQ((std::vector<std::string>{"img", "iso"}), panel->allowedFileTypes());
    EXPECT_EQ("Use", panel->prompt());
    EXPECT_EQ("Pick a disk", panel->message());
    EXPECT_TRUE(panel->canCreateDirectories());
    EXPECT_EQ(home.path() + "/disks/a.img", button->filename());
    EXPECT_EQ("a.img", button->itemAtIndex(0)->title());
    EXPECT_EQ(std::vector<std::string>{"chosen /remembered"}, recorder->calls);
    EXPECT_EQ(home.path() + "/disks",
              NSUserDefaults::standardUserDefaults()->objectForKey("lastFolder")->description());

    user.answerWithCode(NSCancelButton);
    browse();
    EXPECT_EQ("a.img", panel->startFile());
    EXPECT_EQ(home.path() + "/disks", startDirectory);
    EXPECT_EQ((std::vector<std::string>{"chosen /remembered", "canceled"}), recorder->calls);
    EXPECT_EQ(home.path() + "/disks/a.img", button->filename());
}

// The start folder of each panel: the remembered one for the open panel when one is stored,
// the directory path otherwise and always for the save panel.
TEST_F(VMOpenPanelPopUpButtonTest, OnlyTheOpenPanelStartsInTheRememberedFolder)
{
    button->setDirectoryPath("/given");
    const struct {
        const char *name;
        bool save;
        const char *key;
        const char *stored;  // nullptr: nothing
        const char *start;
    } cases[] = {
        {"open, remembered", false, "lastFolder", "/remembered", "/remembered"},
        {"open, nothing stored", false, "otherKey", nullptr, "/given"},
        {"open, no key", false, "", "/remembered", "/given"},
        {"save, remembered", true, "lastFolder", "/remembered", "/given"},
    };
    for (const auto &c : cases) {
        NSUserDefaults::standardUserDefaults()->setObject(
            c.stored != nullptr ? NSString::stringWithUTF8String(c.stored) : nullptr, c.key);
        button->setDirectoryPreferenceKey(c.key);
        button->setIsSavePanel(c.save);
        user.answerWithCode(NSCancelButton);
        browse();
        EXPECT_EQ(c.start, startDirectory) << c.name;
        EXPECT_EQ(c.save, dynamic_cast<NSOpenPanel *>(panel.get()) == nullptr) << c.name;
    }
}

// The browse button writes the path into its field, or sets it along the field's bound key
// path with change notices; the delegate hears the path and gives the types, with the
// folder mark letting folders be chosen.
TEST_F(VMOpenPanelPopUpButtonTest, TheBrowseButtonSetsTheFieldOrItsBoundValue)
{
    auto *browseButton = (new VMBrowseButton)->initWithFrame(NSMakeRect(0, 30, 80, 26));
    auto *field =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(0, 60, 200, 20)));
    window->contentView()->addSubview(browseButton);
    window->contentView()->addSubview(field);
    browseButton->setPathTextField(field);

    user.answerOpenPanel("/images/disc.iso");
    EXPECT_TRUE(browseButton->performClick());
    auto *open = dynamic_cast<NSOpenPanel *>(window->attachedSheet());
    ASSERT_NE(nullptr, open);
    EXPECT_EQ("Choose", open->prompt());
    EXPECT_FALSE(open->canChooseDirectories());
    ASSERT_TRUE(user.runUntil([&] { return window->attachedSheet() == nullptr; }));
    EXPECT_EQ("/images/disc.iso", field->stringValue());

    auto *controller = new Controller;
    auto *observer = new Observer;
    controller->addObserver(observer, "selection.path");
    field->bind("value", controller, "selection.path");
    user.answerOpenPanel("/images/other.iso");
    browseButton->browseForFile(nullptr);
    ASSERT_TRUE(user.runUntil([&] { return window->attachedSheet() == nullptr; }));
    EXPECT_EQ("/images/other.iso", controller->selection->path->description());
    EXPECT_EQ("/images/disc.iso", field->stringValue());
    EXPECT_FALSE(observer->seen.empty());
    controller->removeObserver(observer, "selection.path");
    observer->release();
    controller->release();
    browseButton->removeFromSuperview();
    browseButton->release();
    field->removeFromSuperview();
    field->release();
}

// Programming errors: a button without its three items, a file before the default title,
// and setTitle:.
TEST(VMOpenPanelPopUpButtonDeathTest, ProgrammingErrorsStopTheProgram)
{
    NSAutoreleasePool pool;
    EXPECT_DEATH((new VMOpenPanelPopUpButton)->initWithFrame(NSMakeRect(0, 0, 10, 10)),
                 "Button was not set up correctly in nib");
    EXPECT_DEATH(
        {
            auto *b = new VMOpenPanelPopUpButton;
            b->setFilename("/x");
        },
        "defaultTitle must be set before setting the filename");
    EXPECT_DEATH(
        {
            auto *b = new VMOpenPanelPopUpButton;
            b->setTitle("x");
        },
        "Perhaps you meant to use setDefaultTitle:\\?");
}

}  // namespace
