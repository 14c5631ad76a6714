// Text views and the rows of tables and outlines show their text through the window server's
// text call during a draw pass: each call's string, font, place on the window's pixels and
// clip as a window server that draws text hears them. Tab views with and without tabs: what
// they draw, lay out and show the window server, and their delegate's say in a selection.
#include <gtest/gtest.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitBitmapImageRep.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitDrawing.h"
#include "appKitOutlineView.h"
#include "appKitPopUpButton.h"
#include "appKitTabView.h"
#include "appKitTableView.h"
#include "appKitTextView.h"
#include "appKitTextServer.h"
#include "appKitWindow.h"
#include "foundationValues.h"

namespace {

// A rectangle of the window's pixels: x from the left, y from the top.
struct Box {
    long x, y, width, height;
    bool operator==(const Box &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Box &b)
{
    return out << b.x << "," << b.y << " " << b.width << "x" << b.height;
}

// A run as heard: its bytes, its colour as 0xRRGGBBAA, underline and baseline offset.
struct HeardRun {
    size_t start, end;
    uint32 rgba;
    bool underline;
    CGFloat baselineOffset;
    bool operator==(const HeardRun &) const = default;
};

std::ostream &operator<<(std::ostream &out, const HeardRun &r)
{
    return out << r.start << "-" << r.end << " " << std::hex << r.rgba << std::dec
               << (r.underline ? " underlined" : "") << " +" << r.baselineOffset;
}

struct TextCall {
    std::string text;
    CGFloat pointSize;
    bool bold;
    bool centered;
    Box rect;  // the rect given, on the pixels
    Box clip;  // the clip in force, on the pixels
    std::vector<HeardRun> runs;
    bool oneLine;
    int lineBreakMode;
};

std::vector<TextCall> calls;

// A colour as 0xRRGGBBAA.
uint32 Rgba(const NSColor *c)
{
    const auto byte = [](double v) { return uint32(std::lround(v * 255)); };
    return byte(c->redComponent()) << 24 | byte(c->greenComponent()) << 16 |
           byte(c->blueComponent()) << 8 | byte(c->alphaComponent());
}

Box OnPixels(double x0, double y0, double x1, double y1)
{
    return Box{std::lround(std::fmin(x0, x1)), std::lround(std::fmin(y0, y1)),
               std::lround(std::fabs(x1 - x0)), std::lround(std::fabs(y1 - y0))};
}

void RecordText(cairo_t *cr, const char *text, const AppKitTextRun *runs, size_t runCount,
                CGFloat pointSize, bool bold, NSRect rect, bool centered, bool oneLine,
                int lineBreakMode)
{
    std::vector<HeardRun> heard;
    for (size_t i = 0; i < runCount; i++) {
        const AppKitTextRun &r = runs[i];
        const auto byte = [](double c) { return uint32(std::lround(c * 255)); };
        heard.push_back(
            {r.start, r.end,
             byte(r.red) << 24 | byte(r.green) << 16 | byte(r.blue) << 8 | byte(r.alpha),
             r.underline, r.baselineOffset});
    }
    double x0 = rect.origin.x, y0 = rect.origin.y;
    double x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    double c0, d0, c1, d1;
    cairo_clip_extents(cr, &c0, &d0, &c1, &d1);
    cairo_restore(cr);
    calls.push_back({text, pointSize, bold, centered, OnPixels(x0, y0, x1, y1),
                     OnPixels(c0, d0, c1, d1), heard, oneLine, lineBreakMode});
}

// The headless window server with a text call that records.
class TextDrawTest : public testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    void TearDown() override
    {
        for (NSWindow *window : windows_) {
            window->release();
        }
    }
    // A window whose content view is unflipped and as large as it.
    NSWindow *MakeWindow(NSSize size)
    {
        auto *window =
            (new NSWindow)
                ->initWithContentRect(NSMakeRect(0, 0, size.width, size.height),
                                      NSWindowStyleMaskTitled, NSBackingStoreBuffered, false);
        auto *content = (new NSView)->initWithFrame(NSMakeRect(0, 0, size.width, size.height));
        window->setContentView(content);
        content->release();
        windows_.push_back(window);
        return window;
    }
    // The whole window drawn into pixels of its size.
    void DrawAll(NSWindow *window) { Draw(window, window->contentView()->frame()); }
    // The part of the window (window coordinates) drawn.
    void Draw(NSWindow *window, NSRect part)
    {
        const NSSize size = window->contentView()->frame().size;
        const auto width = uint32(size.width), height = uint32(size.height);
        pixels_.assign(size_t(width) * height, 0);
        const AppKitSurface surface{width, height, width, pixels_.data()};
        calls.clear();
        AppKit_DrawWindow(window->windowNumber(), part, &surface);
    }
    NSAutoreleasePool pool_;
    ombrix::test::ScopedTextServer server_{RecordText};
    std::vector<NSWindow *> windows_;
    std::vector<uint32> pixels_;
};

void Mark(NSView *view)
{
    view->setNeedsDisplay(true);
    for (NSView *sub : view->subviews()) {
        Mark(sub);
    }
}

// Rows of strings and numbers by column identifier.
class Rows : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitTextDrawTestRows", &NSObject::Class(),
            {{"numberOfRowsInTableView:", "q@:@",
              [](id self, NSInvocation &) {
                  return NSArgument::Integer((int64) static_cast<Rows *>(self)->names.size());
              }},
             {"tableView:objectValueForTableColumn:row:", "@@:@@q", [](id self, NSInvocation &inv) {
                  auto *column = static_cast<NSTableColumn *>(inv.arguments()[1].object);
                  const auto row = (size_t)inv.arguments()[2].integer;
                  if (column->identifier() == "memory") {
                      return NSArgument::Object(NSNumber::numberWithInt(256 << row));
                  }
                  return NSArgument::Object(NSString::stringWithUTF8String(
                      static_cast<Rows *>(self)->names.at(row).c_str()));
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> names;
};

// A text view shows its string once, in its font, over its whole frame, which the text wraps
// in; an empty one calls for nothing.
TEST_F(TextDrawTest, ATextViewShowsItsStringInItsFontOverItsFrame)
{
    const struct {
        const char *text;
        NSFont *font;  // nil: the view's own
        CGFloat size;
        bool bold;
    } cases[] = {
        {"Halvar Demo VM", nullptr, 13, false},
        {"A note on two lines, wrapped in the frame", NSFont::boldSystemFontOfSize(15), 15, true},
        {"11 pt", NSFont::systemFontOfSize(11), 11, false},
        {"", nullptr, 13, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        NSWindow *window = MakeWindow(NSMakeSize(200, 100));
        auto *view =
            static_cast<NSTextView *>((new NSTextView)->initWithFrame(NSMakeRect(10, 10, 150, 40)));
        view->setString(c.text);
        if (c.font != nullptr) {
            view->setFont(c.font);
        }
        window->contentView()->addSubview(view);
        view->release();
        Mark(window->contentView());
        DrawAll(window);
        if (c.text[0] == '\0') {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.text, calls[0].text);
        EXPECT_EQ(c.size, calls[0].pointSize);
        EXPECT_EQ(c.bold, calls[0].bold);
        EXPECT_FALSE(calls[0].centered);
        EXPECT_EQ((Box{10, 50, 150, 40}), calls[0].rect);
    }
}

// Each visible row's cells show their values through their own drawing, one call a cell in
// A text view that read an RTF file shows the file's text, wrapped in its frame, run by run in
// the colours and underlines the file gives.
TEST_F(TextDrawTest, ATextViewShowsTheRichTextItReadRunByRun)
{
    const std::string path = testing::TempDir() + "textDrawTest-rich.rtf";
    {
        std::ofstream out(path, std::ios::binary);
        out << "{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue255;}{\\b Terms}\\par\n"
               "See \\cf1\\ul the guide\\cf0\\ulnone  now.\\par\n}";
    }
    NSWindow *window = MakeWindow(NSMakeSize(200, 100));
    auto *view =
        static_cast<NSTextView *>((new NSTextView)->initWithFrame(NSMakeRect(10, 10, 150, 40)));
    window->contentView()->addSubview(view);
    view->release();
    ASSERT_TRUE(view->readRTFDFromFile(path));
    std::remove(path.c_str());
    EXPECT_TRUE(view->needsDisplay());
    DrawAll(window);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("Terms\nSee the guide now.\n", calls[0].text);
    EXPECT_EQ((Box{10, 50, 150, 40}), calls[0].rect);
    const uint32 text = Rgba(NSColor::controlTextColor());
    EXPECT_EQ(
        (std::vector<HeardRun>{
            {0, 10, text, false, 0}, {10, 19, 0x0000ffffu, true, 0}, {19, 25, text, false, 0}}),
        calls[0].runs);
}

// its column's frame and clipped to it, a long value too; a number shows its description,
// a cell's font and alignment carry; rows past the table's frame are not drawn.
TEST_F(TextDrawTest, EachVisibleTableCellShowsItsValueClippedToItsColumn)
{
    NSWindow *window = MakeWindow(NSMakeSize(240, 100));
    Rows source;
    source.names = {"Halvar Demo VM", "A name far too long for the column it shows in", "Tiny",
                    "Not shown", "Nor this"};
    auto *table = static_cast<NSTableView *>(
        (new NSTableView)->initWithFrame(NSMakeRect(10, 20, 200, 51)));  // three rows of 17
    table->setDataSource(&source);
    auto *name = (new NSTableColumn)->initWithIdentifier("name");
    name->setWidth(120);
    table->addTableColumn(name);
    name->release();
    auto *memory = (new NSTableColumn)->initWithIdentifier("memory");
    memory->setWidth(80);
    auto *cell = static_cast<NSTextFieldCell *>((new NSTextFieldCell)->initTextCell(""));
    cell->setFont(NSFont::boldSystemFontOfSize(11));
    cell->setAlignment(NSCenterTextAlignment);
    memory->setDataCell(cell);
    cell->release();
    table->addTableColumn(memory);
    memory->release();
    window->contentView()->addSubview(table);
    table->release();
    Mark(window->contentView());
    DrawAll(window);

    // The table's top lies at 100 - 71 = 29 on the pixels.
    const struct {
        const char *text;
        CGFloat size;
        bool bold;
        bool centered;
        Box frame;
    } expected[] = {
        {"Halvar Demo VM", 13, false, false, {10, 29, 120, 17}},
        {"256", 11, true, true, {130, 29, 80, 17}},
        {"A name far too long for the column it shows in", 13, false, false, {10, 46, 120, 17}},
        {"512", 11, true, true, {130, 46, 80, 17}},
        {"Tiny", 13, false, false, {10, 63, 120, 17}},
        {"1024", 11, true, true, {130, 63, 80, 17}},
    };
    ASSERT_EQ(std::size(expected), calls.size());
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(expected[i].text, calls[i].text);
        EXPECT_EQ(expected[i].size, calls[i].pointSize);
        EXPECT_EQ(expected[i].bold, calls[i].bold);
        EXPECT_EQ(expected[i].centered, calls[i].centered);
        EXPECT_EQ(expected[i].frame, calls[i].rect);
        EXPECT_EQ(expected[i].frame, calls[i].clip);
    }

    // A pass over part of the second row (pixels 50 to 60) draws that row alone, clipped
    // to the part too.
    Mark(window->contentView());
    Draw(window, NSMakeRect(0, 40, 240, 10));
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(expected[2].text, calls[0].text);
    EXPECT_EQ(expected[3].text, calls[1].text);
    EXPECT_EQ((Box{10, 50, 120, 10}), calls[0].clip);
    EXPECT_EQ((Box{130, 50, 80, 10}), calls[1].clip);
}

// Rows of names with a group row among them: the delegate makes row `group` a group row
// with a cell of its own, the data source gives the group's sentence for no column.
class GroupedRows : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitTextDrawTestGroupedRows", &NSObject::Class(),
            {{"numberOfRowsInTableView:", "q@:@",
              [](id self, NSInvocation &) {
                  return NSArgument::Integer(
                      (int64) static_cast<GroupedRows *>(self)->names.size());
              }},
             {"tableView:objectValueForTableColumn:row:", "@@:@@q",
              [](id self, NSInvocation &inv) {
                  auto *rows = static_cast<GroupedRows *>(self);
                  auto *column = static_cast<NSTableColumn *>(inv.arguments()[1].object);
                  const auto row = (size_t)inv.arguments()[2].integer;
                  if ((column == nullptr) != ((long)row == rows->group)) {
                      return NSArgument();  // a group row has no columns, other rows have
                  }
                  const std::string text = column != nullptr && column->identifier() == "memory"
                                               ? std::to_string(256 << row)
                                               : rows->names.at(row);
                  return NSArgument::Object(NSString::stringWithUTF8String(text.c_str()));
              }},
             {"tableView:isGroupRow:", "c@:@q",
              [](id self, NSInvocation &inv) {
                  return NSArgument::Integer(inv.arguments()[1].integer ==
                                             static_cast<GroupedRows *>(self)->group);
              }},
             {"tableView:dataCellForTableColumn:row:", "@@:@@q", [](id self, NSInvocation &inv) {
                  auto *rows = static_cast<GroupedRows *>(self);
                  return NSArgument::Object(inv.arguments()[1].object == nullptr ? rows->heading
                                                                                 : nullptr);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> names;
    long group = -1;
    NSCell *heading = nullptr;
};

// A table whose rows have heights of their own: the second is 25 high.
class TallSecondRow : public NSTableView {
public:
    CGFloat heightOfRow(long row) const override { return row == 1 ? 25 : rowHeight(); }
};

// A group row shows its one cell across the whole row, with the data source's value for no
// column; the rows below a taller row lie below it, and a pass over part of the table draws
// the rows that lie there by their own heights.
TEST_F(TextDrawTest, AGroupRowShowsItsSentenceAcrossTheRowAndRowsLieByTheirHeights)
{
    NSWindow *window = MakeWindow(NSMakeSize(240, 100));
    GroupedRows source;
    source.names = {"Halvar Demo VM", "Language specific key mappings: English", "Tiny"};
    source.group = 1;
    source.heading = (new NSTextFieldCell)->initTextCell("");
    source.heading->setFont(NSFont::boldSystemFontOfSize(12));
    auto *table = static_cast<NSTableView *>(
        (new TallSecondRow)->initWithFrame(NSMakeRect(10, 20, 200, 59)));  // 17 + 25 + 17
    table->setDataSource(&source);
    table->setDelegate(&source);
    for (const auto &[identifier, width] : {std::pair{"name", 120.0}, std::pair{"memory", 80.0}}) {
        auto *column = (new NSTableColumn)->initWithIdentifier(identifier);
        column->setWidth(width);
        table->addTableColumn(column);
        column->release();
    }
    window->contentView()->addSubview(table);
    table->release();
    EXPECT_EQ((NSRect{{0, 17}, {200, 25}}), table->rectOfRow(1));
    EXPECT_EQ((NSRect{{120, 42}, {80, 17}}), table->frameOfCellAtColumn(1, 2));
    Mark(window->contentView());
    DrawAll(window);

    // The table's top lies at 100 - 79 = 21 on the pixels.
    const struct {
        const char *text;
        bool bold;
        Box frame;
    } expected[] = {
        {"Halvar Demo VM", false, {10, 21, 120, 17}},
        {"256", false, {130, 21, 80, 17}},
        {"Language specific key mappings: English", true, {10, 38, 200, 25}},
        {"Tiny", false, {10, 63, 120, 17}},
        {"1024", false, {130, 63, 80, 17}},
    };
    ASSERT_EQ(std::size(expected), calls.size());
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(expected[i].text, calls[i].text);
        EXPECT_EQ(expected[i].bold, calls[i].bold);
        EXPECT_EQ(expected[i].frame, calls[i].rect);
        EXPECT_EQ(expected[i].frame, calls[i].clip);
    }

    // Pixels 65 to 75 lie in the last row alone.
    Mark(window->contentView());
    Draw(window, NSMakeRect(0, 25, 240, 10));
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("Tiny", calls[0].text);
    EXPECT_EQ("1024", calls[1].text);
    source.heading->release();
}

// The items of an outline, in their rows, through the delegate's cell where it gives one:
// "Library" holds a VM, which holds a disk; "Shared" holds nothing.
class Tree : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitTextDrawTestTree", &NSObject::Class(),
            {{"outlineView:numberOfChildrenOfItem:", "q@:@@",
              [](id self, NSInvocation &inv) {
                  return NSArgument::Integer((int64) static_cast<Tree *>(self)
                                                 ->children(inv.arguments()[1].object)
                                                 .size());
              }},
             {"outlineView:child:ofItem:", "@@:@q@",
              [](id self, NSInvocation &inv) {
                  return NSArgument::Object(static_cast<Tree *>(self)->children(
                      inv.arguments()[2].object)[(size_t)inv.arguments()[1].integer]);
              }},
             {"outlineView:isItemExpandable:", "c@:@@",
              [](id self, NSInvocation &inv) {
                  return NSArgument::Integer(
                      !static_cast<Tree *>(self)->children(inv.arguments()[1].object).empty());
              }},
             {"outlineView:objectValueForTableColumn:byItem:", "@@:@@@",
              [](id, NSInvocation &inv) { return NSArgument::Object(inv.arguments()[2].object); }},
             {"outlineView:dataCellForTableColumn:item:", "@@:@@@", [](id self, NSInvocation &inv) {
                  auto *tree = static_cast<Tree *>(self);
                  return NSArgument::Object(inv.arguments()[2].object == tree->library
                                                ? static_cast<id>(tree->heading)
                                                : nullptr);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<id> children(id item) const
    {
        if (item == nullptr) {
            return {library, shared};
        }
        if (item == library) {
            return {vm};
        }
        return item == vm ? std::vector<id>{disk} : std::vector<id>{};
    }
    id library = NSString::stringWithUTF8String("Library");
    id vm = NSString::stringWithUTF8String("Halvar Demo VM");
    id disk = NSString::stringWithUTF8String("Demo Disk");
    id shared = NSString::stringWithUTF8String("Shared");
    NSCell *heading = nullptr;
};

// Each row shows its item in its cell, the outline column's cell moved right by the row's
// level times the indentation (16 unless set) and narrowed by as much, other columns' cells
// where their column lies.
TEST_F(TextDrawTest, AnOutlinesRowsAreIndentedByTheirLevelInTheOutlineColumn)
{
    const struct {
        const char *what;
        CGFloat indentation;      // 0: not set
        bool outlineSecond;       // a first column of 40 before the outline column
        std::vector<Box> frames;  // of the outline column's cells, row by row
    } kCases[] = {
        {"as made",
         0,
         false,
         {{0, 0, 150, 20}, {16, 20, 134, 20}, {32, 40, 118, 20}, {0, 60, 150, 20}}},
        {"10 a level in the second column",
         10,
         true,
         {{40, 0, 110, 20}, {50, 20, 100, 20}, {60, 40, 90, 20}, {40, 60, 110, 20}}},
    };
    const struct {
        const char *text;
        bool bold;
    } kRows[] = {
        {"Library", true}, {"Halvar Demo VM", false}, {"Demo Disk", false}, {"Shared", false}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        NSWindow *window = MakeWindow(NSMakeSize(200, 100));
        Tree tree;
        tree.heading = (new NSCell)->initTextCell("");
        tree.heading->setFont(NSFont::boldSystemFontOfSize(12));
        auto *outline = static_cast<NSOutlineView *>(
            (new NSOutlineView)->initWithFrame(NSMakeRect(0, 0, 150, 100)));
        outline->setRowHeight(20);
        if (c.indentation > 0) {
            outline->setIndentationPerLevel(c.indentation);
        }
        NSTableColumn *first = nullptr;
        if (c.outlineSecond) {
            first = (new NSTableColumn)->initWithIdentifier("kind");
            first->setWidth(40);
            outline->addTableColumn(first);
            first->release();
        }
        auto *column = (new NSTableColumn)->initWithIdentifier("item");
        column->setWidth(c.outlineSecond ? 110 : 150);
        outline->addTableColumn(column);
        outline->setOutlineTableColumn(column);
        column->release();
        outline->setDataSource(&tree);
        outline->setDelegate(&tree);
        outline->reloadData();
        window->contentView()->addSubview(outline);
        outline->release();
        Mark(window->contentView());
        DrawAll(window);

        ASSERT_EQ((c.outlineSecond ? 2 : 1) * std::size(kRows), calls.size());
        for (size_t row = 0; row < std::size(kRows); row++) {
            SCOPED_TRACE(kRows[row].text);
            const size_t at = c.outlineSecond ? 2 * row + 1 : row;
            EXPECT_EQ(kRows[row].text, calls[at].text);
            EXPECT_EQ(kRows[row].bold, calls[at].bold);
            EXPECT_EQ(c.frames[row], calls[at].rect);
            EXPECT_EQ(c.frames[row], calls[at].clip);
            if (c.outlineSecond) {
                // The first column's cell is not indented.
                EXPECT_EQ((Box{0, long(row) * 20, 40, 20}), calls[at - 1].rect);
            }
        }
        tree.heading->release();
    }
}

}  // namespace

namespace {

// A text field shows its string; while empty, its placeholder; a password field a bullet for
// each character and never the characters.
TEST_F(TextDrawTest, AFieldShowsItsStringItsPlaceholderWhileEmptyAndAPasswordAsBullets)
{
    const struct {
        const char *title;
        const char *placeholder;
        bool secure;
        const char *shown;  // nullptr: nothing drawn
    } kCases[] = {
        {"Demo", "Name", false, "Demo"},
        {"", "Name", false, "Name"},
        {"", "", false, nullptr},
        {"pässwd", "Password", true, "\u2022\u2022\u2022\u2022\u2022\u2022"},
        {"", "Password", true, "Password"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.title);
        NSWindow *window = MakeWindow(NSMakeSize(200, 100));
        auto *field = static_cast<NSTextField *>(
            (new NSTextField)->initWithFrame(NSMakeRect(20, 30, 120, 22)));
        if (c.secure) {
            auto *cell = new NSSecureTextFieldCell;
            cell->initTextCell("");
            field->setCell(cell);
            cell->release();
        }
        field->setStringValue(c.title);
        field->cell()->setPlaceholderString(c.placeholder);
        window->contentView()->addSubview(field);
        field->release();
        DrawAll(window);
        if (c.shown == nullptr) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.shown, calls[0].text);
    }
}

// A pop-up shows the title of its selected item (a pull-down its own title); choosing another
// item, refilling it or selecting none marks it, and it shows the new title or nothing.
TEST_F(TextDrawTest, APopUpShowsItsSelectedItemsTitleAndFollowsTheSelection)
{
    NSWindow *window = MakeWindow(NSMakeSize(300, 100));
    auto *popUp = static_cast<NSPopUpButton *>(
        (new NSPopUpButton)->initWithFrame(NSMakeRect(20, 30, 200, 26)));
    window->contentView()->addSubview(popUp);
    popUp->release();
    popUp->addItemWithTitle("1 processor core");
    popUp->addItemWithTitle("2 processor cores");
    const struct {
        const char *step;
        std::function<void()> change;
        const char *shown;  // nullptr: nothing drawn
    } kSteps[] = {
        {"filled", nullptr, "1 processor core"},
        {"chosen", [&] { popUp->selectItemAtIndex(1); }, "2 processor cores"},
        {"refilled",
         [&] {
             popUp->cell()->removeAllItems();
             popUp->addItemWithTitle("4 processor cores");
         },
         "4 processor cores"},
        {"none", [&] { popUp->selectItemAtIndex(-1); }, nullptr},
        {"pulling down",
         [&] {
             popUp->cell()->setPullsDown(true);
             popUp->cell()->setTitle("Actions");
         },
         "Actions"},
    };
    for (const auto &step : kSteps) {
        SCOPED_TRACE(step.step);
        DrawAll(window);
        if (step.change) {
            step.change();
            EXPECT_TRUE(popUp->needsDisplay());
        }
        Draw(window, popUp->frame());
        if (step.shown == nullptr) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(step.shown, calls[0].text);
    }
}

// The key view shows a ring just inside its frame; it goes with the key view's status, and
// a view that takes no key status shows none.
TEST_F(TextDrawTest, TheKeyViewShowsItsFocusRingUntilItIsNoLongerKey)
{
    NSWindow *window = MakeWindow(NSMakeSize(200, 100));
    auto *field =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(20, 30, 120, 22)));
    field->setEditable(true);
    window->contentView()->addSubview(field);
    field->release();
    // The field's left edge, half way up: x 20 to 22 lie under the ring.
    const auto edge = [&] { return pixels_[size_t(100 - 41) * 200 + 21]; };
    const auto isRing = [](uint32 p) {
        return (p >> 24) == 0xff && (p & 0xff) > 0xc0 && (p >> 16 & 0xff) < 0x60;
    };
    // Not key, the editable field shows its bezel's white box there.
    DrawAll(window);
    EXPECT_EQ(0xffffffffu, edge()) << std::hex << edge();
    ASSERT_TRUE(window->makeFirstResponder(field));
    EXPECT_TRUE(field->needsDisplay());
    DrawAll(window);
    EXPECT_TRUE(isRing(edge())) << std::hex << edge();
    EXPECT_FALSE(isRing(pixels_[size_t(100 - 41) * 200 + 60])) << "the ring is no fill";
    window->makeFirstResponder(nullptr);
    EXPECT_TRUE(field->needsDisplay());
    DrawAll(window);
    EXPECT_EQ(0xffffffffu, edge()) << std::hex << edge();
    field->setEditable(false);
    window->makeFirstResponder(field);
    DrawAll(window);
    EXPECT_EQ(0u, edge());
}

}  // namespace

namespace {

// A check box draws its box, ticked while on, and its title to the right of it.
TEST_F(TextDrawTest, ACheckBoxDrawsItsBoxTickedWhileOnAndItsTitleBesideIt)
{
    for (const int state : {NSOffState, NSOnState}) {
        SCOPED_TRACE(state);
        NSWindow *window = MakeWindow(NSMakeSize(200, 100));
        auto *box =
            static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(20, 30, 150, 22)));
        box->cell()->setButtonType(NSSwitchButton);
        box->setTitle("Accelerate 3D graphics");
        box->setState(state);
        window->contentView()->addSubview(box);
        box->release();
        DrawAll(window);
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ("Accelerate 3D graphics", calls[0].text);
        EXPECT_EQ(20 + NSButtonCell::kMarkSide + 4, calls[0].rect.x);
        // The box spans x 21 to 35 and y 34 to 48; the tick's first stroke passes (25, 39).
        const uint32 tick = pixels_[size_t(100 - 40) * 200 + 25];
        const uint32 inside = pixels_[size_t(100 - 46) * 200 + 32];
        EXPECT_EQ(0xffffffffu, inside) << std::hex << inside;
        if (state == NSOnState) {
            EXPECT_LT(tick & 0xff, 0x60u) << std::hex << tick;
        } else {
            EXPECT_EQ(0xffffffffu, tick) << std::hex << tick;
        }
    }
}

}  // namespace

