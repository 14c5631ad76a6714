// Messages: a question the tests ask for ("ombrix.test.question") posted under msg/event/#
// once the tree is built; the host's answers are logged. The event stays, as the host keeps
// its copy of the list.
#include "rux.h"

namespace rux {

namespace {

DudoRet PostQuestion(const std::string &text)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At("msg/event/#", path);
    ret = ret < 0 ? ret : Dudo_NewArrayIndex(rux.peer.ctx, path, rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(rux.peer.ctx, rel, element);
    if (ret >= 0 && Dudo_JoinPath(element, "type", path) >= 0) {
        ret = Dudo_Set(rux.peer.ctx, path, "question");
    }
    if (ret >= 0 && Dudo_JoinPath(element, "text", path) >= 0) {
        ret = Dudo_Set(rux.peer.ctx, path, text.c_str());
    }
    return ret;
}

void OnAnswer(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action == DUDO_ACTION_SET && u->value != NULL) {
            LogLine("question answered: %s\n", u->value);
        }
    }
}

}  // namespace

DudoRet Messages_Start()
{
    std::string question = Setting("ombrix.test.question");
    DudoRet ret = question.empty() ? DUDO_S_OK : PostQuestion(question);
    return ret < 0 ? ret : Watch("msg/event/#/input/choice", OnAnswer);
}

}  // namespace rux
