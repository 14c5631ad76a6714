# A peer database on its own thread that owns the user, host and VM trees and executes the
# commands, requests and jobs issued on them from a script (list it in a module's TEST_DEPS or
# BENCH_DEPS); the benchmark tree, which has no other test support, builds it too.
add_library(testsupport_dudo STATIC ${CMAKE_CURRENT_LIST_DIR}/dudoResponder.cc)
target_include_directories(testsupport_dudo PUBLIC ${CMAKE_CURRENT_LIST_DIR})
ombrix_link_items(testsupport_dudo_deps lib_dudo_store lib_dudo_cnx lib_dudocnx lib_dudopoll
                  lib_pollDefault lib_dudoschema)
target_link_libraries(testsupport_dudo PUBLIC ombrix_public ${testsupport_dudo_deps} GTest::gtest)
