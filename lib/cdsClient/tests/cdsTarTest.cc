// The ustar reader against GNU tar's archives and against hand-made hostile members.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdsPayload.h"
#include "cdsTar.h"
#include "cdsTarFixture.h"
#include "cdsTestClient.h"

using cdstest::TarMember;

namespace {

// What the hook saw, in order. It must outlive the job, since the hook writes to it through a
// plain pointer.
struct Extraction {
    std::vector<int> kinds;
    bool ended = false;
};

// Frees the job itself on either final kind and then returns 0, so a caller of CdsTar_Start must
// neither free the job nor touch it once ended is set. Any other kind returns 1 to go on.
int Hook(CdsTar *job, int kind, int, void *data)
{
    Extraction *e = (Extraction *)data;
    e->kinds.push_back(kind);
    if (kind == CDS_TAR_FINISHED || kind == CDS_TAR_FAILED) {
        CdsTar_Free(job);
        e->ended = true;
        return 0;
    }
    return 1;
}

bool Exists(const std::string &path)
{
    // With lstat a symbolic link counts as existing even when its target is missing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string &path)
{
    gchar *text = NULL;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &text, &length, NULL)) {
        // Keeps a missing file apart from an empty one, which reads as "".
        return "(missing)";
    }
    std::string content(text, length);
    g_free(text);
    return content;
}

class CdsTarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two folders are siblings, so "../outside" seen from dest_ leads to outside_.
        dest_ = client_.tmpDir() + "/dest";
        outside_ = client_.tmpDir() + "/outside";
        mkdir(dest_.c_str(), 0700);
        mkdir(outside_.c_str(), 0700);
    }

    // The last hook kind of extracting the archive bytes into dest_.
    int Extract(const std::string &archive)
    {
        std::string path = cdstest::WriteTestFile(client_.tmpDir() + "/a.tar", archive);
        Extraction e;
        CdsTar *job = CdsTar_Start(client_.get(), path.c_str(), dest_.c_str(), Hook, &e);
        if (job == NULL) {
            return -1;
        }
        // The started kind must arrive while CdsTar_Start is still running, because the loop has
        // not turned yet and front() needs an entry.
        EXPECT_EQ(CDS_TAR_STARTED, e.kinds.front());
        client_.Run([&] { return e.ended; });
        // Once the job has ended, no descriptor may be left registered with the client.
        EXPECT_EQ(0, client_.fdCount());
        return e.kinds.back();
    }

    int ExtractTree(const std::string &tarFormat)
    {
        std::string src = client_.tmpDir() + "/src";
        // Covers a set-user-id file, an empty file, a symbolic link, a hard link to a member
        // stored earlier, and 3000 random bytes, which take 6 records with 72 bytes of padding.
        std::string cmd = "mkdir -p " + src + "/bin && cd " + src +
                          " && printf 'hello' > bin/tool && : > empty && chmod 4755 bin/tool"
                          " && ln -s bin/tool link && ln bin/tool hard && head -c 3000 "
                          "/dev/urandom > big && tar --format=" +
                          tarFormat + " -cf ../tree.tar bin empty link hard big";
        EXPECT_EQ(0, system(cmd.c_str()));
        return Extract(ReadAll(client_.tmpDir() + "/tree.tar"));
    }

    cdstest::TestClient client_;
    std::string dest_;
    std::string outside_;
};

