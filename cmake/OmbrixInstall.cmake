# The installation (`sudo make install`, scripts/install-tree): the programs, their bundles and
# resources below <prefix>/lib/ombrix-halvar in the build tree's own layout, so that each
# program finds its resources and its peers from its own folder as it does in the build tree,
# and links to the programs in <prefix>/bin. Only the mount helper is privileged (set-user-ID
# root); scripts/install-tree writes the list of what it installed into the installed tree,
# from which `make uninstall` removes it.

set(tree ${OMBRIX_INSTALL_TREE})
set(programMode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
# Folders every user may enter, whatever the installer's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${programMode})

# The main program, its resources (the UI library's, the widget library's, its own, in that
# order: a later file of one name replaces an earlier) and its Info.plist.
install(TARGETS ombrix-halvar RUNTIME DESTINATION ${tree}/apps/vmdrover/macos)
foreach(resources apps/lib/dui/resources apps/lib/objc/vmAppKit/resources
                  apps/vmdrover/macos/resources)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${resources}/ DESTINATION ${tree}/apps/vmdrover/Resources)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/apps/vmdrover/macos/Info.plist DESTINATION ${tree}/apps/vmdrover)

# The start menu (with its Info.plist) and the Helper.
install(TARGETS ombrix-halvarStartMenu RUNTIME DESTINATION ${tree}/apps/startmenu/MacOS)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/apps/startmenu/resources/
        DESTINATION ${tree}/apps/startmenu/Resources)
install(FILES ${CMAKE_SOURCE_DIR}/apps/startmenu/Info.plist DESTINATION ${tree}/apps/startmenu)
install(TARGETS ombrix-halvarHelper RUNTIME DESTINATION ${tree}/apps/helper)

# The disk mounter's bundle, with the mount helper set-user-ID root beside the mounter.
set(mounterBundle ${tree}/apps/mounter/DiskMounter.app/Contents)
install(TARGETS ombrix-diskMounter RUNTIME DESTINATION ${mounterBundle}/MacOS)
install(TARGETS ombrix-diskMounterHelper RUNTIME DESTINATION ${mounterBundle}/MacOS
        PERMISSIONS ${programMode} SETUID)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/apps/mounter/resources/ DESTINATION ${mounterBundle}/Resources)
install(FILES ${CMAKE_SOURCE_DIR}/apps/mounter/Info.plist DESTINATION ${mounterBundle})

# The network tool (run with sudo, never set-user-ID) and its service daemons' stand-ins, which
# it finds in the tree beside it.
install(TARGETS netcfgtool RUNTIME DESTINATION ${tree}/apps/ziriz/posix/netcfgtool)
install(DIRECTORY $<TARGET_FILE_DIR:peers_ziriz-daemons>/bin/
        DESTINATION ${tree}/peers/ziriz-daemons/bin USE_SOURCE_PERMISSIONS)

# The VM process stand-in with the resources the host finds beside it, the demo home's maker
# (which finds the stand-in from its own folder) and the script that plays the road.
install(TARGETS peers_rux RUNTIME DESTINATION ${tree}/peers/rux)
if(TARGET apps_lib_dui_proxyAppTemplate)
  get_target_property(ruxResources apps_lib_dui_proxyAppTemplate OMBRIX_OUTPUT_DIR)
  install(FILES ${ruxResources}/proxyApp-template-info.plist DESTINATION ${tree}/peers/rux)
  install(DIRECTORY ${ruxResources}/proxyApp-template-app DESTINATION ${tree}/peers/rux
          USE_SOURCE_PERMISSIONS)
endif()
install(TARGETS ombrix-demo-home RUNTIME DESTINATION ${tree}/apps/vmdrover/demo)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/run-main DESTINATION ${tree}/scripts)

# The links in <prefix>/bin, each relative, so that the tree may be moved with its prefix.
set(OMBRIX_INSTALL_LINKS
    "ombrix-halvar=apps/vmdrover/macos/ombrix-halvar"
    "ombrix-halvarStartMenu=apps/startmenu/MacOS/ombrix-halvarStartMenu"
    "ombrix-halvarHelper=apps/helper/ombrix-halvarHelper"
    "DiskMounter=apps/mounter/DiskMounter.app/Contents/MacOS/DiskMounter"
    "netcfgtool=apps/ziriz/posix/netcfgtool/netcfgtool"
    "ombrix-demo-home=apps/vmdrover/demo/ombrix-demo-home")
foreach(link ${OMBRIX_INSTALL_LINKS})
  string(REPLACE "=" ";" parts ${link})
  list(GET parts 0 name)
  list(GET parts 1 target)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${name}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"../${tree}/${target}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/bin/${name}\")")
endforeach()
