// A VM bundle made at test time: a configuration file, an optional snapshot descriptor and
// sparse disks made by qemu-img, in a private folder.
#pragma once

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "crypto.h"
#include "snapshotInt.h"
#include "testSupport.h"

namespace snaptest {

class VMBundle {
public:
    VMBundle() { Snapshot_Init(FALSE); }
    ~VMBundle() { Snapshot_Exit(); }

    std::string path(const std::string &rel) const { return dir_.file(rel); }
    std::string cfg() const { return path("vm.rux"); }
    std::string vmsd() const { return path("vm.vmsd"); }

    // The configuration: a version line, then the given lines.
    std::string writeConfig(const std::string &lines, const char *version = "8") const
    {
        return dir_.write("vm.rux", std::string("config.version = \"") + version + "\"\n" + lines);
    }
    std::string writeDescriptor(const std::string &lines) const
    {
        return dir_.write("vm.vmsd", lines);
    }
    std::string write(const std::string &rel, const std::string &text) const
    {
        return dir_.write(rel, text);
    }
    // A 1 MiB split sparse disk, optionally a child of parent (a file of the bundle).
    std::string makeDisk(const std::string &name, const std::string &parent = "") const
    {
        std::string cmd = "cd '" + dir_.path() +
                          "' && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse ";
        if (!parent.empty()) {
            cmd += "-b '" + parent + "' -F vmdk ";
        }
        cmd += "'" + name + "' 1M";
        ombrix::test::RunTool(cmd);
        return path(name);
    }
    // Adds a line to a disk's text descriptor (before the zero padding of one we wrote).
    void appendToDisk(const std::string &name, const std::string &line) const
    {
        std::string text = ombrix::test::ReadFile(path(name));
        size_t end = text.find('\0');
        text.insert(end == std::string::npos ? text.size() : end, line + "\n");
        dir_.write(name, text);
    }
    void setDiskLine(const std::string &name, const std::string &key,
                     const std::string &value) const
    {
        std::string text = ombrix::test::ReadFile(path(name));
        size_t at = text.find(key + "=");
        ASSERT_NE(std::string::npos, at) << key;
        size_t end = text.find('\n', at);
        text.replace(at, end - at, key + "=\"" + value + "\"");
        dir_.write(name, text);
    }

    SnapshotError read(int openMode, SnapshotConfigInfo **info) const
    {
        return SnapshotConfigInfoRead(cfg().c_str(), NULL, NULL, FALSE, openMode, info);
    }
    // The file of the current state's disk index (base name as stored), and the current
    // snapshot's UID.
    std::string currentDisk(int index = 0, int *currentUID = NULL) const
    {
        SnapshotConfigInfo *info = NULL;
        EXPECT_EQ(0u, SNAPSHOT_ERROR_TYPE(read(SNAPSHOT_OPEN_READ, &info)));
        std::string disk;
        if (info != NULL && index < info->currentState->numDisks) {
            disk = info->currentState->disks[index].fileName;
        }
        if (info != NULL && currentUID != NULL) {
            *currentUID = info->current->uid;
        }
        SnapshotConfigInfoFree(info);
        return disk;
    }

private:
    ombrix::test::TempDir dir_;
};

// Frees a record at the end of a scope.
struct InfoGuard {
    SnapshotConfigInfo *info = NULL;
    ~InfoGuard() { SnapshotConfigInfoFree(info); }
};

inline std::string Quote(const std::string &path)
{
    return "'" + path + "'";
}

// The chain qemu-img sees below a disk, as base names from the top.
inline std::string QemuChain(const std::string &diskPath)
{
    std::string out = ombrix::test::RunTool("qemu-img info --backing-chain '" + diskPath + "'");
    std::string chain;
    for (size_t at = out.find("image: "); at != std::string::npos;
         at = out.find("image: ", at + 1)) {
        std::string line = out.substr(at + 7, out.find('\n', at) - at - 7);
        chain += (chain.empty() ? "" : " > ") + line.substr(line.rfind('/') + 1);
    }
    return chain;
}

inline uint32 TypeOf(SnapshotError err)
{
    return SNAPSHOT_ERROR_TYPE(err);
}

inline mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes 64 KiB of the byte pattern at where (a qemu-io offset such as "64k").
inline void QemuWrite(const std::string &disk, int pattern, const char *where)
{
    ombrix::test::RunTool("qemu-io -f vmdk -c 'write -P " + std::to_string(pattern) + " " + where +
                          " 64k' " + Quote(disk) + " >/dev/null");
}

// Whether the disk reads pattern at where; qemu-io reports a mismatch in its output.
inline bool QemuReads(const std::string &disk, int pattern, const char *where)
{
    std::string out =
        ombrix::test::RunTool("qemu-io -f vmdk -r -c 'read -P " + std::to_string(pattern) + " " +
                              where + " 64k' " + Quote(disk) + " 2>&1");
    return out.find("verification failed") == std::string::npos &&
           out.find("read 65536") != std::string::npos;
}

// A new AES-128 data key and its text for "dataFileKey"; the caller frees the key.
inline CryptoKey *NewDataKey(std::string *text)
{
    const CryptoCipher *cipher = NULL;
    CryptoKey *key = NULL;
    EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("AES-128", &cipher));
    EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
    char *keyText = NULL;
    size_t keyLen = 0;
    EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &keyText, &keyLen));
    text->assign(keyText != NULL ? keyText : "");
    Crypto_Free(keyText, keyLen + 1);
    return key;
}

}  // namespace snaptest
