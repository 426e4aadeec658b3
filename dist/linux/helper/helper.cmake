# The privileged helper for Linux: its executable and the files that make it a system service
# (bus activation, bus policy, polkit action, systemd unit), installed by `cmake --install`.
include(GNUInstallDirs)

file(GLOB NORVANE_HELPER_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/*.h)
qt_add_executable(norvane-helper ${NORVANE_HELPER_SOURCES})
target_link_libraries(norvane-helper PRIVATE norvane_core)

set(NORVANE_HELPER_DIR ${CMAKE_CURRENT_LIST_DIR})

# The unit's ExecStart and the activation file's Exec name the helper where it is installed, and
# that prefix is known only when installing: `cmake --install --prefix` and CPack (which installs
# with the package's prefix, /usr) may each differ from the one configured. So both files are
# written by the install step itself, from the prefix in force there.
set(_helper_units ${CMAKE_CURRENT_BINARY_DIR}/helper/installed)
install(CODE "
    set(NORVANE_HELPER_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/norvane-helper\")
    configure_file(\"${NORVANE_HELPER_DIR}/net.norvane.Helper1.service.in\"
        \"${_helper_units}/net.norvane.Helper1.service\" @ONLY)
    configure_file(\"${NORVANE_HELPER_DIR}/norvane-helper.service.in\"
        \"${_helper_units}/norvane-helper.service\" @ONLY)
")

# The bus and polkit read their policies from the system's own directories only, whatever the
# prefix; packagers may move them.
set(NORVANE_DBUS_POLICY_DIR /usr/share/dbus-1/system.d CACHE PATH "D-Bus system bus policies")
set(NORVANE_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions CACHE PATH "polkit actions")
# systemd reads units below the prefix too (/usr/local/lib/systemd/system and /usr/lib/...).
set(NORVANE_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH "systemd system units")

install(TARGETS norvane-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR})
install(FILES ${_helper_units}/net.norvane.Helper1.service
    DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system-services)
install(FILES ${NORVANE_HELPER_DIR}/net.norvane.Helper1.conf
    DESTINATION ${NORVANE_DBUS_POLICY_DIR})
install(FILES ${NORVANE_HELPER_DIR}/net.norvane.helper.policy
    DESTINATION ${NORVANE_POLKIT_ACTIONS_DIR})
install(FILES ${_helper_units}/norvane-helper.service
    DESTINATION ${NORVANE_SYSTEMD_UNIT_DIR})
