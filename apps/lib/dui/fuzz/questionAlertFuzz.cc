// Questions as a VM process may post them (any text, any labels, any button indexes) become
// an alert whose buttons answer each label index once, and any answer ends it cleanly.
#include <stdint.h>

#include <algorithm>
#include <set>

#include "appKitBackend.h"
#include "duiDlgHelper.h"
#include "fuzzSupport.h"

namespace {

// Only the input answers the questions: the headless server's answers would pile up in a
// loop that never runs.
void QuietPresentations()
{
    static AppKitBackendOps quiet = *AppKit_Backend();
    quiet.Present = nullptr;
    AppKit_InstallBackend(&quiet);
}

DUIDlgMgr *Manager()
{
    static bool quiet = (QuietPresentations(), true);
    (void)quiet;
    static NSWindow *window =
        (new NSWindow)
            ->initWithContentRect(NSMakeRect(0, 0, 800, 600), NSWindowStyleMaskTitled,
                                  NSBackingStoreBuffered, false);
    static DUIDlgMgr *mgr = DUIDlgMgrForWindow(window);
    return mgr;
}

int Index(fuzz::Input &in)
{
    return (int)(int8_t)in.Byte() * ((in.Byte() & 1) ? 64 : 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    fuzz::Input in(data, size);
    int cancelIndex = Index(in);
    int defaultIndex = Index(in);
    bool critical = in.Byte() & 1;
    int answer = (int)in.Byte() | (int)in.Byte() << 8;
    utf::string text(in.Piece());
    std::vector<utf::string> labels;
    while (in.Left() > 0 && labels.size() < 1000) {
        labels.push_back(utf::string(in.Piece()));
    }

    dui::DlgMgr *mgr = Manager()->adaptedDlgMgr();
    auto *question = mgr->NewQuestion(text, labels, cancelIndex, defaultIndex, "", critical);
    NSAlert *alert = dynamic_cast<dui::DlgQuestion *>(question)->GetHelper().GetAlert();
    std::set<int> tags;
    int escapes = 0;
    for (size_t i = 0; i < alert->buttonTitles().size(); i++) {
        tags.insert(alert->buttonTag(i));
        escapes += alert->buttonKeyEquivalent(i) == "\x1b";
    }
    // Without labels the alert shows its own OK.
    bool tagsAreTheIndexes =
        labels.empty() || (tags.size() == labels.size() && *tags.begin() == 0 &&
                           *tags.rbegin() == (int)labels.size() - 1);
    if (alert->buttonTitles().size() != std::max<size_t>(labels.size(), 1) || !tagsAreTheIndexes ||
        escapes > 1) {
        __builtin_trap();
    }
    bool gone = false;
    question->destroyed.connect([&gone] { gone = true; });
    // The answer of a button, of the sheet code that only hides, or of anything else.
    int code = answer % 3 == 0   ? DUIDlgMgrHideReturnCode
               : answer % 3 == 1 ? (labels.empty() ? 0 : alert->buttonTag(answer % labels.size()))
                                 : answer - 30000;
    NSApp->endSheet(alert->window(), code);
    if (code != DUIDlgMgrHideReturnCode && !gone) {
        __builtin_trap();  // no slot listens: a real answer destroys it
    }
    if (!gone) {
        question->Close();
    }
    if (mgr->HasDialog()) {
        __builtin_trap();
    }
    return 0;
}
