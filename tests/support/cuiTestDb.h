// The in-process database of a UI for the class-code tests, on the Poll default loop: a root
// context installed as the library's (cui::SetRootCtx), a raw context that plays the VM
// process or another UI, and the loop turned by the test until what it waits for happens.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dudoProxy.h"

namespace ombrix::test {

class CuiTestDb {
public:
    // declareTrees: the VM and user trees (else whoever serves the database declares them).
    // poll: the loop's interface, taken over; when null the program's shared loop
    // (SharedPollLoop) is used.
    explicit CuiTestDb(bool declareTrees = true, IDudoPoll *poll = nullptr);
    ~CuiTestDb();
    CuiTestDb(const CuiTestDb &) = delete;
    CuiTestDb &operator=(const CuiTestDb &) = delete;

    // Turns the loop until done holds; the limit only ends a hung test, early enough that its
    // failure is reported before the test's own time runs out.
    bool RunUntil(const std::function<bool()> &done);
    // The node's text ("" without one), "<error N>" on failure.
    std::string Get(const std::string &path);
    DudoRet Set(const std::string &path, const std::string &value);
    // A new element of the array "<subtree>event/#/" with the fields (relative paths and
    // values) in one transaction; its absolute path.
    std::string Post(const std::string &subtree,
                     const std::vector<std::pair<std::string, std::string>> &fields);

    DudoDbH db = nullptr;
    IDudoPoll *poll = nullptr;
    DudoCtxH peer = nullptr;
    dudo::Ctx root;
};

}  // namespace ombrix::test
