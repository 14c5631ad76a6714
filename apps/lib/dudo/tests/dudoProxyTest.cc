#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dudoProxy.h"
#include "dudoTestSupport.h"
#include "unicode.h"

namespace {

std::string Text(const utf::string &s)
{
    return s.c_str();
}

class DudoProxyTest : public DudoTest {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        DudoTest::SetUp();
        for (const char *node : {"/vm/", "/vm/list/", "/vm/list/#/", "/host/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, node));
        }
        for (const char *node : {"/vm/name/", "/vm/other/", "/vm/list/#/v/", "/host/name/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, node, DUDO_TYPE_STR));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/blob/", DUDO_TYPE_BINARY));
        ctxHandle = dudo::Ctx(dudo::Context::Create(ctx, true, DUDO_CLONE_USER));
    }
    void TearDown() override
    {
        ctxHandle = dudo::Ctx();
        DudoTest::TearDown();
    }

    dudo::Ctx ctxHandle;
};

TEST_F(DudoProxyTest, ReadsWritesAndCompares)
{
    dudo::Ctx &c = ctxHandle;
    c["/vm/name/"] = 5;
    EXPECT_EQ(Text(c["/vm/name/"]), "5");
    c["/vm/name/"] = false;
    EXPECT_EQ(Text(c["/vm/name/"]), "0");

    struct Case {
        const char *stored;
        std::function<bool(const dudo::ProxyContext &)> check;
        const char *what;
    } cases[] = {
        {"1", [](const dudo::ProxyContext &p) { return p == true && p != false; }, "== true"},
        {"1", [](const dudo::ProxyContext &p) { return bool(p) && !!p; }, "bool"},
        {"0", [](const dudo::ProxyContext &p) { return p == false && !p; }, "== false"},
        {"42", [](const dudo::ProxyContext &p) { return p == 42 && p != 41; }, "== int"},
        {"42", [](const dudo::ProxyContext &p) { return p == "42" && p != "4"; }, "== text"},
        {"42", [](const dudo::ProxyContext &p) { return p == utf::string("42"); }, "== string"},
        {"42", [](const dudo::ProxyContext &p) { return bool(p); }, "42 is true"},
        {"-1", [](const dudo::ProxyContext &p) { return int(p) == -1; }, "int"},
        {"-1", [](const dudo::ProxyContext &p) { return (unsigned int)p == 4294967295u; },
         "unsigned int"},
        {"18446744073709551615",
         [](const dudo::ProxyContext &p) { return uint64(p) == 18446744073709551615ull; },
         "uint64"},
        {"-9000000000", [](const dudo::ProxyContext &p) { return int64(p) == -9000000000ll; },
         "int64"},
        {"ab", [](const dudo::ProxyContext &p) { return Text(p + "c") == "abc"; }, "+ text"},
        {"ab", [](const dudo::ProxyContext &p) { return Text(p + utf::string("d")) == "abd"; },
         "+ string"},
        {"", [](const dudo::ProxyContext &p) { return p == "" && p != 0; }, "unset == \"\""},
    };
    for (const Case &k : cases) {
        if (*k.stored == '\0') {
            c["/vm/name/"].Unset();
        } else {
            c["/vm/name/"] = k.stored;
        }
        EXPECT_TRUE(k.check(c["/vm/name/"])) << k.what;
    }
}

TEST_F(DudoProxyTest, NumbersOfANodeWithoutValueThrow)
{
    struct Case {
        std::function<void(const dudo::ProxyContext &)> read;
        const char *message;
    } cases[] = {
        {[](const dudo::ProxyContext &p) { (void)int(p); },
         "Value::operator int(): unable to convert value '' to int"},
        {[](const dudo::ProxyContext &p) { (void)bool(p); },
         "Value::operator int(): unable to convert value '' to int"},
        {[](const dudo::ProxyContext &p) { (void)uint64(p); },
         "Value::operator unsigned long(): unable to convert value '' to unsigned long"},
    };
    for (const Case &k : cases) {
        try {
            k.read(ctxHandle["/vm/name/"]);
            ADD_FAILURE() << k.message;
        } catch (const dudo::Error &e) {
            EXPECT_EQ(e.GetCode(), -1);
            EXPECT_STREQ(e.what(), k.message);
        }
    }
}

TEST_F(DudoProxyTest, AssigningAProxyCopiesTheValue)
{
    dudo::ProxyContext name = ctxHandle["/vm/name/"];
    dudo::ProxyContext other = ctxHandle["/vm/other/"];
    name = "alpha";
    other = name;
    name = "beta";
    EXPECT_EQ(Text(other), "alpha");
    EXPECT_EQ(Text(name), "beta");
    EXPECT_EQ(Text(other.GetAbsPath()), "/vm/other/");

    // Across contexts too.
    dudo::Ctx second(ctxHandle->Clone(DUDO_CLONE_USER));
    second["/host/name/"] = ctxHandle["/vm/name/"];
    EXPECT_EQ(Text(ctxHandle["/host/name/"]), "beta");
}

TEST_F(DudoProxyTest, RelativePathsFollowTheCurrentPath)
{
    ctxHandle["/vm/name/"] = "guest";
    ctxHandle["/host/name/"] = "server.example";
    ctxHandle->SetCurrentPath("/vm/");
    dudo::ProxyContext name = ctxHandle["name/"];
    EXPECT_EQ(Text(name), "guest");
    EXPECT_EQ(Text(name.GetRelPath()), "name/");
    EXPECT_EQ(Text(ctxHandle["list/#1/v/"].GetParentPath()), "list/#1/");
    ctxHandle->SetCurrentPath("/host/");
    EXPECT_EQ(Text(name), "server.example");
    EXPECT_EQ(Text(name.GetAbsPath()), "/host/name/");
}

TEST_F(DudoProxyTest, IteratesArrays)
{
    ctxHandle->SetCurrentPath("/vm/");
    dudo::ChildIterator none = ctxHandle["list/#/"].Iterate();
    EXPECT_FALSE(none.IsValid());
    ++none;
    EXPECT_FALSE(none.IsValid());

    std::vector<std::string> made;
    for (const char *v : {"a", "b", "c"}) {
        utf::string element = ctxHandle["list/#/"].NewArrayIndex();
        ctxHandle[element + "v/"] = v;
        made.push_back(Text(element));
    }
    std::vector<std::string> seen;
    std::vector<std::string> values;
    for (dudo::ChildIterator it = ctxHandle["list/#/"].Iterate(); it.IsValid(); ++it) {
        seen.push_back(Text(*it));
        values.push_back(Text(ctxHandle[*it + "v/"]));
    }
    EXPECT_EQ(seen, made);
    EXPECT_EQ(values, (std::vector<std::string>{"a", "b", "c"}));

    ctxHandle[made[1].c_str()].Unset();
    seen.clear();
    for (dudo::ChildIterator it = ctxHandle["list/#/"].Iterate(); it.IsValid(); ++it) {
        seen.push_back(Text(*it));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{made[0], made[2]}));
}

