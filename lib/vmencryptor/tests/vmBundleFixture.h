// A VM made at test time for the whole-VM operations: a configuration, an NVRAM file, a
// suspended state, one snapshot and two disks made by qemu-img with known data. The
// originals (data files and raw images of the disks) are kept outside the VM's folder.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "diskLib.h"
#include "encFile.h"
#include "keySafe.h"
#include "snapshotCreate.h"
#include "testSupport.h"
#include "vmEncryptorInt.h"

namespace enctest {

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

// Gives each test a fresh VM with a snapshot, in a plain state. A test moves it to another state
// with SetState() and then compares the result with the copies taken at the end of MakeVM(). The
// ring auth_ serves both as the keys that open the VM and as the keys it is encrypted with.
class VMBundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The libraries and the ring must be ready before MakeVM(), which takes a real snapshot.
        // TearDown() undoes this in reverse order.
        ASSERT_TRUE(DiskLib_Init());
        Snapshot_Init(FALSE);
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&auth_));
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(auth_, "secret", "AES-128"));
        MakeVM();
    }
    void TearDown() override
    {
        KeySafeUserRing_Destroy(auth_);
        Snapshot_Exit();
        DiskLib_Exit();
    }

    std::string Path(const std::string &rel) const { return vm_.file(rel); }
    std::string Cfg() const { return Path("vm.rux"); }

    void Qemu(const std::string &command, const std::string &disk)
    {
        // Command and path stand in single quotes for the shell, so neither may contain one.
        RunTool("qemu-io -f vmdk -c '" + command + "' '" + Path(disk) + "' >/dev/null");
    }

    // The order of steps matters: the base disk gets its data before the snapshot, the delta disk
    // after it, and the reference copies are taken once nothing more is written.
    void MakeVM()
    {
        RunTool("cd '" + vm_.path() +
                "' && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse vm.vmdk 1M");
        Qemu("write -P 0x11 0 64k", "vm.vmdk");
        vm_.write("vm.rux", "config.version = \"8\"\nvirtualHW.version = \"8\"\n"
                            "nvram = \"vm.nvram\"\n"
                            "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n");
        vm_.write("vm.nvram", Bytes(3000, 7));
        int uid = 0;
        // The snapshot adds the delta disk vm-000001.vmdk and the checkpoint vm-Snapshot1.vmsn
        // that later steps name.
        ASSERT_EQ(0u, SNAPSHOT_ERROR_TYPE(SnapshotCreate(Cfg().c_str(), NULL, NULL, "one", "",
                                                         0, FALSE, &uid)));
        // Writes to the second 64k, so the two disks differ: the delta reads 0x11 then 0x22, while
        // the base still reads 0x11 then zeros.
        Qemu("write -P 0x22 64k 64k", "vm-000001.vmdk");
        // A suspended state beside the snapshot.
        std::string cfg = ReadFile(Cfg());
        // Appends to the text as the snapshot left it; writing the first text again would lose
        // what the snapshot changed.
        vm_.write("vm.rux", cfg + "checkpoint.vmState = \"vm.vmss\"\n");
        vm_.write("vm.vmss", Bytes(9000, 3));
        vm_.write("vm.vmem", Bytes(20000, 5));
        for (const std::string &name : DataFileNames()) {
            originals_.push_back(ReadFile(Path(name)));
        }
        for (const std::string &disk : DiskNames()) {
            // The conversion flattens the chain, so the raw image of the delta also holds the data
            // it reads through its base.
            RunTool("qemu-img convert -f vmdk -O raw '" + Path(disk) + "' '" +
                    saved_.file(disk + ".raw") + "'");
        }
    }

    // Repeatable pseudo-random bytes: the same seed gives the same file in every run. Bits 16 to
    // 23 are taken because the low bits of such a generator repeat quickly. Seed 7 becomes
    // 3429651764 in the first step, which gives the byte 0x6c.
    static std::string Bytes(size_t count, unsigned seed)
    {
        std::string bytes(count, '\0');
        for (size_t i = 0; i < count; i++) {
            seed = seed * 1103515245u + 12345u;
            bytes[i] = (char)(seed >> 16);
        }
        return bytes;
    }
    static std::vector<std::string> DataFileNames()
    {
        return {"vm.nvram", "vm.vmss", "vm.vmem", "vm-Snapshot1.vmsn"};
    }
    static std::vector<std::string> DiskNames() { return {"vm.vmdk", "vm-000001.vmdk"}; }

    // Bare names in a sorted set, so that two listings compare equal whatever order the folder is
    // read in. Subfolders are listed but not entered.
    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(vm_.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // The configuration as it is on disk, unlocked with the test's keys; NULL if it won't.
    Dictionary *LoadConfig() const
    {
        // The caller frees the returned dictionary.
        Dictionary *dict = Dictionary_Create();
        if (!Dictionary_LoadAndUnlock(dict, Cfg().c_str(), NULL, auth_, 0)) {
            Dictionary_Free(dict);
            return NULL;
        }
        return dict;
    }

    // A data file's plain contents, read with the configuration's data-file key.
    std::string PlainContents(const std::string &name) const
    {
        Dictionary *config = LoadConfig();
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the code goes on with a NULL key and may return an
        // empty string.
        EXPECT_NE(nullptr, config);
        CryptoKey *key = NULL;
        if (config != NULL) {
            EXPECT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorGetDataFileKey(config, &key, NULL));
            Dictionary_Free(config);
        }
        EncFile *file = NULL;
        std::string text;
        if (EncFile_Open(&file, Path(name).c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, key) ==
            FILEIO_SUCCESS) {
            text.resize((size_t)EncFile_GetSize(file));
            size_t got = 0;
            EncFile_Read(file, text.data(), text.size(), &got);
            // Cut to what was really read, so that a short read shows up as a difference and not
            // as trailing zero bytes.
            text.resize(got);
            EncFile_Close(file);
        } else {
            ADD_FAILURE() << name << " does not open with the configuration's key";
        }
        CryptoKey_Free(key);
        return text;
    }

    // In a state without encrypted disk descriptors, every disk reads as it was made.
    void ExpectDisksAsMade()
    {
        for (const std::string &disk : DiskNames()) {
            std::string out;
            // The exit status is wanted here: qemu-img compare gives 0 for equal contents. The
            // check that follows looks at the disk's own structure, which a comparison of data
            // does not cover.
            int status = ombrix::test::RunCommand("qemu-img compare -q '" + Path(disk) + "' '" +
                                                      saved_.file(disk + ".raw") + "'",
                                                  &out);
            EXPECT_EQ(0, status) << disk << " differs from the original";
            RunTool("qemu-img check -q '" + Path(disk) + "'");
        }
    }
    // The snapshot's checkpoint holds its configuration, which a change rewrites: it only has
    // to open.
    void ExpectDataFilesAsMade() const
    {
        std::vector<std::string> names = DataFileNames();
        for (size_t i = 0; i < names.size(); i++) {
            std::string plain = PlainContents(names[i]);
            if (names[i] == "vm-Snapshot1.vmsn") {
                EXPECT_FALSE(plain.empty());
            } else {
                // Compared inside EXPECT_TRUE so that a failure prints the file's name and not
                // thousands of binary bytes.
                EXPECT_TRUE(plain == originals_[i]) << names[i];
            }
        }
    }
    void ExpectNoLeftovers() const
    {
        for (const std::string &name : Listing()) {
            EXPECT_EQ(std::string::npos, name.find("converttmp")) << name;
            EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
            EXPECT_EQ(std::string::npos, name.find(".orig")) << name;
        }
    }

    VMEncryptorError SetState(VMEncryptorCryptoState target,
                              VMEncryptorProgressFunc progress = NULL, void *data = NULL)
    {
        // The first auth_ opens the VM as it is now; the second is the new key ring and is passed
        // only when the target state encrypts data.
        return VMEncryptor_SetCryptoState(Cfg().c_str(), target, NULL, NULL, auth_,
                                          VMEncryptorHasDataEncryption(target) ? auth_ : NULL,
                                          progress, data);
    }

    TempDir vm_;
    // A folder of its own, so that the raw images do not turn up in Listing().
    TempDir saved_;
    KeySafeUserRing *auth_ = NULL;
    // Entry i belongs to DataFileNames()[i]; changing that list's order between filling and
    // comparing would break the match.
    std::vector<std::string> originals_;
};

}  // namespace enctest
