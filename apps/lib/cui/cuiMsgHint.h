// A hint of a VM process: a message with the check box that offers not to show it again.
// A suppressed hint is answered with its default at once and shows nothing.
#pragma once

#include "cuiMsg.h"
#include "cuiSuppressible.h"

namespace cui {

class MsgHint : public Msg, private Suppressible {
public:
    MsgHint(const utf::string &path, VM *vm);

    // 0 either way; a ticked box first records the hint as suppressed.
    int GetChoice(bool useDefault) override;
    void Show() override;

    // Sets up the hint key of a hint or suppressible question from the entry's id ("msg."
    // dropped) and answers a suppressed one with its default. False when that answer could
    // not be written, so the user is asked after all.
    static bool AnswerIfSuppressed(dudo::Ctx &ctx, Suppressible &hint);

private:
    bool mAsk = false;
};

}  // namespace cui
