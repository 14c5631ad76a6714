# The test UI layer; the fuzz and benchmark trees, which have no other test support, build it too.
add_library(testsupport_cui STATIC ${CMAKE_CURRENT_LIST_DIR}/cuiTestDlgMgr.cc
            ${CMAKE_CURRENT_LIST_DIR}/cuiLoopScheduler.cc ${CMAKE_CURRENT_LIST_DIR}/cuiTestDb.cc)
target_include_directories(testsupport_cui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
ombrix_link_items(testsupportCuiItems apps_lib_cui apps_lib_cui_global lib_dudoschema
                  lib_dudopoll lib_pollDefault lib_poll)
target_link_libraries(testsupport_cui PUBLIC ${testsupportCuiItems})
