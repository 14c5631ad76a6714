// The window side's host manager over started host services: the manager installed as the
// model's, its local host's face, and a recorder of notifications.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../../cui/tests/cuiHostFixture.h"
#include "duiHost.h"
#include "duiHostMgr.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"

using ns::String;

class DuiNoteRecorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiHostTestNoteRecorder", &NSObject::Class(),
            {{"note:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *note = static_cast<NSNotification *>(inv.arguments()[0].object);
                  // Each notification is retained so that it can be read after the post has
                  // returned. The destructor gives these references back.
                  static_cast<DuiNoteRecorder *>(self)->notes.push_back(
                      static_cast<NSNotification *>(note->retain()));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    explicit DuiNoteRecorder(const char *name)
    {
        // A null object means that posts from any sender are heard, so the tests check the sender
        // themselves.
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("note:"), name,
                                                           nullptr);
    }
    ~DuiNoteRecorder() override
    {
        // Unregistered first, so that no post can reach the recorder while its notes are being
        // released.
        NSNotificationCenter::defaultCenter()->removeObserver(this);
        for (NSNotification *note : notes) {
            note->release();
        }
    }
    std::string Info(size_t i, const char *key) const
    {
        // at() throws for an index without a note, and a missing key gives "(nil)" instead of
        // following a null pointer.
        id value = notes.at(i)->userInfo()->objectForKey(key);
        return value != nullptr ? value->description() : "(nil)";
    }
    std::vector<NSNotification *> notes;
};

class DuiHostTest : public CuiHostTest {
protected:
    void SetUp() override
    {
        CuiHostTest::SetUp();
        mgr = (new DUIHostMgr)->init();
        cui::SetHostMgr(mgr->adaptedHostMgr());
        // The face belongs to the manager and is not retained here. A test that releases the
        // manager must retain the face first if it wants to go on using it.
        face = mgr->clientHost();
    }
    void TearDown() override
    {
        // The model lets go of the manager before its release, so it does not keep a dead pointer.
        // The pool is drained before the base fixture stops the services, so autoreleased objects
        // go while these still run.
        cui::SetHostMgr(nullptr);
        NSRelease(mgr);
        pool.drain();
        CuiHostTest::TearDown();
    }
    void SetHostNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (hostRoot + rel).c_str(), value.c_str())) << rel;
    }

    NSAutoreleasePool pool;
    DUIHostMgr *mgr = nullptr;
    DUIClientHost *face = nullptr;
};