TEST_F(CdsTarTest, UstarTreeFromGnuTarExtractsWithModesMasked)
{
    ASSERT_EQ(CDS_TAR_FINISHED, ExtractTree("ustar"));
    std::string src = client_.tmpDir() + "/src";
    EXPECT_EQ("hello", ReadAll(dest_ + "/bin/tool"));
    EXPECT_EQ("", ReadAll(dest_ + "/empty"));
    EXPECT_EQ(ReadAll(src + "/big"), ReadAll(dest_ + "/big"));
    EXPECT_EQ("hello", ReadAll(dest_ + "/hard"));
    // readlink writes no terminator; the zeroed array and the size less one supply it.
    char target[64] = {0};
    ASSERT_GT(readlink((dest_ + "/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ("bin/tool", target);
    struct stat st;
    ASSERT_EQ(0, stat((dest_ + "/bin/tool").c_str(), &st));
    // The mask 07777 keeps the set-id and sticky bits in the comparison: 4755 was archived and
    // 0755 must come out.
    EXPECT_EQ(0755u, st.st_mode & 07777) << "the set-user-id bit must not come from an archive";
}

TEST_F(CdsTarTest, GnuFormatIsRefusedAtItsFirstHeader)
{
    EXPECT_EQ(CDS_TAR_FAILED, ExtractTree("gnu"));
    EXPECT_TRUE(client_.Logged("TAR: Did you forget to use --format=ustar?"));
    EXPECT_FALSE(Exists(dest_ + "/bin/tool"));
}

TEST_F(CdsTarTest, ArchiveWithoutBlankRecordsFinishesAtItsEnd)
{
    // Each member is 1024 bytes, so the file ends exactly between two records. That counts as a
    // proper end even without the usual blank records.
    std::string archive = TarMember("a", '0', "x") + TarMember("b", '0', "yz");
    EXPECT_EQ(CDS_TAR_FINISHED, Extract(archive));
    EXPECT_TRUE(client_.Logged("TAR: EOF.. finished!"));
    EXPECT_EQ("yz", ReadAll(dest_ + "/b"));
}

TEST_F(CdsTarTest, HostileMembersFailWithoutTouchingAnythingOutside)
{
    struct Case {
        const char *name;
        std::string archive;
        std::string mustNotExist;
    };
    std::string out = outside_;
    // A 1 and eleven zeros is 8 to the power of 11, or 8 GiB. It fills all 12 bytes of the size
    // field and leaves no room for a terminator. In the next value, octal 11610 is 5000.
    std::string eightGiB = TarMember("big", '0', "", 0644, "", std::string(1, '1') + "00000000000");
    // The header promises 5000 bytes; 1024 data bytes and the padding follow.
    std::string truncated = TarMember("t", '0', std::string(1024, 'x'), 0644, "", "00000011610");
    // In the cases "through a link" the first member is a symbolic link that is allowed to point
    // outside; it is the second member, reaching through it, that must fail. An empty last column
    // means there is no extra path to check.
    std::vector<Case> cases = {
        {"dot-dot name", TarMember("../outside/x", '0', "evil"), out + "/x"},
        {"dot-dot in prefix", TarMember("x", '0', "evil", 0644, "", "", "../outside"), out + "/x"},
        {"absolute name", TarMember(out + "/x", '0', "evil"), out + "/x"},
        {"file through a link", TarMember("l", '2', "", 0777, out) + TarMember("l/x", '0', "evil"),
         out + "/x"},
        {"directory through a link",
         TarMember("l", '2', "", 0777, out) + TarMember("l/d/", '5', ""), out + "/d"},
        {"hard link to /etc/passwd", TarMember("pw", '1', "", 0644, "/etc/passwd"), ""},
        {"hard link out of the folder", TarMember("pw", '1', "", 0644, "../outside/secret"), ""},
        {"hard link through a link",
         TarMember("l", '2', "", 0777, out) + TarMember("pw", '1', "", 0644, "l/secret"), ""},
        {"size of 8 GiB", eightGiB, ""},
        {"truncated inside a member", truncated, ""},
        {"bad checksum", cdstest::TarCorruptChecksum(TarMember("a", '0', "x")), ""},
    };
    cdstest::WriteTestFile(outside_ + "/secret", "secret");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The two blank records end the archive properly, so each case fails because of its
        // member. They do not fill up the truncated one either: 1024 data bytes and 1024 zeros are
        // still short of 5000.
        EXPECT_EQ(CDS_TAR_FAILED, Extract(c.archive + std::string(1024, '\0')));
        if (!c.mustNotExist.empty()) {
            EXPECT_FALSE(Exists(c.mustNotExist));
        }
        EXPECT_FALSE(Exists(dest_ + "/pw"));
        // The file must still be there with its old content, which also catches a write through a
        // link to it.
        EXPECT_EQ("secret", ReadAll(outside_ + "/secret"));
        // Starts the next case with an empty folder, so that a link named l or a file left by this
        // one cannot affect it.
        system(("rm -rf " + dest_ + " && mkdir " + dest_).c_str());
    }
}

TEST_F(CdsTarTest, MissingArchiveOrRefusedDescriptorGivesNoJob)
{
    Extraction e;
    EXPECT_EQ(nullptr, CdsTar_Start(client_.get(), "/nonexistent.tar", dest_.c_str(), Hook, &e));
    // This archive does exist, so here it is the refused descriptor that stops the start.
    std::string path = cdstest::WriteTestFile(client_.tmpDir() + "/a.tar", TarMember("a", '0', ""));
    client_.FailNextAddFd();
    EXPECT_EQ(nullptr, CdsTar_Start(client_.get(), path.c_str(), dest_.c_str(), Hook, &e));
    EXPECT_TRUE(e.kinds.empty()) << "a failed start is reported by its result alone";
}

}  // namespace
