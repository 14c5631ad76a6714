# The test runner's support and the platform source stand-ins; the benchmark tree, which has
# no other test support, builds them too.
add_library(testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/testMain.cc
            ${CMAKE_CURRENT_LIST_DIR}/testSupport.cc ${CMAKE_CURRENT_LIST_DIR}/ordinaryAccount.cc)
# Where the tests as an ordinary account find ordinaryAccount.sh.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ordinaryAccount.cc PROPERTIES
  COMPILE_DEFINITIONS OMBRIX_TEST_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}")
target_include_directories(testsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(testsupport PUBLIC ombrix_public base_runtime GTest::gtest GTest::gmock)

# In-memory stand-ins for the disk arbitration and I/O Registry sources (list it in a
# module's TEST_DEPS).
add_library(testsupport_platform STATIC ${CMAKE_CURRENT_LIST_DIR}/daFixture.cc
            ${CMAKE_CURRENT_LIST_DIR}/ioRegistryFixture.cc)
target_include_directories(testsupport_platform PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(testsupport_platform PUBLIC base_runtime)
