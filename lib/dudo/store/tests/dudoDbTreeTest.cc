// The tree every database declares about itself: connections, the command list and remote
// databases.
#include <gtest/gtest.h>

#include <string>

#include "dudoTestSupport.h"

namespace {

// Checks the schema that a database holds about itself under /db and /rmtDb; the tests declare
// nothing themselves. Node looks up one declared path and flattens the result into a single
// string, so a table row can compare flags, type, default and reference at once. A failed lookup
// becomes text too, and so can be an expected result. The other tests go through the context
// instead, reading defaults and setting values that the declared types accept or refuse.
class DbTreeTest : public DudoTest {
protected:
    // flags/type of a declared node, or the error of the lookup.
    std::string Node(const char *path)
    {
        DudoSchemaInfo info;
        DudoRet ret = Dudo_GetSchemaInfo(db, path, &info);
        if (ret != DUDO_S_OK) {
            return "<error " + std::to_string(ret) + ">";
        }
        // Flags come first, then the type, then the default and the reference where present: flags
        // 1, type 2 and default "0" give "1/2/0".
        std::string text = std::to_string(info.flags) + "/" + std::to_string(info.dataType);
        if (info.defaultValue != NULL) {
            text += "/" + std::string(info.defaultValue);
        }
        if (info.xrefPath != NULL) {
            text += "->" + std::string(info.xrefPath);
        }
        // The text already holds its own copies of the default and reference strings, so the info
        // can be released here.
        Dudo_FreeSchemaInfo(db, &info);
        return text;
    }
};

TEST_F(DbTreeTest, AFreshDatabaseDescribesItselfWithDefaults)
{
    EXPECT_EQ(Get("/db/info/cmdEnabled"), "0");
    EXPECT_EQ(Tuple("/db/info/cmdEnabled/"), nullptr);  // read from its default, not stored
    // Starting at -1 shows that the call itself wrote the zero.
    int32 count = -1;
    EXPECT_GE(Dudo_GetArrayCount(ctx, "/db/connection/#/", &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(DbTreeTest, NodesCarryTheirTypesDefaultsAndFlags)
{
    struct {
        const char *path, *node;
    } rows[] = {
        {"/db/connection/#/lastError/", "1/2/0"},
        {"/db/connection/#/user/", "1/1"},
        {"/db/connection/#/type/", "1/6"},
        {"/db/connection/#/type/sub/mountState/val/path/#/doUnset/", "1/3/1"},
        {"/db/connection/#/type/sub/mountState/req/#/val/path/#/remote/", "1/1"},
        {"/db/connection/#/type/pub/mountState/req/#/status/error/", "1/2/0"},
        {"/db/connection/#/type/pub/mountState/val/path/#/remote/", "<error -2>"},
        {"/db/info/cmd/", "1/0"},
        {"/db/info/cmd/##/", "7/0"},
        {"/db/info/cmd/##/op/query/in/tuplePath/#/", "7/1"},
        {"/db/info/cmd/##/op/query/out/match/#/tupleValue/#/", "7/1"},
        {"/db/info/cmd/##/user/", "1/1"},
        {"/db/info/cmd/##/status/inProgress/percentDone/", "1/2/-1"},
        {"/db/info/cmd/##/status/error/errCode/", "1/2/-1"},
        {"/db/info/cmd/#/", "<error -2>"},
        {"/rmtDb/#/info/cmd/##/op/", "7/6"},
        {"/rmtDb/#/info/cmdEnabled/", "1/3/0"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(Node(row.path), row.node) << row.path;
    }
    EXPECT_NE(Node("/db/connection/#/rmtDb/").find("rmtDb/#"), std::string::npos);
    EXPECT_NE(Node("/db/connection/#/type/sub/mountState/new/").find("req/#"), std::string::npos);
}

TEST_F(DbTreeTest, ValuesAreCheckedAgainstTheDeclaredTypes)
{
    EXPECT_EQ(Dudo_Set(ctx, "/db/connection/#1/type", "sub"), DUDO_S_OK);
    EXPECT_EQ(Dudo_Set(ctx, "/db/connection/#2/type", "pub"), DUDO_S_OK);
    EXPECT_EQ(Dudo_Set(ctx, "/db/connection/#3/type", "other"), DUDO_E_TYPE_MISMATCH);
    EXPECT_EQ(Dudo_Set(ctx, "/db/connection/#1/lastError", "abc"), DUDO_E_TYPE_MISMATCH);
    EXPECT_EQ(Dudo_Set(ctx, "/db/connection/#1/lastError", "-14"), DUDO_S_OK);
    // Elements of cmd are declared with ##, so a path with a single # matches no declared node.
    EXPECT_EQ(Dudo_Set(ctx, "/db/info/cmd/#5/user", "u"), DUDO_E_NO_SCHEMA);
}

}  // namespace
