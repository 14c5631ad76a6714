// A table's cells come from its data source by column and row, and a reload keeps only the
// selected rows that remain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitTableView.h"
#include "foundationValues.h"

namespace {

class Rows : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitTableReloadTestRows", &NSObject::Class(),
            {{"numberOfRowsInTableView:", "q@:@",
              [](id self, NSInvocation &) {
                  // The count is read from the vector at each call, so a test can change the rows
                  // and then see when the table asks again.
                  return NSArgument::Integer((int64) static_cast<Rows *>(self)->rows.size());
              }},
             {"tableView:objectValueForTableColumn:row:", "@@:@@q", [](id self, NSInvocation &inv) {
                  auto *column = static_cast<NSTableColumn *>(inv.arguments()[1].object);
                  // at() throws on a row outside the vector, so a table that passed on a bad row
                  // would fail the test loudly.
                  const std::string &text =
                      static_cast<Rows *>(self)->rows.at((size_t)inv.arguments()[2].integer);
                  // The identifier goes in front so that the text proves both indexes: column
                  // "folder" and row 0 give "folder:a".
                  return NSArgument::Object(
                      NSString::stringWithUTF8String((column->identifier() + ":" + text).c_str()));
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> rows;
};

// A missing value and one that is not a string both become "(nil)", so the cases can compare plain
// text.
std::string Text(id value)
{
    auto *text = dynamic_cast<NSString *>(value);
    return text != nullptr ? text->UTF8String() : "(nil)";
}

TEST(AppKitTableReload, CellsByColumnAndRowAndTheSelectionAfterAReload)
{
    NSAutoreleasePool pool;
    Rows source;
    source.rows = {"a", "b", "c"};
    auto *table = new NSTableView;
    // The identifier "name" is used twice on purpose of the lookup below, which must return the
    // first column that carries it.
    for (const char *identifier : {"name", "folder", "name"}) {
        auto *column = (new NSTableColumn)->initWithIdentifier(identifier);
        table->addTableColumn(column);
        column->release();
    }
    EXPECT_EQ(nullptr, table->objectValueForCell(table->tableColumns()[0], 0)) << "no source";
    table->setDataSource(&source);
    EXPECT_EQ(table->tableColumns()[0], table->tableColumnWithIdentifier("name"));
    EXPECT_EQ(table->tableColumns()[1], table->tableColumnWithIdentifier("folder"));
    EXPECT_EQ(nullptr, table->tableColumnWithIdentifier("icon"));
    NSTableColumn *folder = table->tableColumnWithIdentifier("folder");
    // Row 3 equals the row count and -1 lies before the first row. Both must give nil without
    // reaching the data source, whose at() would throw.
    const struct {
        long row;
        std::string shown;
    } cases[] = {{0, "folder:a"}, {2, "folder:c"}, {3, "(nil)"}, {-1, "(nil)"}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.shown, Text(table->objectValueForCell(folder, c.row))) << c.row;
    }
    EXPECT_EQ(nullptr, table->objectValueForCell(nullptr, 0));
    // False selects exactly these rows and does not add to an earlier selection.
    table->selectRowIndexes({0, 2}, false);
    source.rows = {"a"};
    // The table learns of the shorter vector only through this call. Of the selected rows 0 and 2
    // only 0 is still below the new count of 1, so 2 is dropped.
    table->reloadData();
    EXPECT_EQ(std::set<long>{0}, table->selectedRowIndexes());
    EXPECT_EQ("folder:a", Text(table->objectValueForCell(folder, 0)));
    EXPECT_EQ("(nil)", Text(table->objectValueForCell(folder, 1)));
    table->release();
}

}  // namespace