namespace {

// A field's rich text reaches the window server as runs of their own looks (colour, underline,
// baseline offset), the unset parts in the control text colour; a plain string set after it
// shows plain.
TEST_F(TextDrawTest, AFieldsRichTextIsDrawnRunByRunInItsLooks)
{
    NSWindow *window = MakeWindow(NSMakeSize(240, 100));
    auto *field =
        static_cast<NSTextField *>((new NSTextField)->initWithFrame(NSMakeRect(20, 30, 200, 22)));
    window->contentView()->addSubview(field);
    field->release();
    auto *rich =
        static_cast<NSAttributedString *>((new NSAttributedString)
                                              ->initWithString("Read the guide, then \xc3\xa9"
                                                               "dit")
                                              ->autorelease());
    rich->addAttribute(NSForegroundColorAttributeName, NSColor::colorWithCalibratedRed(1, 0, 0, 1),
                       5, 3);
    rich->addAttribute(NSUnderlineStyleAttributeName, NSNumber::numberWithInt(1), 5, 9);
    rich->addAttribute(NSBaselineOffsetAttributeName, NSNumber::numberWithInt(3), 21, 1);
    field->setAttributedStringValue(rich);
    EXPECT_TRUE(field->needsDisplay());
    EXPECT_EQ(rich->string(), field->stringValue());
    const uint32 text = Rgba(NSColor::controlTextColor());
    DrawAll(window);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(rich->string(), calls[0].text);
    // "é" is two bytes; its offset set on its first byte raises both.
    const std::vector<HeardRun> runs = {
        {0, 5, text, false, 0},   {5, 8, 0xff0000ffu, true, 0}, {8, 14, text, true, 0},
        {14, 21, text, false, 0}, {21, 23, text, false, 3},     {23, 26, text, false, 0},
    };
    EXPECT_EQ(runs, calls[0].runs);

    field->setStringValue("Plain");
    DrawAll(window);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((std::vector<HeardRun>{{0, 5, text, false, 0}}), calls[0].runs);
}

}  // namespace

