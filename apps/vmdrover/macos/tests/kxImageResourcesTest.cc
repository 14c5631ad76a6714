// Every toolbar, library, status-bar, badge, settings and assistant image the program's
// sources name, and every other picture they ask for by name, is shipped in the bundle's
// resources as a picture the product's PNG reader decodes, and every system image they ask
// for is one the platform has.
#include <dirent.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "appKitBitmapImageRep.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitWorkspace.h"
#include "testSupport.h"

namespace {

using ombrix::test::ReadFile;

// The product's sources below folder (tests and fuzz targets left out), each read whole.
void Sources(const std::string &folder, std::vector<std::string> *texts)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (struct dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        const std::string path = folder + "/" + name;
        if (name == "." || name == ".." || name == "tests" || name == "fuzz") {
            continue;
        }
        if (e->d_type == DT_DIR) {
            Sources(path, texts);
        } else if (name.size() > 3 && (name.compare(name.size() - 3, 3, ".cc") == 0 ||
                                       name.compare(name.size() - 2, 2, ".h") == 0)) {
            texts->push_back(ReadFile(path));
        }
    }
    closedir(dir);
}

TEST(KXImageResourcesTest, EveryToolbarAndBadgeImageNamedIsShippedAndDecodes)
{
    const std::string source = std::string(KX_RESOURCE_DIR) + "/../../../..";
    std::vector<std::string> texts;
    Sources(source + "/apps", &texts);
    ASSERT_GT(texts.size(), 100u) << source;
    // A whole name in quotes; a prefix the code completes ("library-badge-" + extension)
    // ends in a dash and is left out.
    const std::regex named(
        "\"((toolbar|settings-toolbar|library|gem|statusbar|settings-category|prefs)-"
        "[A-Za-z0-9-]*[A-Za-z0-9]|importer32x|plus_arrow|newvm_[A-Za-z]+)\"");
    // The settings list shows a device by "settings-category-" and its image name, lower case.
    const std::regex device(
        "::imageName\\(\\)\\s*\\{\\s*return (String|NSString::stringWithUTF8String)\\("
        "\"([A-Za-z]+)\"\\)");
    // Any other picture asked for by its whole name, with or without its extension; system
    // images ("NS" and a capital) are the next test's.
    const std::regex asked("imageNamed\\(\"([A-Za-z0-9_-]*[A-Za-z0-9_])(\\.png)?\"");
    std::set<std::string> names, others;
    for (const std::string &text : texts) {
        for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
            names.insert((*it)[1]);
        }
        for (std::sregex_iterator it(text.begin(), text.end(), asked), end; it != end; ++it) {
            const std::string name = (*it)[1];
            if (!(name.size() > 2 && name.compare(0, 2, "NS") == 0 && isupper(name[2]))) {
                others.insert(name);
            }
        }
        for (std::sregex_iterator it(text.begin(), text.end(), device), end; it != end; ++it) {
            std::string name = (*it)[2];
            for (char &c : name) {
                c = char(tolower((unsigned char)c));
            }
            names.insert("settings-category-" + name);
        }
    }
    EXPECT_GT(names.size(), 25u);
    for (const char *drawn : {"library-play", "library-favorite-on", "statusbar-cdrom", "gem-green",
                              "importer32x", "toolbar-settings", "settings-category-usbcontroller",
                              "settings-category-processorsAndRAM", "prefs-default-apps",
                              "newvm_highlightBullet"}) {
        EXPECT_EQ(1u, names.count(drawn)) << drawn << " is no longer found by the scan";
    }
    for (const char *asked : {"popup-down-arrow", "snapshot_multiple_selection",
                              "converterAssistantBackground"}) {
        EXPECT_EQ(1u, others.count(asked)) << asked << " is no longer found by the scan";
    }
    // Each file with the least size it may have: the smallest named ones are the gems and the
    // status bar's devices, the smallest asked for otherwise a text field's menu arrow.
    struct Shipped {
        std::string file;
        CGFloat width, height;
    };
    std::vector<Shipped> shipped;
    for (const std::string &name : others) {
        shipped.push_back({name, 7, 5});
    }
    for (const std::string &name : names) {
        // A status-bar device's cell loads its picture in each of its states.
        if (name.rfind("statusbar-", 0) == 0) {
            for (const char *state : {"-off", "-on", "-disconnected"}) {
                shipped.push_back({name + state, 8, 16});
            }
        } else {
            shipped.push_back({name, 8, 16});
        }
    }
    const std::string resources = std::string(OMBRIX_BUILD_TREE) + "/apps/vmdrover/Resources/";
    for (const Shipped &s : shipped) {
        SCOPED_TRACE(s.file);
        const std::string bytes = ReadFile(resources + s.file + ".png");
        ASSERT_FALSE(bytes.empty()) << s.file << " is not shipped in " << resources;
        NSAutoreleasePool pool;
        NSImage *image = (new NSImage)->initWithData(bytes.data(), bytes.size());
        ASSERT_NE(nullptr, image) << s.file;
        EXPECT_GE(image->size().width, s.width) << s.file;
        EXPECT_GE(image->size().height, s.height) << s.file;
        image->release();
    }
}

