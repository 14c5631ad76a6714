# ThreadSanitizer build (OMBRIX_TSAN=ON, its own tree, build/tsan for `make test`): only the
# threaded modules' tests are built, by the target tsan_tests, and their ctest entries carry
# the prefix "tsan." in name and label. A tree configured with OMBRIX_TSAN_TREE=<that tree>
# runs them beside its own tests, so one ctest run and one summary cover both.

set(OMBRIX_TSAN_MODULES lib_sync lib_thread lib_workerLib lib_poll lib_pollDefault
    lib_dudo_containers lib_dudo_store lib_dudo_cnx lib_dudo_query lib_dudocnx
    lib_dudopoll lib_dudosecure lib_asyncsocket lib_ssl lib_connect lib_vmclient lib_castrelMsg
    apps_lib_castrel lib_dudovmcfg lib_usblib lib_sg lib_nfclib lib_disklib apps_ziriz_posix_netcfgtool
    lib_vmhostsvcs lib_policy apps_lib_dudo apps_lib_dudoLayout apps_lib_cui_progress apps_lib_cui
    platform_corefoundation platform_foundation platform_appleevents apps_lib_macOS_vmipc
    apps_lib_dui apps_lib_utf platform_appkit apps_vmdrover_macos)
# Modules whose tests run here only in part (a gtest filter): the UI library's own thread is
# the Dock tile's animation; the other threads its tests run are the automation library's,
# the host services' and DUDO's, whose own tests and cui's run here whole.
set(OMBRIX_TSAN_FILTER_apps_lib_dui "DUIDockIconControllerTest.*")
# The main program's tests but those on a display or the session bus: there GTK's and GDBus's
# own threads work in the system's uninstrumented libraries, whose locking the checker does
# not see.
set(OMBRIX_TSAN_FILTER_apps_vmdrover_macos
    "*-KXRoadTest.OnADisplay*:*/KXRoadDisplayKeysTest.*:KXLibraryEntryScreenshotTest.ShowInFinderAsksTheFileManagerForTheBundle")
set(OMBRIX_TEST_PREFIX "")

if(OMBRIX_TSAN)
  if(OMBRIX_SANITIZE)
    message(FATAL_ERROR "OMBRIX_TSAN and OMBRIX_SANITIZE exclude each other: use two trees")
  endif()
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
  set(OMBRIX_TEST_PREFIX "tsan.")
  add_custom_target(tsan_tests)
endif()

# FALSE when the TSan tree leaves this module's tests out.
function(ombrix_tsan_wants out lib)
  if(OMBRIX_TSAN AND NOT lib IN_LIST OMBRIX_TSAN_MODULES)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# The gtest filter of the module's tests in this tree ("" for all of them).
function(ombrix_tsan_filter out lib)
  if(OMBRIX_TSAN AND DEFINED OMBRIX_TSAN_FILTER_${lib})
    set(${out} "${OMBRIX_TSAN_FILTER_${lib}}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(ombrix_tsan_add_tests exe)
  if(OMBRIX_TSAN)
    add_dependencies(tsan_tests ${exe})
  endif()
endfunction()

if(OMBRIX_TSAN_TREE AND NOT OMBRIX_TSAN)
  set(include_file ${CMAKE_BINARY_DIR}/tsanTests.cmake)
  file(WRITE ${include_file}
       "if(EXISTS \"${OMBRIX_TSAN_TREE}/CTestTestfile.cmake\")\n"
       "  subdirs(\"${OMBRIX_TSAN_TREE}\")\n"
       "endif()\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endif()
