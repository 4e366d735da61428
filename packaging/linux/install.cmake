# Install rules of the Linux build: the program, its desktop entry (named after the application
# id, which desktops match against the notifications' "desktop-entry" hint), the licence of the
# page's font, the hicolor icons, and the "vantry" URL scheme registered to the program. Included from the top-level
# CMakeLists.txt after the vantry executable is defined.

include(GNUInstallDirs)

set(_vantry_linux_dir ${CMAKE_CURRENT_LIST_DIR})
set(_vantry_icon_dir ${CMAKE_CURRENT_LIST_DIR}/../../src/desktop/icons)

if(TARGET vantry)
  install(TARGETS vantry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The PDF helper goes beside the program, where the program looks for it.
if(TARGET vantry-pdf)
  install(TARGETS vantry-pdf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${_vantry_linux_dir}/com.cobaltwren.vantry.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The page's font travels inside the program; its licence asks to go with every copy.
install(FILES ${_vantry_linux_dir}/../../third_party/inter/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME Inter-LICENSE)

foreach(_vantry_icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" _vantry_icon "${_vantry_icon}")
  list(GET _vantry_icon 0 _vantry_size)
  list(GET _vantry_icon 1 _vantry_file)
  install(FILES ${_vantry_icon_dir}/${_vantry_file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_vantry_size}/apps
    RENAME com.cobaltwren.vantry.png)
endforeach()

# Make the program the handler of vantry:// links. A staged install (DESTDIR, as packages are
# built) leaves this to the package's own triggers. A per-user prefix sets the user's default;
# a system prefix refreshes the desktop database, where the entry is the scheme's only handler.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    set(_apps "${CMAKE_INSTALL_PREFIX}/share/applications")
    set(_icons "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
    find_program(_update_desktop update-desktop-database)
    find_program(_update_icons gtk-update-icon-cache)
    find_program(_xdg_mime xdg-mime)
    if(_update_desktop)
      execute_process(COMMAND ${_update_desktop} -q "${_apps}")
    endif()
    if(_update_icons AND EXISTS "${_icons}/index.theme")
      execute_process(COMMAND ${_update_icons} -q -t "${_icons}")
    endif()
    string(FIND "${CMAKE_INSTALL_PREFIX}/" "$ENV{HOME}/" _in_home)
    if(_xdg_mime AND NOT "$ENV{HOME}" STREQUAL "" AND _in_home EQUAL 0)
      execute_process(COMMAND ${_xdg_mime} default com.cobaltwren.vantry.desktop
        x-scheme-handler/vantry)
    endif()
  endif()
]])