namespace {

// A button's image and title share its frame by the image position: the image at its size,
// centred in its part, the title on one line beside it (below an image above it, centred
// across the frame; right of an image on the left).
TEST_F(TextDrawTest, AButtonsImageAndTitleLieByTheImagePosition)
{
    NSBitmapImageRep *red = NSBitmapImageRep::imageRepWithPixels(
        20, 20, std::vector<unsigned char>(size_t(20) * 20 * 4, 0));
    ASSERT_NE(nullptr, red);
    for (size_t i = 0; i < size_t(20) * 20; i++) {
        red->bitmapBytes()[i * 4] = 0xff;
        red->bitmapBytes()[i * 4 + 3] = 0xff;
    }
    NSFont *font = NSFont::systemFontOfSize(11);
    const CGFloat line = font->lineHeight();
    const CGFloat width = NSTextMeasure("Suspend", font, 1e9).width;
    const struct {
        int position;
        Box title;            // on the pixels of a 100 x 100 window, the button at (20, 20, 80, 48)
        long imageX, imageY;  // the image's top left on the pixels
    } kCases[] = {
        {NSImageAbove,
         {std::lround(20 + (80 - width) / 2), std::lround(80 - line), std::lround(width),
          std::lround(line)},
         50,
         std::lround(32 + (48 - line - 20) / 2)},
        // Beside the image, one line in the middle of the frame.
        {NSImageLeft,
         {44, std::lround(32 + std::floor((48 - line) / 2)), 56, std::lround(line)},
         20,
         46},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.position);
        NSWindow *window = MakeWindow(NSMakeSize(100, 100));
        auto *button =
            static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(20, 20, 80, 48)));
        button->setBordered(false);
        button->setTitle("Suspend");
        button->setFont(font);
        button->cell()->setFont(font);
        button->setImage(red->image());
        button->cell()->setImagePosition(c.position);
        window->contentView()->addSubview(button);
        button->release();
        DrawAll(window);
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.title, calls[0].rect);
        // Red over the image's 20 x 20 from its top left, none just outside it.
        const auto at = [&](long x, long y) { return pixels_[size_t(y) * 100 + size_t(x)]; };
        EXPECT_EQ(0xffff0000u, at(c.imageX + 1, c.imageY + 1));
        EXPECT_EQ(0xffff0000u, at(c.imageX + 18, c.imageY + 18));
        EXPECT_NE(0xffff0000u, at(c.imageX + 10, c.imageY + 21));
        EXPECT_NE(0xffff0000u, at(c.imageX + 21, c.imageY + 10));
    }
}

}  // namespace

