#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vmLdap.h"

namespace {

std::string Take(char *s)
{
    std::string result = s != NULL ? s : "(null)";
    free(s);
    return result;
}

TEST(VMLdap, ConvertNames)
{
    const struct {
        const char *input, *prefix, *strip, *delimiters, *separator;
        bool prepend;
        const char *expected;
    } cases[] = {
        {"/a/b", "cn=", NULL, "/", ",", true, "cn=b,cn=a"},
        {"/a/b", "cn=", NULL, "/", ",", false, "cn=a,cn=b"},
        {"//a///b/", "cn=", NULL, "/", ",", true, "cn=b,cn=a"},
        {"cn=b,cn=a,", NULL, "cn=", ",", "/", true, "a/b"},
        {"cn=b;ou=a", "", "cn=", ",;", "/", false, "b/ou=a"},
        {"", "cn=", NULL, "/", ",", true, ""},
        {"/", "cn=", NULL, "/", ",", true, ""},
        {"x", NULL, NULL, "/", "--", true, "x"},
        {NULL, "cn=", NULL, "/", ",", true, "(null)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, Take(VMLdap_ConvertNames(c.input, c.prefix, c.strip, c.delimiters,
                                                       c.separator, c.prepend)))
            << (c.input != NULL ? c.input : "(null)");
    }
}

TEST(VMLdap, PathsAndDistinguishedNames)
{
    char base[] = "dc=example";
    char current[] = "ou=x";
    VMLdap handle = {base, current};
    EXPECT_EQ("cn=b,cn=a,ou=x", Take(VMLdap_PathToDN(&handle, "/a/b")));
    EXPECT_EQ("cn=b,cn=a,ou=x", Take(VMLdap_PathToDN(&handle, "/a//b")));
    EXPECT_EQ("dc=example", Take(VMLdap_PathToDN(&handle, "/")));

    const struct {
        const char *currentDN;
        const char *path;
    } paths[] = {
        {"dc=example", "/"},
        {"cn=b,cn=a,dc=example", "/a/b"},
        {"cn=a,dc=example", "/a"},
        {"cn=a,ou=elsewhere", "/ou=elsewhere/a"},
    };
    for (const auto &p : paths) {
        std::string dn = p.currentDN;
        handle.currentDN = dn.data();
        char buffer[64];
        EXPECT_EQ(0, VMLdap_GetCurrentPath(&handle, buffer, sizeof buffer));
        EXPECT_STREQ(p.path, buffer) << p.currentDN;
    }
    char small[4] = "xyz";
    std::string dn = "cn=b,cn=a,dc=example";
    handle.currentDN = dn.data();
    EXPECT_EQ(0, VMLdap_GetCurrentPath(&handle, small, sizeof small));
    EXPECT_STREQ("", small);
}

TEST(VMLdap, NamesOverTheLimitAreRefusedNotCut)
{
    const std::string fits(VMLDAP_MAX_NAME, 'a');
    const std::string over(VMLDAP_MAX_NAME + 1, 'a');
    EXPECT_EQ(fits, Take(VMLdap_ConvertNames(fits.c_str(), NULL, NULL, "/", "", TRUE)));
    EXPECT_EQ("(null)", Take(VMLdap_ConvertNames(over.c_str(), NULL, NULL, "/", "", TRUE)));
    // The input fits, the result with its prefixes does not.
    EXPECT_EQ("(null)", Take(VMLdap_ConvertNames(fits.c_str(), "cn=", NULL, "/", "", TRUE)));

    std::string base = "dc=example";
    std::string current = "cn=" + std::string(VMLDAP_MAX_NAME, 'c') + ",dc=example";
    VMLdap handle = {base.data(), current.data()};
    EXPECT_EQ("(null)", Take(VMLdap_PathToDN(&handle, "/a")));
    std::string buffer(4096, 'x');
    EXPECT_EQ(0, VMLdap_GetCurrentPath(&handle, buffer.data(), buffer.size()));
    EXPECT_STREQ("", buffer.c_str());
    EXPECT_EQ(VMLDAP_OTHER, VMLdap_MakePath(&handle, "/a"));
}

TEST(VMLdap, DirectoryIsOutOfReach)
{
    VMLdap *connected = (VMLdap *)1;
    EXPECT_EQ(VMLDAP_OTHER,
              VMLdap_Connect("server.example", "example", 389, TRUE, "dc=example", &connected));
    EXPECT_EQ(nullptr, connected);
    VMLdap_Close(connected);

    char base[] = "dc=example";
    VMLdap handle = {base, base};
    char *key = (char *)1;
    EXPECT_EQ(VMLDAP_OTHER, VMLdap_GetKey(&handle, "vmKey", &key));
    EXPECT_EQ(nullptr, key);
    VMLdapStringList list = {(char **)1, 5};
    EXPECT_EQ(VMLDAP_OTHER, VMLdap_FindUsers(&handle, "*", &list));
    EXPECT_EQ(nullptr, list.strings);
    EXPECT_EQ(VMLDAP_OTHER, VMLdap_FindGroups(&handle, "*", &list));
    EXPECT_EQ(0, list.count);
    EXPECT_EQ(VMLDAP_OTHER, VMLdap_AddEntry(&handle, "cn=a,dc=example"));
    EXPECT_EQ(VMLDAP_OTHER, VMLdap_CreateBaseEntry(&handle));
    EXPECT_EQ(VMLDAP_OTHER, VMLdap_MakePath(&handle, "/a/b"));
    EXPECT_EQ(VMLDAP_SUCCESS, VMLdap_MakePath(&handle, "//"));
}

TEST(VMLdap, FreeStringListEmptiesTheList)
{
    VMLdapStringList list = {(char **)malloc(2 * sizeof(char *)), 2};
    list.strings[0] = strdup("cn=a");
    list.strings[1] = strdup("cn=b");
    VMLdap_FreeStringList(&list);
    EXPECT_EQ(nullptr, list.strings);
    EXPECT_EQ(0, list.count);
    VMLdap_FreeStringList(&list);
}

}  // namespace