TEST_F(DudoProxyTest, ProxiesShareTheirContext)
{
    Glib::RefPtr<dudo::Context> context = dudo::Context::Create(ctx, true, DUDO_CLONE_USER);
    auto first = std::make_unique<dudo::ProxyContext>(context, "/vm/name/");
    dudo::ProxyContext second(context, "/vm/name/");
    context.reset();
    *first = "kept";
    first.reset();
    EXPECT_EQ(Text(second), "kept");
    second = "still";
    EXPECT_EQ(Text(second), "still");
}

TEST_F(DudoProxyTest, BinaryAndCallbacks)
{
    dudo::ProxyContext blob = ctxHandle["/vm/blob/"];
    const std::vector<uint8> bytes = {9, 8, 0, 7};
    blob.SetBinary(bytes);
    EXPECT_EQ(blob.GetBinary(), bytes);
    EXPECT_TRUE(blob.IsSet());
    blob.SetBinary(std::vector<uint8>());
    EXPECT_TRUE(blob.GetBinary().empty());

    int plain = 0;
    std::vector<std::string> changed;
    dudo::ProxyContext name = ctxHandle["/vm/name/"];
    dudo::Context::CallData *one = name.Register([&] { plain++; }, false);
    ctxHandle["/vm/"].RegisterWithArgs([&](DudoUpdateInfo *u) { changed.push_back(u->path); },
                                       true);
    name = "alpha";
    Dudo_DeliverCallbacks(ctxHandle.GetDudoCtx());
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(changed, std::vector<std::string>{"/vm/name/"});

    name.Unregister(one);
    ctxHandle["/vm/"].Unregister(nullptr);
    name = "beta";
    Dudo_DeliverCallbacks(ctxHandle.GetDudoCtx());
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(changed.size(), 1u);
}

// A proxy whose reads and writes go elsewhere: every operator follows its virtual operations.
class Redirected : public dudo::ProxyContext {
public:
    using dudo::ProxyContext::ProxyContext;
    using dudo::ProxyContext::operator=;
    bool Equals(const dudo::Value &v) const override { return utf::string(v) == utf::string("7"); }
    void Set(const dudo::Value &v) override { written = v; }
    dudo::Value Get() const override { return dudo::Value(7); }
    utf::string written;
};

TEST_F(DudoProxyTest, OperatorsGoThroughTheVirtualOperations)
{
    Glib::RefPtr<dudo::Context> context = dudo::Context::Create(ctx, true, DUDO_CLONE_USER);
    Redirected p(context, "/vm/name/");
    p = 3;
    EXPECT_EQ(Text(p.written), "3");
    EXPECT_EQ(int(p), 7);
    EXPECT_TRUE(p == 7);
    EXPECT_TRUE(p != "3");
    EXPECT_EQ(Text(p + "!"), "7!");
    EXPECT_FALSE(context->IsSet("/vm/name/"));
}

}  // namespace