namespace {

// A tab view shows a tab a item across its top, each with its label, and the selected item's
// view below them; a click on a tab shows that item's view instead.
TEST_F(TextDrawTest, ATabViewShowsItsTabsAndAClickOnOneShowsItsView)
{
    NSWindow *window = MakeWindow(NSMakeSize(320, 140));
    auto *tabs =
        static_cast<NSTabView *>((new NSTabView)->initWithFrame(NSMakeRect(10, 10, 300, 120)));
    std::vector<NSView *> views;
    for (const char *label : {"Startup Device", "Other"}) {
        auto *item = (new NSTabViewItem)->initWithIdentifier(label);
        item->setLabel(label);
        auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
        item->setView(view);
        views.push_back(view);
        view->release();
        tabs->addTabViewItem(item);
        item->release();
    }
    window->contentView()->addSubview(tabs);
    tabs->release();
    EXPECT_EQ((NSRect{{0, 0}, {300, 96}}), views[0]->frame());
    DrawAll(window);

    // Side by side, centred across the top: each its label's width and 12 a side.
    NSFont *font =
        NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSSmallControlSize));
    const CGFloat first = std::ceil(NSTextMeasure("Startup Device", font, 1e9).width) + 24;
    const CGFloat second = std::ceil(NSTextMeasure("Other", font, 1e9).width) + 24;
    const CGFloat left = 10 + std::floor((300 - first - second) / 2);
    const CGFloat line = font->lineHeight();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("Startup Device", calls[0].text);
    EXPECT_EQ("Other", calls[1].text);
    EXPECT_TRUE(calls[0].centered);
    // The tabs' top is the tab view's: 140 - 130 = 10 on the pixels.
    EXPECT_EQ((Box{std::lround(left), std::lround(10 + (24 - line) / 2), std::lround(first),
                   std::lround(line)}),
              calls[0].rect);
    EXPECT_EQ(std::lround(left + first), calls[1].rect.x);

    const NSPoint onOther = {left + first + second / 2, 130 - 12};
    window->sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, onOther, 0, 0, 1));
    window->sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseUp, onOther, 0, 0, 1));
    ASSERT_NE(nullptr, tabs->selectedTabViewItem());
    EXPECT_EQ("Other", tabs->selectedTabViewItem()->identifier());
    EXPECT_EQ(nullptr, views[0]->superview());
    EXPECT_EQ(tabs, views[1]->superview());
    EXPECT_EQ((NSRect{{0, 0}, {300, 96}}), views[1]->frame());
    EXPECT_TRUE(tabs->needsDisplay());
}

