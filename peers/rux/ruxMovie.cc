// Movie capture of the console: "beginRecording" makes an element of mks/recordings/ whose
// status is "recording", writes an empty movie file and answers the element's key ("#N/") as
// its index; "endRecording" sets the named recording's status to "stopped". Logged as
//
//   movie begin #N/ FILE quality Q empty E
//   movie end INDEX
//
//   ombrix.test.recordingIndexN=TEXT   the index the Nth "beginRecording" answers instead of
//                                      the element's key
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "rux.h"

namespace rux {

namespace {

std::string In(const std::string &element, const char *op, const char *name)
{
    return Text(element + "op/" + op + "/in/" + name);
}

// The new recording's key relative to mks/recordings/ ("#N/"), or empty.
std::string NewRecording()
{
    char array[DUDO_PATH_BUF_SIZE];
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    char status[DUDO_PATH_BUF_SIZE];
    DudoCtxH ctx = rux.peer.ctx;
    DudoRet ret = At("mks/recordings/#", array);
    ret = ret < 0 ? ret : Dudo_NewArrayIndex(ctx, array, rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, element);
    ret = ret < 0 ? ret : Dudo_JoinPath(element, "status", status);
    ret = ret < 0 ? ret : Dudo_Set(ctx, status, "recording");
    if (ret < 0) {
        return "";
    }
    std::string key = element;
    while (!key.empty() && key.back() == '/') {
        key.pop_back();
    }
    return key.substr(key.rfind('/') + 1) + "/";
}

void Begin(const std::string &element)
{
    const std::string file = In(element, "beginRecording", "filename");
    if (!file.empty()) {
        FILE *movie = fopen(file.c_str(), "wb");
        if (movie != NULL) {
            fclose(movie);
        }
    }
    static size_t begun = 0;
    const std::vector<std::string> answers = Numbered("ombrix.test.recordingIndex");
    std::string index = NewRecording();
    if (begun < answers.size()) {
        index = answers[begun];
    }
    begun++;
    Dudo_Set(rux.peer.ctx, (element + "op/beginRecording/out/index").c_str(), index.c_str());
    LogLine("movie begin %s %s quality %s empty %s\n", index.c_str(), file.c_str(),
            In(element, "beginRecording", "quality").c_str(),
            In(element, "beginRecording", "encodeEmptyFrames").c_str());
}

// Only a key of mks/recordings/ ("#N/") names a recording.
void End(const std::string &element)
{
    const std::string index = In(element, "endRecording", "index");
    LogLine("movie end %s\n", index.c_str());
    if (index.size() < 3 || index[0] != '#' || index.find('/') != index.size() - 1) {
        return;
    }
    char status[DUDO_PATH_BUF_SIZE];
    if (At(("mks/recordings/" + index + "status").c_str(), status) >= 0 &&
        Dudo_IsUnset(rux.peer.ctx, status) == DUDO_S_OK) {
        Dudo_Set(rux.peer.ctx, status, "stopped");
    }
}

}  // namespace

bool Movie_Answer(const std::string &element, const std::string &op)
{
    if (op == "beginRecording") {
        Begin(element);
        return true;
    }
    if (op == "endRecording") {
        End(element);
        return true;
    }
    return false;
}

}  // namespace rux
