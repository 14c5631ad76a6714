/*
 * Checks SHA-1, MD5 and the MD5 and DES forms of crypt against fixed results and against programs
 * on the machine: sha1sum, md5sum, openssl and Python's crypt module. Sha1Of and Md5Of run the
 * init, update and final calls, cutting the input into pieces on request, and return hex text, so
 * the tests compare plain strings. The comparison tests depend on those programs being installed,
 * including a python3 that still has the crypt module.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "md5.h"
#include "passwordCrypt.h"
#include "sha1.h"
#include "testSupport.h"

namespace {

using ombrix::test::RunToolLine;

// Writes two lower-case digits per byte and keeps a leading zero, so the byte 10 becomes "0a", the
// form the checksum tools print.
std::string Hex(const unsigned char *digest, size_t len)
{
    std::string hex;
    char byte[3];
    for (size_t i = 0; i < len; i++) {
        snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// Digests data fed in pieces of the given sizes (cycled).
std::string Sha1Of(const std::string &data, const std::vector<size_t> &pieces = {})
{
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    size_t offset = 0;
    // Ends when the data is used up, however many pieces that takes. With sizes {63, 2} and 1000
    // bytes, fifteen rounds take 975 bytes and the last piece is cut from 63 to 25. Empty data
    // makes no update call at all. At least one size must be above zero, or the loop would not
    // advance.
    for (size_t i = 0; offset < data.size(); i++) {
        size_t len = pieces.empty() ? data.size()
                                    : std::min(pieces[i % pieces.size()], data.size() - offset);
        SHA1Update(&ctx, (const unsigned char *)data.data() + offset, len);
        offset += len;
    }
    unsigned char digest[SHA1_HASH_LEN];
    SHA1Final(digest, &ctx);
    EXPECT_EQ(ctx.evp, nullptr) << "the context is wiped";
    return Hex(digest, sizeof digest);
}

// Steps through the data as Sha1Of does, so the same piece lists can be given to both digests.
std::string Md5Of(const std::string &data, const std::vector<size_t> &pieces = {})
{
    MD5Context ctx;
    MD5_Init(&ctx);
    size_t offset = 0;
    for (size_t i = 0; offset < data.size(); i++) {
        size_t len = pieces.empty() ? data.size()
                                    : std::min(pieces[i % pieces.size()], data.size() - offset);
        MD5_Update(&ctx, (const unsigned char *)data.data() + offset, len);
        offset += len;
    }
    unsigned char digest[MD5_HASH_LEN];
    MD5_Final(digest, &ctx);
    EXPECT_EQ(ctx.evp, nullptr) << "the context is wiped";
    return Hex(digest, sizeof digest);
}

// The same seed gives the same bytes on every run, so a failure can be repeated. Zero bytes can
// occur, so the text has to be handled by its length and not by a terminator.
std::string RandomText(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto &c : s) {
        c = (char)rng();
    }
    return s;
}

// The first word of a checksum tool's line.
std::string ToolDigest(const std::string &tool, const std::string &path)
{
    std::string line = RunToolLine(tool + " '" + path + "'");
    // The tools print the digest, spaces and then the file name. Without a space, find returns
    // npos and the whole line is returned, so an error text shows up in the failed comparison.
    return line.substr(0, line.find(' '));
}

// crypt(3) of Python as the peer; password and salt travel in the environment.
std::string PythonCrypt(const char *password, const char *salt)
{
    // Going through the environment avoids a layer of shell quoting: a password with quotes,
    // spaces or a dollar sign reaches Python unchanged. Both objects live until the function
    // returns, so they are still in scope while the command runs.
    ombrix::test::ScopedEnv pw("OMBRIX_TEST_PW", password);
    ombrix::test::ScopedEnv s("OMBRIX_TEST_SALT", salt);
    return RunToolLine(
        "python3 -W ignore -c 'import crypt, os; "
        "print(crypt.crypt(os.environ[\"OMBRIX_TEST_PW\"], "
        "os.environ[\"OMBRIX_TEST_SALT\"]))'");
}

}  // namespace

TEST(Digest, KnownVectors)
{
    struct {
        std::string data;
        const char *sha1;
        const char *md5;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
        {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12",
         "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Sha1Of(c.data), c.sha1) << c.data.size();
        EXPECT_EQ(Md5Of(c.data), c.md5) << c.data.size();
    }
}

TEST(Digest, PiecesGiveTheSameDigest)
{
    EXPECT_EQ(Sha1Of("abc", {1}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Md5Of("abc", {1}), "900150983cd24fb0d6963f7d28e17f72");

    std::string data = RandomText(1000, 5);
    // Both digests work on 64-byte blocks. {63, 2} makes a piece straddle the block edge, {64}
    // stays on it, {65, 0} mixes in empty updates, and {7, 120, 3} has a piece that spans more
    // than one block.
    const std::vector<std::vector<size_t>> splits = {{1}, {63, 2}, {64}, {65, 0}, {7, 120, 3}};
    for (const auto &pieces : splits) {
        EXPECT_EQ(Sha1Of(data, pieces), Sha1Of(data)) << pieces[0];
        EXPECT_EQ(Md5Of(data, pieces), Md5Of(data)) << pieces[0];
    }
}

TEST(Digest, AgreesWithChecksumTools)
{
    ombrix::test::TempDir dir;
    // Padding adds at least 9 bytes, so 55 bytes still fit one 64-byte block (55 + 9 = 64) and 56
    // need a second. 63, 64 and 65 lie around the block edge. The largest size is fed as 244
    // pieces of 4096 bytes and a rest of 579.
    for (size_t size : {0, 55, 56, 63, 64, 65, 1000003}) {
        std::string data = RandomText(size, (unsigned)size);
        std::string path = dir.write("data" + std::to_string(size), data);
        EXPECT_EQ(Sha1Of(data, {4096}), ToolDigest("sha1sum", path)) << size;
        EXPECT_EQ(Md5Of(data, {4096}), ToolDigest("md5sum", path)) << size;
    }
}

TEST(Crypt, Md5CryptTakesTheSaltUpToDollarOrEightCharacters)
{
    struct {
        const char *salt;
        const char *used;
    } cases[] = {
        {"$1$saltsaltXYZ", "saltsalt"},
        {"ab$cd", "ab"},
        {"$1$ab$cd", "ab"},
        {"saltsaltXYZ", "saltsalt"},
        {"", ""},
        {"$1$", ""},
        {"x", "x"},
    };
    for (const auto &c : cases) {
        std::string hash = Crypt_MD5("secret", c.salt);
        std::string prefix = std::string("$1$") + c.used + "$";
        EXPECT_EQ(hash.substr(0, prefix.size()), prefix) << c.salt;
        // The 16-byte digest has 128 bits, which take 22 characters at 6 bits each. For
        // "$1$saltsaltXYZ" the prefix "$1$saltsalt$" has 12 characters, so the hash has 34.
        EXPECT_EQ(hash.size(), prefix.size() + 22) << c.salt;
        EXPECT_EQ(hash, Crypt_MD5("secret", prefix.c_str())) << "the salt used decides";
    }
}

TEST(Crypt, Md5CryptEqualsTheSystemCrypt)
{
    // MD5 crypt takes the password in steps of 16 bytes, so the lengths cover none, one, exactly
    // 16 and well over 16, besides bytes outside ASCII.
    struct {
        const char *password;
        const char *salt;
    } cases[] = {
        {"password", "saltsalt"},
        {"", "abc"},
        {"a", "12345678"},
        {"exactly16bytes!!", "./AZaz09"},
        {"a password longer than sixteen bytes, and then some more to pass sixty-four", "s"},
        {"sp ce'quote\"$", "q"},
        {"\xc3\xa9t\xc3\xa9", "utf"},
    };
    for (const auto &c : cases) {
        // Crypt_MD5 gets the bare salt, but the system's crypt picks the scheme from the "$1$" in
        // front and would read a bare salt as another one.
        std::string setting = std::string("$1$") + c.salt + "$";
        std::string ours = Crypt_MD5(c.password, c.salt);
        EXPECT_EQ(ours, PythonCrypt(c.password, setting.c_str())) << c.password;
    }
    // openssl as a second peer, for the salt given with its prefix and a tail.
    std::string peer = RunToolLine("openssl passwd -1 -salt saltsalt password");
    EXPECT_EQ(Crypt_MD5("password", "$1$saltsaltXYZ"), peer);
    EXPECT_EQ(peer, "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/");
}

TEST(Crypt, DesCryptEqualsTheSystemCrypt)
{
    struct {
        const char *password;
        const char *salt;
    } cases[] = {
        {"password", "ab"}, {"", "./"},      {"x", "zZ"},     {"12345678", "09"},
        {"abcdefg", "A."},  {"sp ce", "/9"}, {"\x7f~", "Ab"},
    };
    for (const auto &c : cases) {
        const char *ours = Crypt_Des(c.password, c.salt);
        // A refused salt gives a null pointer, so the test has to stop here before strlen reads
        // it.
        ASSERT_NE(ours, nullptr) << c.salt;
        // Two salt characters come first, then 11 for the 64-bit result at 6 bits each.
        EXPECT_EQ(strlen(ours), 13u);
        EXPECT_EQ(std::string(ours, 2), c.salt);
        EXPECT_EQ(ours, PythonCrypt(c.password, c.salt)) << c.password;
    }
    EXPECT_STREQ(Crypt_Des("password", "ab"), "abJnggxhB/yWI");
}

TEST(Crypt, DesCryptUsesEightCharactersAndTwoSaltCharacters)
{
    // Held as a std::string, so the comparisons below do not depend on what later calls do with
    // the memory behind the returned pointer.
    std::string eight = Crypt_Des("password", "ab");
    EXPECT_EQ(Crypt_Des("password and more", "ab"), eight);
    EXPECT_EQ(Crypt_Des("password", "abcdef"), eight);
    // Differs from "password" in the eighth character only, which shows that this one still
    // counts.
    EXPECT_NE(Crypt_Des("passwore", "ab"), eight);

    // A missing second salt character repeats the first.
    std::string single = Crypt_Des("password", "k");
    EXPECT_EQ(single, Crypt_Des("password", "kk"));
    EXPECT_EQ(single.substr(0, 2), "kk");

    // Salts outside the alphabet, including other schemes' prefixes, are refused.
    for (const char *salt : {"", "a!", "!a", "$1", "$1$abc$", " a", "\xc3\xa9"}) {
        EXPECT_EQ(Crypt_Des("password", salt), nullptr) << salt;
    }
}
