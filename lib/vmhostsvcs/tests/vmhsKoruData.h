// Fixture pieces of the management-server stand-in that the managed-VM suites share.
#pragma once

#include <string>

#include "koruServerFixture.h"

namespace vmhstest {

// The server's description, master "m1" and its package "p1" ("kept name", "kept key").
inline std::string MasterWithKeptPackage()
{
    using korutest::IntMember;
    using korutest::Member;
    return korutest::ServerInfo() + "<koru><value><struct>" + Member("uuid", "m1") +
           Member("name", "master") + "</struct></value></koru><package><value><struct>" +
           Member("uuid", "p1") + Member("koru_uuid", "m1") + Member("name", "kept name") +
           Member("key", "kept key") + IntMember("disabled", 0) + IntMember("preview", 0) +
           "</struct></value></package>";
}

}  // namespace vmhstest