// Hears the tab view's questions and news as "should Options", "will Options", "did Options",
// and refuses the items it is told to.
class TabsDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        auto heard = [](const char *what) {
            return [what](id self, NSInvocation &inv) {
                auto *d = static_cast<TabsDelegate *>(self);
                auto *item = dynamic_cast<NSTabViewItem *>(inv.arguments()[1].object);
                d->heard.push_back(std::string(what) + " " + item->label() +
                                   (inv.arguments()[0].object == d->tabs ? "" : " elsewhere"));
                return NSArgument::Integer(d->refused.count(item->label()) != 0 ? 0 : 1);
            };
        };
        static const NSClassInfo info(
            "AppKitTabViewTestDelegate", &NSObject::Class(),
            {{"tabView:shouldSelectTabViewItem:", "c@:@@", heard("should")},
             {"tabView:willSelectTabViewItem:", "v@:@@", heard("will")},
             {"tabView:didSelectTabViewItem:", "v@:@@", heard("did")}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    NSTabView *tabs = nullptr;
    std::set<std::string> refused;
    std::vector<std::string> heard;
};
NS_REGISTER_CLASS(TabsDelegate);

// A tab view at (20, 10) 300 x 200 in a window of 400 x 300 with the items, each with a view
// that holds one button titled "<label> button".
NSTabView *MakeTabs(NSWindow *window, const std::vector<std::string> &labels)
{
    auto *tabs =
        static_cast<NSTabView *>((new NSTabView)->initWithFrame(NSMakeRect(20, 10, 300, 200)));
    window->contentView()->addSubview(tabs);
    tabs->release();
    for (const std::string &label : labels) {
        auto *item = (new NSTabViewItem)->initWithIdentifier(label);
        item->setLabel(label);
        auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
        auto *button =
            static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(10, 10, 120, 24)));
        button->setTitle(label + " button");
        view->addSubview(button);
        button->release();
        item->setView(view);
        view->release();
        tabs->addTabViewItem(item);
        item->release();
    }
    return tabs;
}

