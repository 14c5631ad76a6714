// The VM manager face over the automation library and the host services: opens hand back the
// VM's face, a second open the same face, and a close while another user holds the VM leaves
// it open. The library keeps its first connection for the process, so each case runs in a
// child of its own.
#include <string>

#include "../../../cui/tests/cuiVMMgrOpenedFixture.h"
#include "duiTrackableProxy.h"
#include "duiVM.h"
#include "duiVMMgr.h"

namespace {

// Counts the outcomes the manager sends it as messages. One instance serves both opens and the
// close, so the counters run on through the test: dones is 1 after the first open, 2 after the
// second and 3 after the close, and any abort leaves it short.
class Requester : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiVMMgrTestRequester", &NSObject::Class(),
                                      {{"done:", "v@:@",
                                        [](id self, NSInvocation &) {
                                            static_cast<Requester *>(self)->dones++;
                                            return NSArgument();
                                        }},
                                       {"aborted:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Requester *>(self)->aborts++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy); }
    // Ends the trackable proxy before the object's memory goes, so that it cannot lead back to a
    // dead requester.
    ~Requester() override { invalidateTrackableProxy(); }
    int dones = 0;
    int aborts = 0;
    DUITrackableProxySlot proxy;
};

class DuiVMMgrTest : public CuiVMMgrOpenedTest {
protected:
    SEL Done() { return sel_registerName("done:"); }
    SEL Aborted() { return sel_registerName("aborted:"); }
    NSString *Path() { return NSString::stringWithUTF8String(cfgPath.c_str()); }
};

TEST_F(DuiVMMgrTest, TwoOpensAndOneCloseLeaveTheVMOpen)
{
    // The checks inside are CHILD_CHECK and not gtest's own macros, because an expectation failing
    // in a child process is recorded only in that child.
    castrel_test::InChild([this] {
        NSAutoreleasePool pool;
        // Has to come first: the next line hands client to the manager.
        ConnectAutomation();
        auto *faces = static_cast<DUIVMMgr *>(DUIVMMgr::vmMgrWithVMClient(client)->retain());
        Requester r;
        CHILD_CHECK(faces->vmWithCfgPath(Path()) == nullptr);

        NSMutableDictionary *first = NSMutableDictionary::dictionary();
        faces->openLocalVMFromURL(Path(), nullptr, &r, Done(), Aborted(), first);
        // Counts both outcomes, so an abort ends the wait and fails the next check directly.
        CHILD_CHECK(RunUntil([&] { return r.dones + r.aborts == 1; }));
        CHILD_CHECK(r.dones == 1);
        auto *vm = static_cast<DUIVM *>(first->objectForKey(DUIVMMgrCBInfoOpenDoneVM));
        CHILD_CHECK(vm != nullptr && vm->adaptationIsValid());
        CHILD_CHECK(
            static_cast<NSNumber *>(first->objectForKey(DUIVMMgrCBInfoOpenDoneIsNew))->boolValue());
        CHILD_CHECK(faces->vmWithCfgPath(Path()) == vm);

        // A fresh dictionary for the second open, so the face and the flag read below cannot be
        // left over from the first.
        NSMutableDictionary *second = NSMutableDictionary::dictionary();
        faces->openLocalVMFromURL(Path(), nullptr, &r, Done(), Aborted(), second);
        // Waits for dones alone; an abort would let the time run out and fail this check.
        CHILD_CHECK(RunUntil([&] { return r.dones == 2; }));
        CHILD_CHECK(second->objectForKey(DUIVMMgrCBInfoOpenDoneVM) == vm);
        CHILD_CHECK(!static_cast<NSNumber *>(second->objectForKey(DUIVMMgrCBInfoOpenDoneIsNew))
                         ->boolValue());

        // Two opens went before, so this close takes back only one. It is answered within the
        // call, and the face must still be valid and still be found under its path.
        faces->closeVM(vm, &r, Done(), Aborted(), NSMutableDictionary::dictionary());
        CHILD_CHECK(r.dones == 3);
        CHILD_CHECK(vm->adaptationIsValid());
        CHILD_CHECK(faces->vmWithCfgPath(Path()) == vm);
        CHILD_CHECK(faces->progressMgr() != nullptr);
        // Balances the retain above. Locals go in reverse order afterwards, so r outlives the
        // manager's release and the pool goes last.
        faces->release();
    });
}

}  // namespace
