// The application process of the library tests: a home with VMs in "Virtual Machines",
// a launch with the library's records (two VMs or more, so the library window shows), and
// the entry of a path.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiVM.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxController.h"
#include "library/kxLibraryEntries.h"
#include "library/kxLibraryWindowController.h"
#include "spotlightQuery.h"

namespace kxLibraryTest {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::RunLoopUntil;

using ns::String;
using ns::Text;

// The VM's power state as it reports it (2 powered off, 1 on, 3 suspended); -1 without one.
enum { kOff = 2, kOn = 1, kSuspended = 3 };
inline int PowerState(VMLibraryEntry *entry)
{
    DUIDocument *d = entry->document();
    return d != nullptr && d->vm() != nullptr ? d->vm()->powerState() : -1;
}

class KXLibraryAppTest : public ::testing::Test {
protected:
    std::string MakeVM(const std::string &name, const std::string &extra = "")
    {
        const std::string rux =
            app.writeHome("Virtual Machines/" + name + ".ombrixvm/" + name + ".rux",
                          "config.version = \"8\"\ndisplayName = \"" + name + "\"\n" + extra);
        return rux.substr(0, rux.rfind('/'));
    }

    // Launches with the library's records; two VMs, so the library window shows.
    static void Launch(const std::vector<std::string> &library)
    {
        MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
        NSMutableArray *records = NSMutableArray::array();
        for (const std::string &path : library) {
            NSMutableDictionary *record = NSMutableDictionary::dictionary();
            record->setObject(String(path), "path");
            records->addObject(record);
        }
        NSUserDefaults::standardUserDefaults()->setObject(records, VMFavoritesListDefaults2);
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
        NSApp->finishLaunching();
    }

    static VMLibraryEntry *Entry(const std::string &path)
    {
        for (const NSHolder<VMLibraryEntry> &entry :
             KXController::sharedController()->libraryEntries()->libraryEntries()) {
            if (Text(entry->url()) == path) {
                return entry.get();
            }
        }
        return nullptr;
    }

    // Launches with the library, waits for its window and answers the first VM's entry; nil,
    // reported as "no entry", when the library has none for it.
    static VMLibraryEntry *LaunchWithLibrary(const std::vector<std::string> &library)
    {
        Launch(library);
        RunLoopUntil([] { return KXLibraryWindowController::isVisible(); }, 200);
        VMLibraryEntry *entry = Entry(library.front());
        if (entry == nullptr) {
            AppReport("no entry");
        }
        return entry;
    }

    static void PowerOff(VMLibraryEntry *entry)
    {
        if (PowerState(entry) == kOn || PowerState(entry) == kSuspended) {
            DUIActionMake(sel_registerName("vmPowerOff:"), nullptr, 0)
                ->performOnTarget(entry->document());
            RunLoopUntil([entry] { return PowerState(entry) == kOff; }, 1200);
        }
    }

    AppHarness app;
};

}  // namespace kxLibraryTest