// A click at a point of the view's own coordinates.
void ClickAt(NSView *view, NSPoint point)
{
    const NSPoint at = view->convertPointToBase(point);
    view->window()->sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, at, 0, 0, 1));
    view->window()->sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseUp, at, 0, 0, 1));
}

// The window's accessible elements as "role name", the parent's name after "in" when it has
// one; the id of the one named in *id.
std::vector<std::string> Accessible(NSWindow *window, const std::string &named = "",
                                    uint64 *id = nullptr)
{
    const AppKitAccessible *elements = nullptr;
    const size_t count = AppKit_AccessibleElements(window->windowNumber(), &elements);
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; i++) {
        std::string line = std::to_string(elements[i].role) + " " + elements[i].name;
        for (size_t p = 0; p < count; p++) {
            if (elements[p].id == elements[i].parent) {
                line += std::string(" in ") + elements[p].name;
            }
        }
        if (id != nullptr && named == elements[i].name) {
            *id = elements[i].id;
        }
        lines.push_back(line);
    }
    return lines;
}

// The tabbed default puts the selected item's view below the strip, the tab-less type over the
// whole bounds, which has no tabs; a change of type or of size lays the view out again.
TEST_F(TextDrawTest, EachTabViewTypeLaysTheSelectedViewOutAndItFollowsTheSize)
{
    NSTabView *tabs = MakeTabs(MakeWindow(NSMakeSize(400, 300)), {"Hardware", "Options"});
    const std::vector<NSTabViewItem *> items = tabs->tabViewItems();
    EXPECT_EQ(NSTopTabsBezelBorder, tabs->tabViewType());
    EXPECT_TRUE(tabs->showsTabs());
    EXPECT_EQ(NSMakeRect(0, 0, 300, 200 - NSTabView::kTabHeight), items[0]->view()->frame());
    EXPECT_GT(tabs->rectOfTabAtIndex(1).size.width, 0);

    tabs->setTabViewType(NSNoTabsNoBorder);
    EXPECT_FALSE(tabs->showsTabs());
    EXPECT_EQ(NSMakeRect(0, 0, 300, 200), tabs->contentRect());
    EXPECT_EQ(NSMakeRect(0, 0, 300, 200), items[0]->view()->frame());
    EXPECT_EQ(NSRect{}, tabs->rectOfTabAtIndex(0));
    // The view chosen later, and after a resize, lies over the whole bounds too.
    tabs->selectTabViewItem(items[1]);
    EXPECT_EQ(nullptr, items[0]->view()->superview());
    EXPECT_EQ(tabs, items[1]->view()->superview());
    EXPECT_EQ(NSMakeRect(0, 0, 300, 200), items[1]->view()->frame());
    tabs->setFrameSize(NSMakeSize(360, 240));
    EXPECT_EQ(NSMakeRect(0, 0, 360, 240), items[1]->view()->frame());

    tabs->setTabViewType(NSTopTabsBezelBorder);
    EXPECT_EQ(NSMakeRect(0, 0, 360, 240 - NSTabView::kTabHeight), items[1]->view()->frame());
}