// A system image ("NS" and a capital) the sources ask for by name is the platform's own: found
// by name outside any bundle's resources and drawn as a picture of its size.
TEST(KXImageResourcesTest, EverySystemImageNamedIsThePlatformsOwn)
{
    const std::string source = std::string(KX_RESOURCE_DIR) + "/../../../..";
    std::vector<std::string> texts;
    Sources(source + "/apps", &texts);
    ASSERT_GT(texts.size(), 100u) << source;
    // Asked for by name, or given as a settings category's icon.
    const std::regex named(
        "(imageNamed\\(|icon\\(\\) override \\{ return )\"(NS[A-Z][A-Za-z]*)\"");
    std::set<std::string> names;
    for (const std::string &text : texts) {
        for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
            names.insert((*it)[2]);
        }
    }
    EXPECT_EQ(1u, names.count("NSInfo")) << "the library toolbar's item is no longer found";
    EXPECT_EQ(1u, names.count("NSAdvanced")) << "the Advanced category is no longer found";
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        NSAutoreleasePool pool;
        NSImage *image = NSImage::imageNamed(name);
        ASSERT_NE(nullptr, image);
        EXPECT_GE(image->size().width, 16);
        EXPECT_GE(image->size().height, 16);
        // Drawn, the middle of its upper half is not clear.
        NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithPixels(
            32, 32, std::vector<unsigned char>(size_t(32) * 32 * 4, 0));
        ASSERT_NE(nullptr, bitmap);
        NSGraphicsContext::saveGraphicsState();
        NSGraphicsContext::setCurrentContext(NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        EXPECT_TRUE(image->drawInRect(NSMakeRect(0, 0, 32, 32), NSCompositingOperationSourceOver, 1));
        NSGraphicsContext::restoreGraphicsState();
        EXPECT_EQ(0xff, bitmap->bitmapBytes()[(size_t(10) * 32 + 16) * 4 + 3]);
        // What the platform draws with is the checked-in file the script drew.
        const std::string bytes = ReadFile(source + "/platform/appkit/resources/" + name + ".png");
        NSImage *file = (new NSImage)->initWithData(bytes.data(), bytes.size());
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(file->data(), image->data());
        file->release();
    }
}

// The library's toolbars ask the workspace for the trash's icon ('tdel', Delete) and the
// search's ('glas'): each is the platform's picture drawn for it, not a generic page.
TEST(KXImageResourcesTest, TheTrashAndSearchIconsAreThePlatformsPictures)
{
    const std::string source = std::string(KX_RESOURCE_DIR) + "/../../../..";
    const struct {
        uint32 type;
        const char *file;
    } kIcons[] = {{0x7464656c, "filetype-tdel"}, {0x676c6173, "filetype-glas"}};
    for (const auto &icon : kIcons) {
        SCOPED_TRACE(icon.file);
        NSAutoreleasePool pool;
        NSImage *image = NSWorkspace::sharedWorkspace()->iconForFileType(icon.type);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ((NSSize{32, 32}), image->size());
        const std::string bytes =
            ReadFile(source + "/platform/appkit/resources/" + icon.file + ".png");
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()), image->data());
    }
    // Types without a picture of their own keep the generated page.
    NSAutoreleasePool pool;
    EXPECT_TRUE(NSWorkspace::sharedWorkspace()->iconForFileType(0x646f6375)->data().empty());
}

}  // namespace
