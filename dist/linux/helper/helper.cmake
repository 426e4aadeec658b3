# The privileged helper for Linux: its executable and the files that make it a system service
# (bus activation, bus policy, polkit action, systemd unit), installed by `cmake --install`.
include(GNUInstallDirs)

# Everything that runs as root is under src/helper: one library that the helper and its tests
# link. Its bus interface is declared in XML; the adaptor (helper) and the proxy (client) are
# generated from it.
file(GLOB NORVANE_HELPER_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/*.h)
list(FILTER NORVANE_HELPER_SOURCES EXCLUDE REGEX "/src/helper/main\\.cpp$")
# The kill switch's keeper is a library of its own, so that its tests link it without the helper.
set(NORVANE_KEEPER_SOURCES
    src/helper/kill_switch_keeper.h
    src/helper/guard_script.cpp src/helper/guard_script.h
    src/helper/nft_kill_switch_keeper.cpp src/helper/nft_kill_switch_keeper.h)
list(TRANSFORM NORVANE_KEEPER_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
list(REMOVE_ITEM NORVANE_HELPER_SOURCES ${NORVANE_KEEPER_SOURCES})
qt_add_library(norvane_keeper STATIC ${NORVANE_KEEPER_SOURCES})
target_link_libraries(norvane_keeper PUBLIC norvane_platform)
# The tunnel the helper brings up itself (routing socket, WireGuard's control socket, DNS): a
# library of its own, which its tests and the connect benchmark link too.
set(NORVANE_DIRECT_TUNNEL_SOURCES)
foreach(_name direct_tunnel rtnetlink wireguard_uapi tunnel_dns child_process)
    list(APPEND NORVANE_DIRECT_TUNNEL_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/${_name}.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/${_name}.h)
endforeach()
list(APPEND NORVANE_DIRECT_TUNNEL_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/no_answer_error.h
    ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/owned_tunnel.h)
list(REMOVE_ITEM NORVANE_HELPER_SOURCES ${NORVANE_DIRECT_TUNNEL_SOURCES})
qt_add_library(norvane_direct_tunnel STATIC ${NORVANE_DIRECT_TUNNEL_SOURCES})
target_link_libraries(norvane_direct_tunnel PUBLIC norvane_platform)
if(TARGET norvane_wireguard_config)
    target_link_libraries(norvane_direct_tunnel PUBLIC norvane_wireguard_config)
endif()
set(NORVANE_HELPER_INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/dbus/net.norvane.Helper1.xml)
qt_add_dbus_adaptor(NORVANE_HELPER_ADAPTOR ${NORVANE_HELPER_INTERFACE}
    helper/helper_service.h norvane::HelperService helper/helper1_adaptor Helper1Adaptor)
qt_add_library(norvane_helper_lib STATIC ${NORVANE_HELPER_SOURCES} ${NORVANE_HELPER_ADAPTOR})
target_include_directories(norvane_helper_lib PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(norvane_helper_lib PUBLIC norvane_platform norvane_keeper norvane_direct_tunnel
    Qt6::DBus QCoro6::DBus)
if(TARGET norvane_wireguard_config)
    target_link_libraries(norvane_helper_lib PUBLIC norvane_wireguard_config)
endif()

qt_add_executable(norvane-helper ${CMAKE_CURRENT_SOURCE_DIR}/src/helper/main.cpp)
target_link_libraries(norvane-helper PRIVATE norvane_helper_lib)

# The client's side of the same interface.
set_source_files_properties(${NORVANE_HELPER_INTERFACE} PROPERTIES
    INCLUDE helper/dbus/helper_bus.h CLASSNAME HelperProxy)
qt_add_dbus_interface(NORVANE_HELPER_PROXY ${NORVANE_HELPER_INTERFACE} generated/helper_proxy)
target_sources(norvane_platform PRIVATE ${NORVANE_HELPER_PROXY})
target_include_directories(norvane_platform PRIVATE ${CMAKE_CURRENT_BINARY_DIR})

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