// Every way of choosing an item asks the delegate first and tells it before and after, in that
// order; a refusal keeps the selection and its view, and tells nothing more. Choosing the
// selected item, or one of no tab view, asks nothing.
TEST_F(TextDrawTest, TheTabViewsDelegateIsAskedThenToldAndARefusalKeepsTheSelection)
{
    NSWindow *window = MakeWindow(NSMakeSize(400, 300));
    NSTabView *tabs = MakeTabs(window, {"Hardware", "Options", "Sharing"});
    const std::vector<NSTabViewItem *> items = tabs->tabViewItems();
    TabsDelegate delegate;
    delegate.tabs = tabs;
    const NSRect optionsTab = tabs->rectOfTabAtIndex(1);
    const NSPoint onOptions = {optionsTab.origin.x + optionsTab.size.width / 2,
                               optionsTab.origin.y + optionsTab.size.height / 2};
    const struct {
        const char *how;
        std::function<void()> choose;
    } ways[] = {
        {"a call", [&] { tabs->selectTabViewItem(items[1]); }},
        {"by identifier", [&] { tabs->selectTabViewItemWithIdentifier("Options"); }},
        {"a click on its tab", [&] { ClickAt(tabs, onOptions); }},
        {"a press on the bus",
         [&] {
             uint64 id = 0;
             Accessible(window, "Options", &id);
             AppKit_AccessiblePress(window->windowNumber(), id);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        tabs->setDelegate(nullptr);
        tabs->selectTabViewItem(items[0]);
        tabs->setDelegate(&delegate);

        delegate.refused = {"Options"};
        delegate.heard.clear();
        way.choose();
        EXPECT_EQ(std::vector<std::string>{"should Options"}, delegate.heard);
        EXPECT_EQ(items[0], tabs->selectedTabViewItem());
        EXPECT_EQ(tabs, items[0]->view()->superview());
        EXPECT_EQ(nullptr, items[1]->view()->superview());

        delegate.refused.clear();
        delegate.heard.clear();
        way.choose();
        EXPECT_EQ((std::vector<std::string>{"should Options", "will Options", "did Options"}),
                  delegate.heard);
        EXPECT_EQ(items[1], tabs->selectedTabViewItem());
        EXPECT_EQ(tabs, items[1]->view()->superview());
        EXPECT_EQ(nullptr, items[0]->view()->superview());

        delegate.heard.clear();
        way.choose();
        EXPECT_EQ(std::vector<std::string>{}, delegate.heard);
    }
    auto *stranger = (new NSTabViewItem)->initWithIdentifier("Stranger");
    tabs->selectTabViewItem(stranger);
    stranger->release();
    EXPECT_EQ(std::vector<std::string>{}, delegate.heard);
    EXPECT_EQ(items[1], tabs->selectedTabViewItem());
    tabs->setDelegate(nullptr);
}

// Without tabs the view draws nothing: the window's pixels are those of the window without it
// and no label is drawn, while the tabbed view draws its strip and labels. The window server
// sees no tab list and no tabs, only the selected item's controls, as the content's own (or a
// labelled panel's); a click where the strip was selects nothing.
TEST_F(TextDrawTest, WithoutTabsATabViewDrawsNothingAndShowsOnlyTheSelectedItemsControls)
{
    NSWindow *window = MakeWindow(NSMakeSize(400, 300));
    auto drawn = [&] {
        Mark(window->contentView());
        DrawAll(window);
        std::vector<std::string> texts;
        for (const TextCall &call : calls) {
            texts.push_back(call.text);
        }
        return std::make_pair(pixels_, texts);
    };
    const auto empty = drawn();
    NSTabView *tabs = MakeTabs(window, {"Hardware", "Options"});
    const std::vector<NSTabViewItem *> items = tabs->tabViewItems();
    items[0]->view()->setHidden(true);  // the tab view's own drawing alone
    const auto tabbed = drawn();
    EXPECT_NE(empty.first, tabbed.first);
    EXPECT_EQ((std::vector<std::string>{"Hardware", "Options"}), tabbed.second);
    tabs->setTabViewType(NSNoTabsNoBorder);
    EXPECT_EQ(empty, drawn());
    items[0]->view()->setHidden(false);

    tabs->setAccessibilityLabel("Pages");
    EXPECT_EQ((std::vector<std::string>{
                  std::to_string(AppKitAccessiblePanel) + " Pages",
                  std::to_string(AppKitAccessibleButton) + " Hardware button in Pages"}),
              Accessible(window));
    tabs->setAccessibilityLabel("");
    EXPECT_EQ(
        (std::vector<std::string>{std::to_string(AppKitAccessibleButton) + " Hardware button"}),
        Accessible(window));
    tabs->selectTabViewItem(items[1]);
    EXPECT_EQ(
        (std::vector<std::string>{std::to_string(AppKitAccessibleButton) + " Options button"}),
        Accessible(window));

    // Where the tabbed view has its strip: the top edge, across the middle.
    tabs->selectTabViewItem(items[0]);
    ClickAt(tabs, NSMakePoint(150, 200 - NSTabView::kTabHeight / 2));
    EXPECT_EQ(items[0], tabs->selectedTabViewItem());
}

}  // namespace

namespace {

// A control's line-break mode reaches the window server with its text, from its cell or
// from the text's paragraph style, which wins; a field that does not wrap clips, and a mode
// that clips or truncates keeps even a text the metric would wrap on one line.
TEST_F(TextDrawTest, TheLineBreakModeOfTheCellOrTheTextsParagraphStyleReachesTheWindowServer)
{
    const std::string longText = "Windows Server 2019 Datacenter Edition (64-bit)";
    const struct {
        const char *what;
        bool button;
        std::function<void(NSCell *)> set;
        int paragraphMode;  // -1: no paragraph style
        int heard;
        bool oneLine;
    } kCases[] = {
        {"as made", false, nullptr, -1, NSLineBreakByWordWrapping, false},
        {"tail", false, [](NSCell *c) { c->setLineBreakMode(NSLineBreakByTruncatingTail); }, -1,
         NSLineBreakByTruncatingTail, true},
        {"no wrapping", false,
         [](NSCell *c) { static_cast<NSTextFieldCell *>(c)->setWraps(false); }, -1,
         NSLineBreakByClipping, true},
        {"an unknown mode", false, [](NSCell *c) { c->setLineBreakMode(17); }, -1,
         NSLineBreakByWordWrapping, false},
        {"paragraph head over the cell's tail", false,
         [](NSCell *c) { c->setLineBreakMode(NSLineBreakByTruncatingTail); },
         NSLineBreakByTruncatingHead, NSLineBreakByTruncatingHead, true},
        {"button middle", true,
         [](NSCell *c) { c->setLineBreakMode(NSLineBreakByTruncatingMiddle); }, -1,
         NSLineBreakByTruncatingMiddle, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        NSWindow *window = MakeWindow(NSMakeSize(200, 100));
        NSControl *control = nullptr;
        if (c.button) {
            auto *button =
                static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(20, 30, 120, 22)));
            button->setBordered(false);
            button->setTitle(longText);
            control = button;
        } else {
            auto *field = static_cast<NSTextField *>(
                (new NSTextField)->initWithFrame(NSMakeRect(20, 30, 120, 22)));
            if (c.paragraphMode >= 0) {
                auto *rich = static_cast<NSAttributedString *>(
                    (new NSAttributedString)->initWithString(longText)->autorelease());
                rich->addAttribute(
                    NSParagraphStyleAttributeName,
                    NSParagraphStyle::paragraphStyleWithLineBreakMode(c.paragraphMode), 0,
                    rich->length());
                field->setAttributedStringValue(rich);
            } else {
                field->setStringValue(longText);
            }
            control = field;
        }
        if (c.set) {
            c.set(control->cell());
        }
        window->contentView()->addSubview(control);
        control->release();
        DrawAll(window);
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(longText, calls[0].text);
        EXPECT_EQ(c.heard, calls[0].lineBreakMode);
        EXPECT_EQ(c.oneLine, calls[0].oneLine);
        // A change of the mode shows.
        control->cell()->setLineBreakMode(NSLineBreakByTruncatingMiddle);
        EXPECT_TRUE(control->needsDisplay());
    }
}

// Where no window server draws text the fixed metric does: a line wider than its rect wraps,
// is cut at the rect's edge or keeps the characters that fit beside an ellipsis of three dots
// on the line's foot, at its head, tail or middle; one that fits is drawn whole.
TEST(TextDrawBitmapTest, TheFixedMetricClipsWrapsOrShortensALineWithAnEllipsisByItsMode)
{
    NSAutoreleasePool pool;
    ombrix::test::ScopedTextServer server(nullptr);
    NSFont *font = NSFont::systemFontOfSize(10);
    const int advance = int(font->advance()), line = int(font->lineHeight());
    ASSERT_EQ(6, advance);
    ASSERT_EQ(13, line);
    // Six cells of 6 across, two lines of 13; "A".."J" is ten characters.
    const int width = 6 * advance, height = 2 * line;
    // Each cell of the two lines: '#' a character's box, '.' the ellipsis's dots, ' ' nothing.
    const struct {
        const char *what;
        const char *text;
        int mode;
        const char *shortened;  // NSTruncatedLine of the text at the width
        const char *cells[2];
    } kCases[] = {
        {"tail", "ABCDEFGHIJ", NSLineBreakByTruncatingTail, "ABCDE\u2026", {"#####.", "      "}},
        {"head", "ABCDEFGHIJ", NSLineBreakByTruncatingHead, "\u2026FGHIJ", {".#####", "      "}},
        {"middle",
         "ABCDEFGHIJ",
         NSLineBreakByTruncatingMiddle,
         "ABC\u2026IJ",
         {"###.##", "      "}},
        {"fits", "AB DEF", NSLineBreakByTruncatingTail, "AB DEF", {"## ###", "      "}},
        {"\u00e9 counts once",
         "\u00e9BCDEFGHIJ",
         NSLineBreakByTruncatingTail,
         "\u00e9BCDE\u2026",
         {"#####.", "      "}},
        {"clipped", "ABCDEFGHIJ", NSLineBreakByClipping, "ABCDEFGHIJ", {"######", "      "}},
        {"wrapped", "ABCDEFGHIJ", NSLineBreakByWordWrapping, "ABCDEFGHIJ", {"######", "####  "}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.shortened, NSTruncatedLine(c.text, font, width, c.mode));
        // The bitmap is wider than the rect: nothing may reach past it.
        const int bitmapWidth = width + 2 * advance;
        NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithPixels(
            bitmapWidth, height, std::vector<unsigned char>(size_t(bitmapWidth) * height * 4));
        ASSERT_NE(nullptr, bitmap);
        NSGraphicsContext::setCurrentContext(
            NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        auto *text = static_cast<NSAttributedString *>(
            (new NSAttributedString)->initWithString(c.text)->autorelease());
        text->addAttribute(NSForegroundColorAttributeName,
                           NSColor::colorWithCalibratedRed(1, 0, 0, 1), 0, text->length());
        NSDrawAttributedString(text, font, NSMakeRect(0, 0, width, height), false, c.mode);
        NSGraphicsContext::setCurrentContext(nullptr);
        // Inked: the pixel's red, from the top row down.
        const auto inked = [&](int x, int y) {
            return bitmap->bitmapBytes()[size_t(y) * bitmap->bytesPerRow() + size_t(x) * 4] > 0x80;
        };
        for (int row = 0; row < 2; row++) {
            std::string seen;
            for (int cell = 0; cell < 6; cell++) {
                const int x0 = cell * advance, top = row * line, foot = top + line - 1;
                int inkedAtFoot = 0, runs = 0;
                for (int x = x0; x < x0 + advance; x++) {
                    const bool on = inked(x, foot);
                    inkedAtFoot += on;
                    runs += on && (x == x0 || !inked(x - 1, foot));
                }
                const bool upper = inked(x0 + advance / 2, top + line / 2);
                seen += upper && inkedAtFoot == advance ? '#'
                        : !upper && runs == 3           ? '.'
                        : inkedAtFoot == 0 && !upper    ? ' '
                                                        : '?';
            }
            EXPECT_EQ(c.cells[row], seen) << "line " << row;
        }
        for (int y = 0; y < height; y++) {
            for (int x = width; x < bitmapWidth; x++) {
                ASSERT_FALSE(inked(x, y)) << "past the rect at " << x << "," << y;
            }
        }
    }
}

}  // namespace

namespace {

// An image view draws its image over its bounds by its scaling, and a new image marks it: an
// 8 x 8 or 40 x 40 red square in a 20 x 10 view.
TEST_F(TextDrawTest, AnImageViewDrawsItsImageByItsScaling)
{
    const struct {
        int scaling;
        unsigned side;
        Box red;  // on the pixels of a 40 x 30 window, the view at (10, 10, 20, 10)
    } kCases[] = {
        {NSImageScaleAxesIndependently, 8, {10, 10, 20, 10}},
        {NSImageScaleProportionallyDown, 40, {15, 10, 10, 10}},
        {NSImageScaleProportionallyDown, 8, {16, 11, 8, 8}},
        {NSImageScaleNone, 8, {16, 11, 8, 8}},
        {NSImageScaleNone, 40, {10, 10, 20, 10}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.scaling) + " " + std::to_string(c.side));
        std::vector<unsigned char> rgba(size_t(c.side) * c.side * 4, 0);
        for (size_t i = 0; i < size_t(c.side) * c.side; i++) {
            rgba[i * 4] = rgba[i * 4 + 3] = 0xff;
        }
        NSImage *image = NSBitmapImageRep::imageRepWithPixels(c.side, c.side, rgba)->image();
        ASSERT_NE(nullptr, image);
        NSWindow *window = MakeWindow(NSMakeSize(40, 30));
        auto *view = static_cast<NSImageView *>(
            (new NSImageView)->initWithFrame(NSMakeRect(10, 10, 20, 10)));
        view->setImageScaling(c.scaling);
        window->contentView()->addSubview(view);
        view->release();
        DrawAll(window);
        view->setImage(image);
        EXPECT_TRUE(view->needsDisplay());
        DrawAll(window);
        for (long y = 0; y < 30; y++) {
            for (long x = 0; x < 40; x++) {
                const bool inside = x >= c.red.x && x < c.red.x + c.red.width && y >= c.red.y &&
                                    y < c.red.y + c.red.height;
                ASSERT_EQ(inside, pixels_[size_t(y) * 40 + size_t(x)] == 0xffff0000u)
                    << x << "," << y << " " << std::hex << pixels_[size_t(y) * 40 + size_t(x)];
            }
        }
    }
}

}  // namespace
