// The Boot Camp entry's error: the missing volume, found at creation or by the disk's check,
// stays for the entry's life; other errors follow the commands, DUIErrorDomain's code 1 none.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "duiGlue.h"
#include "foundationError.h"
#include "kxLibraryAppFixture.h"
#include "library/kxBootCampDisk.h"
#include "library/kxLibraryBootCampEntry.h"

namespace {

using namespace kxLibraryTest;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

std::string Describe(VMLibraryEntry *entry)
{
    NSError *error = entry->error();
    if (error == nullptr) {
        return "no error";
    }
    // A report is one line: the text's line break shows as "|".
    std::string text = error->localizedDescription();
    std::replace(text.begin(), text.end(), '\n', '|');
    return error->domain() + " " + std::to_string(error->code()) + ": " + text;
}

const char kMissing[] =
    "KXLibraryBootCampEntry 0: The Boot Camp volume cannot be found.|If this volume is no "
    "longer required, you may safely delete the entry from the library.";

class KXLibraryBootCampEntryTest : public KXLibraryAppTest {};

TEST_F(KXLibraryBootCampEntryTest, TheMissingVolumeErrorStaysAndCommandErrorsFollowTheRule)
{
    const struct {
        const char *name;
        const char *device;  // the bundle's device
        const char *table;   // the raw-disk tool's answers
        bool fromRecord;     // made from a stored record instead of the URL
        std::vector<std::string> reported;
    } cases[] = {
        {"partition found",
         "/dev/disk5s2",
         "/dev/disk5s2 0\n",
         false,
         {"checked: no error", "command error: kxErrorDomain 3: creation failed",
          "document error code 1: no error", "cleared: no error"}},
        {"partition found, stored record",
         "/dev/disk5s2",
         "/dev/disk5s2 0\n",
         true,
         {"checked: no error", "command error: kxErrorDomain 3: creation failed",
          "document error code 1: no error", "cleared: no error"}},
        {"no partition",
         "/dev/disk5s2",
         "/dev/disk5s2 1\n",
         false,
         {std::string("checked: ") + kMissing, std::string("command error: ") + kMissing,
          std::string("document error code 1: ") + kMissing, std::string("cleared: ") + kMissing,
          std::string("partition back: ") + kMissing}},
        {"no partition, stored record",
         "/dev/disk5s2",
         "/dev/disk5s2 1\n",
         true,
         {std::string("checked: ") + kMissing, std::string("command error: ") + kMissing,
          std::string("document error code 1: ") + kMissing, std::string("cleared: ") + kMissing,
          std::string("partition back: ") + kMissing}},
        // A folder that names no device: no disk at all, the error at once.
        {"no device",
         "/dev/../etc",
         "",
         false,
         {std::string("no disk, at once: ") + kMissing, std::string("checked: ") + kMissing,
          std::string("command error: ") + kMissing,
          std::string("document error code 1: ") + kMissing, std::string("cleared: ") + kMissing}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ombrix::test::AppHarness harness;
        const std::string table = harness.writeHome("rawdisk-table", c.table);
        setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            Launch({});
            NSString *url = KXBootCampBundleURL(Str(c.device), false);
            VMLibraryEntry *made = nullptr;
            if (c.fromRecord) {
                NSMutableDictionary *record = NSMutableDictionary::dictionary();
                record->setObject(url, "path");
                made = KXLibraryBootCampEntry::alloc()->initWithInfoDictionary(record);
            } else {
                made = KXLibraryBootCampEntry::alloc()->initWithURL(url);
            }
            auto *entry = static_cast<KXLibraryBootCampEntry *>(made);
            KXBootCampDisk *disk = entry->bootCampDisk();
            if (disk == nullptr) {
                AppReport("no disk, at once: " + Describe(entry));
            } else {
                // Pending until checked: no verdict yet.
                if (entry->error() != nullptr) {
                    AppReport("error before the check: " + Describe(entry));
                }
                disk->checkForBootCamp();
                RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
            }
            AppReport("checked: " + Describe(entry));
            NSMutableDictionary *info = NSMutableDictionary::dictionary();
            info->setObject(Str("creation failed"), NSLocalizedDescriptionKey);
            entry->setError(NSError::errorWithDomain("kxErrorDomain", 3, info));
            AppReport("command error: " + Describe(entry));
            entry->setError(NSError::errorWithDomain(DUIErrorDomain, 1, nullptr));
            AppReport("document error code 1: " + Describe(entry));
            entry->setError(nullptr);
            AppReport("cleared: " + Describe(entry));
            if (disk != nullptr && !disk->hasBootCampPartition()) {
                disk->setHasBootCampPartition(true);
                AppReport("partition back: " + Describe(entry));
            }
            entry->release();
        });
        unsetenv("OMBRIX_RAWDISK_TABLE");
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ(c.reported, Reported(run)) << Dump(run);
    }
}

}  // namespace
