# The privileged helper for Linux: its executable and the files that make it a system service
# (bus activation, bus policy, polkit action, systemd unit), installed by `cmake --install`.
include(GNUInstallDirs)

file(GLOB NORVANE_HELPER_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/*.h)
# The tunnel the helper brings up itself (routing socket, WireGuard's control socket, DNS): a
# library of its own, which its tests and the connect benchmark link too.
set(NORVANE_DIRECT_TUNNEL_SOURCES)
foreach(_name direct_tunnel rtnetlink wireguard_uapi tunnel_dns child_process)
    list(APPEND NORVANE_DIRECT_TUNNEL_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/${_name}.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/${_name}.h)
endforeach()
list(APPEND NORVANE_DIRECT_TUNNEL_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/no_answer_error.h)
list(REMOVE_ITEM NORVANE_HELPER_SOURCES ${NORVANE_DIRECT_TUNNEL_SOURCES})
qt_add_library(norvane_direct_tunnel STATIC ${NORVANE_DIRECT_TUNNEL_SOURCES})
target_link_libraries(norvane_direct_tunnel PUBLIC norvane_core)
if(TARGET norvane_wireguard_config)
    target_link_libraries(norvane_direct_tunnel PUBLIC norvane_wireguard_config)
endif()

qt_add_executable(norvane-helper ${NORVANE_HELPER_SOURCES})
target_link_libraries(norvane-helper PRIVATE norvane_core norvane_direct_tunnel)

set(NORVANE_HELPER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NORVANE_HELPER_EXECUTABLE ${CMAKE_INSTALL_FULL_LIBEXECDIR}/norvane-helper)
configure_file(${NORVANE_HELPER_DIR}/net.norvane.Helper1.service.in
    ${CMAKE_CURRENT_BINARY_DIR}/helper/net.norvane.Helper1.service @ONLY)
configure_file(${NORVANE_HELPER_DIR}/norvane-helper.service.in
    ${CMAKE_CURRENT_BINARY_DIR}/helper/norvane-helper.service @ONLY)

# The bus and polkit read their policies from the system's own directories only, whatever the
# prefix; packagers may move them.
set(NORVANE_DBUS_POLICY_DIR /usr/share/dbus-1/system.d CACHE PATH "D-Bus system bus policies")
set(NORVANE_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions CACHE PATH "polkit actions")

install(TARGETS norvane-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/helper/net.norvane.Helper1.service
    DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system-services)
install(FILES ${NORVANE_HELPER_DIR}/net.norvane.Helper1.conf
    DESTINATION ${NORVANE_DBUS_POLICY_DIR})
install(FILES ${NORVANE_HELPER_DIR}/net.norvane.helper.policy
    DESTINATION ${NORVANE_POLKIT_ACTIONS_DIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/helper/norvane-helper.service
    DESTINATION lib/systemd/system)
