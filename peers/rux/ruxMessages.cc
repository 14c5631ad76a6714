// Messages: what the tests ask for is posted once the tree is built, and the host's answers
// are logged ("answered <entry>: <choice>"). The entries stay, as the host keeps its copy of
// the lists.
//   ombrix.test.question=TEXT       a question under msg/event/#
//   ombrix.test.msgN=LIST:TYPE:ID:TEXT  for N = 1, 2, ... until one is missing: an entry of
//                                   LIST ("msg" or "mks/msg") of that type and id; questions
//                                   get the buttons yes and no, unless
//   ombrix.test.msgN.choices=A|B|...  gives custom buttons (ids 0, 1, ... in order), with
//   ombrix.test.msgN.cancel=I and ombrix.test.msgN.default=I as the cancel and default ids
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rux.h"

namespace rux {

namespace {

struct Entry {
    std::string list = "msg";
    std::string type = "question";
    std::string id;
    std::string text;
    int32 defaultChoice = -1;  // -1: the tree's default
    std::vector<std::string> choices;
    std::string cancelChoice;  // empty: the tree's default
};

// "LIST:TYPE:ID:TEXT"; the text may hold colons.
bool ParseEntry(const std::string &spec, Entry *entry)
{
    size_t a = spec.find(':');
    size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
    size_t c = b == std::string::npos ? b : spec.find(':', b + 1);
    if (c == std::string::npos) {
        return false;
    }
    entry->list = spec.substr(0, a);
    entry->type = spec.substr(a + 1, b - a - 1);
    entry->id = spec.substr(b + 1, c - b - 1);
    entry->text = spec.substr(c + 1);
    return entry->list == "msg" || entry->list == "mks/msg";
}

DudoRet SetIn(const char *element, const char *name, const std::string &value)
{
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(element, name, path);
    return ret < 0 ? ret : Dudo_Set(rux.peer.ctx, path, value.c_str());
}

std::vector<std::string> SplitChoices(const std::string &list)
{
    std::vector<std::string> choices;
    size_t start = 0;
    for (size_t bar = list.find('|'); bar != std::string::npos; bar = list.find('|', start)) {
        choices.push_back(list.substr(start, bar - start));
        start = bar + 1;
    }
    choices.push_back(list.substr(start));
    return choices;
}

DudoRet PostChoices(DudoCtxH ctx, const char *element, const std::vector<std::string> &choices)
{
    char array[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(element, "choiceType/custom/choice/#", array);
    for (size_t i = 0; ret >= 0 && i < choices.size(); i++) {
        char rel[DUDO_PATH_BUF_SIZE];
        char choice[DUDO_PATH_BUF_SIZE];
        ret = Dudo_NewArrayIndex(ctx, array, rel);
        ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, choice);
        ret = ret < 0 ? ret : SetIn(choice, "id", std::to_string(i));
        ret = ret < 0 ? ret : SetIn(choice, "text", choices[i]);
    }
    return ret;
}

// The entry in one transaction, so the host sees it whole.
DudoRet Post(const Entry &entry)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    char path[DUDO_PATH_BUF_SIZE];
    DudoCtxH ctx = rux.peer.ctx;
    DudoRet ret = At((entry.list + "/event/#").c_str(), path);
    ret = ret < 0 ? ret : Dudo_NewArrayIndex(ctx, path, rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, element);
    ret = ret < 0 ? ret : Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = SetIn(element, "type", entry.type);
    ret = ret < 0 ? ret : SetIn(element, "text", entry.text);
    if (ret >= 0 && !entry.id.empty()) {
        ret = SetIn(element, "id", entry.id);
    }
    if (ret >= 0 && entry.type == "question" && entry.choices.empty()) {
        ret = SetIn(element, "choiceType", "yesNo");
    }
    if (ret >= 0 && !entry.choices.empty()) {
        ret = SetIn(element, "choiceType", "custom");
        ret = ret < 0 ? ret : PostChoices(ctx, element, entry.choices);
    }
    if (ret >= 0 && !entry.cancelChoice.empty()) {
        ret = SetIn(element, "cancelChoice", entry.cancelChoice);
    }
    if (ret >= 0 && entry.defaultChoice >= 0) {
        ret = SetIn(element, "defaultChoice", std::to_string(entry.defaultChoice));
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

DudoRet PostRequested()
{
    std::string question = Setting("ombrix.test.question");
    DudoRet ret = question.empty() ? DUDO_S_OK : Post(Entry{"msg", "question", "", question});
    for (int n = 1; ret >= 0; n++) {
        std::string spec = Setting("ombrix.test.msg" + std::to_string(n));
        Entry entry;
        if (spec.empty()) {
            break;
        }
        if (!ParseEntry(spec, &entry)) {
            LogLine("bad message setting %d: %s\n", n, spec.c_str());
            return DUDO_E_INVALID_ARG;
        }
        std::string key = "ombrix.test.msg" + std::to_string(n);
        std::string choices = Setting(key + ".choices");
        if (!choices.empty()) {
            entry.choices = SplitChoices(choices);
        }
        entry.cancelChoice = Setting(key + ".cancel");
        std::string defaultChoice = Setting(key + ".default");
        if (!defaultChoice.empty()) {
            entry.defaultChoice = atoi(defaultChoice.c_str());
        }
        ret = Post(entry);
    }
    return ret;
}

void OnAnswer(DudoUpdateInfo *updates)
{
    char root[DUDO_PATH_BUF_SIZE];
    At("", root);
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action == DUDO_ACTION_SET && u->value != NULL) {
            const char *rel =
                strncmp(u->path, root, strlen(root)) == 0 ? u->path + strlen(root) : u->path;
            LogLine("answered %s: %s\n", rel, u->value);
        }
    }
}

}  // namespace

DudoRet Messages_Post(const std::string &type, const std::string &id, const std::string &text,
                      int32 defaultChoice)
{
    return Post(Entry{"msg", type, id, text, defaultChoice});
}

DudoRet Messages_Start()
{
    DudoRet ret = PostRequested();
    ret = ret < 0 ? ret : Watch("msg/event/#/input/choice", OnAnswer);
    return ret < 0 ? ret : Watch("mks/msg/event/#/input/choice", OnAnswer);
}

}  // namespace rux
