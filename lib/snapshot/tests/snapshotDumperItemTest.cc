// Whole items read from checkpoint files whose headers lie about their length.
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dumper.h"
#include "snapshotInt.h"
#include "testSupport.h"

// Declared weak so that the test links without a sanitizer runtime. The address is then NULL and
// must be tested before the call.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void *))
    __attribute__((weak));

namespace {

// Atomic because the hook runs in whichever thread allocates.
std::atomic<size_t> largestAllocation{0};

void IgnoreFree(const volatile void *) {}

// Keeps the maximum without a lock. A failed exchange reloads seen, so the loop ends once this
// size is stored or a larger one is there. It runs inside the allocator and must not allocate
// itself.
void NoteAllocation(const volatile void *, size_t size)
{
    size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}

struct DumperDeleter {
    void operator()(Dumper *d) const { Dumper_Destroy(d); }
};

// Bytes that deflate cannot shrink much.
std::string Noise(size_t n)
{
    std::string out(n, '\0');
    // A fixed seed gives the same payload on every run.
    uint32 x = 12345;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat after short
        // periods.
        c = (char)(x >> 16);
    }
    return out;
}

// A compressed "cfgFile" item of the given bytes in a plain checkpoint.
std::string WriteCheckpoint(const ombrix::test::TempDir &dir, const std::string &payload)
{
    std::string path = dir.file("vm.vmsn");
    std::unique_ptr<Dumper, DumperDeleter> d(Dumper_Create(NULL, NULL));
    EXPECT_TRUE(Dumper_BeginSave(d.get(), 1, path.c_str(), TRUE, 6));
    EXPECT_TRUE(Dumper_BeginGroup(d.get(), "Snapshot"));
    void *data = (void *)payload.data();
    uint64 len = payload.size();
    EXPECT_TRUE(SnapshotDumperItem(d.get(), TRUE, "cfgFile", &data, &len, 0, -1));
    EXPECT_TRUE(Dumper_EndGroup(d.get()));
    EXPECT_TRUE(Dumper_EndSave(d.get(), 1));
    return path;
}

// Returns false when the file, the group or the item cannot be read, and changes out only on
// success. The item's buffer is freed either way.
bool ReadItem(const std::string &path, std::string *out)
{
    std::unique_ptr<Dumper, DumperDeleter> d(Dumper_Create(NULL, NULL));
    if (Dumper_BeginRestoreComplete(d.get(), path.c_str(), FALSE) != DUMPER_SUCCESS ||
        !Dumper_BeginRestoreGroup(d.get(), "Snapshot")) {
        return false;
    }
    void *data = NULL;
    uint64 len = 0;
    bool ok = SnapshotDumperItem(d.get(), FALSE, "cfgFile", &data, &len, 0, -1);
    if (ok) {
        out->assign((const char *)data, len);
    }
    free(data);
    Dumper_EndRestore(d.get(), FALSE);
    return ok;
}

TEST(SnapshotDumperItem, ADeclaredLengthBeyondTheDataIsRefusedWithoutAllocatingIt)
{
    ombrix::test::TempDir dir;
    std::string payload = Noise(64 * 1024);
    std::string path = WriteCheckpoint(dir, payload);
    std::string read;
    ASSERT_TRUE(ReadItem(path, &read));
    EXPECT_EQ(payload, read);

    // The item header: name, stored length, uncompressed length.
    std::string bytes = ombrix::test::ReadFile(path);
    size_t at = bytes.find("cfgFile");
    ASSERT_NE(std::string::npos, at);
    uint64 declared = 0;
    // From the start of the name, 7 skips "cfgFile" and 8 the stored length, leaving the
    // uncompressed length.
    memcpy(&declared, bytes.data() + at + 7 + 8, 8);
    // Confirms that the offset is right before the field is overwritten; it must hold 65536.
    ASSERT_EQ(payload.size(), declared);
    declared = 48ull << 20;  // within deflate's ratio for the stored bytes, far beyond the data
    memcpy(&bytes[at + 7 + 8], &declared, 8);
    dir.write("vm.vmsn", bytes);

    if (__sanitizer_install_malloc_and_free_hooks != NULL) {
        __sanitizer_install_malloc_and_free_hooks(NoteAllocation, IgnoreFree);
    }
    // Cleared just before the read, so earlier allocations do not count. The declared 48 MiB is
    // 768 times the 64 KiB payload, and the 8 MiB limit below lies between the two.
    largestAllocation = 0;
    EXPECT_FALSE(ReadItem(path, &read));
    if (__sanitizer_install_malloc_and_free_hooks != NULL) {
        EXPECT_LT(largestAllocation.load(), 8u << 20);
    }
    // A refused read must leave the file as it was.
    EXPECT_EQ(bytes, ombrix::test::ReadFile(path));
}

}  // namespace
