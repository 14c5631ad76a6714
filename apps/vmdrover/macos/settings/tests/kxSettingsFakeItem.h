// A settings item whose transaction answers as a test says and records what it is asked.
#pragma once

#include <string>
#include <vector>

#include "duiGlue.h"
#include "duiVMItem.h"
#include "foundationError.h"
#include "foundationValues.h"

namespace ombrix::test {

class FakeItem : public DUIVMItem {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXSettingsTestFakeItem", &DUIVMItem::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    NSString *name() override { return NSString::stringWithUTF8String("CD/DVD (IDE)"); }
    bool isDirty() override { return dirty; }
    bool isNew() override { return fresh; }
    bool validate(NSMutableArray **errors) override
    {
        if (validationErrors.empty()) {
            return true;
        }
        *errors = NSMutableArray::array();
        for (const std::string &text : validationErrors) {
            (*errors)->addObject(Error(text));
        }
        return false;
    }
    bool commitWithTarget(id t, SEL done, SEL abort, NSMutableDictionary *context) override
    {
        commits++;
        if (!commitStarts) {
            return false;
        }
        target = t;
        doneSel = done;
        abortSel = abort;
        contextInfo = static_cast<NSMutableDictionary *>(NSRetain(context));
        return true;
    }
    void discard() override
    {
        discards++;
        dirty = false;
    }
    void setDisableAutocommit(bool disable) override { autocommitLog.push_back(disable); }

    // Answers the pending commit.
    void finishCommit(bool success, NSError *error = nullptr)
    {
        ASSERT_NE(nullptr, target);
        if (error != nullptr) {
            contextInfo->setAnyObject(error, DUICBInfoAbortError);
        }
        NSInvocation(success ? doneSel : abortSel, {NSArgument::Object(contextInfo)})
            .invokeWithTarget(target);
        NSRelease(contextInfo);
        contextInfo = nullptr;
        target = nullptr;
    }
    static NSError *Error(const std::string &text)
    {
        auto *info = NSMutableDictionary::dictionary();
        info->setObject(NSString::stringWithUTF8String(text.c_str()), NSLocalizedDescriptionKey);
        return NSError::errorWithDomain("test", 1, info);
    }

    bool dirty = false;
    bool fresh = false;
    bool commitStarts = true;
    std::vector<std::string> validationErrors;
    int commits = 0;
    int discards = 0;
    std::vector<bool> autocommitLog;
    id target = nullptr;
    SEL doneSel = nullptr;
    SEL abortSel = nullptr;
    NSMutableDictionary *contextInfo = nullptr;

protected:
    ~FakeItem() override { NSRelease(contextInfo); }
};

}  // namespace ombrix::test
