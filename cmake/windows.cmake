# The Windows build of the client (included by the root CMakeLists.txt on Windows only):
#   - norvane.exe is a GUI program (no console window) carrying its icon, version information and
#     a manifest that runs it unelevated (asInvoker) with per-monitor DPI awareness;
#   - norvane-service.exe, the service that owns the tunnel and the kill switch (src/helper/windows,
#     plain C++ and Win32 without Qt), is built beside it and installed with it;
#   - `cmake --install` lays out a runnable folder: the program, the Qt libraries, plugins and
#     QML modules through windeployqt, the other libraries it loads (QCoro, QtKeychain from
#     vcpkg) and the compiler's runtime;
#   - `cpack` turns that folder into an NSIS installer that checks for WireGuard and whose
#     uninstaller removes the tunnel service, the kill switch's firewall rules and the protected
#     tunnel folder (the service's own "install" and "uninstall" steps).
# docs/windows.md describes the whole build.

set(NORVANE_WINDOWS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/dist/windows)

set_target_properties(norvane PROPERTIES WIN32_EXECUTABLE ON)

# Resource compilers differ in joining strings and in escaping, so the resource script is
# configured with whole forward-slash paths.
file(TO_CMAKE_PATH "${CMAKE_CURRENT_SOURCE_DIR}" NORVANE_SOURCE_DIR)
configure_file(${NORVANE_WINDOWS_DIR}/norvane.rc.in ${CMAKE_CURRENT_BINARY_DIR}/generated/norvane.rc
    @ONLY)
target_sources(norvane PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/norvane.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/norvane.rc APPEND PROPERTY
    OBJECT_DEPENDS ${NORVANE_WINDOWS_DIR}/norvane.manifest
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/tray_icon.ico)
if(MSVC)
    # The manifest comes in the resource script; one made by the linker would clash with it.
    target_link_options(norvane PRIVATE /MANIFEST:NO)
endif()

# ---- the service ----------------------------------------------------------------------------
# Privileged code, kept to itself: no Qt, only the configuration reader it shares with the client.
add_executable(norvane-service
    src/helper/windows/service_main.cpp
    src/helper/windows/tunnel_keeper_win32.cpp
    src/helper/windows/pipe_server_win32.cpp
    src/helper/windows/program_runner_win32.cpp
    src/helper/windows/service_log_win32.cpp
    src/helper/windows/tunnel_service_host_win32.cpp)
target_include_directories(norvane-service PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_compile_definitions(norvane-service PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
target_link_libraries(norvane-service PRIVATE norvane_wireguard_config advapi32 shell32 ole32 uuid)
if(MSVC)
    target_compile_options(norvane-service PRIVATE /W4 /utf-8)
else()
    target_compile_options(norvane-service PRIVATE -Wall -Wextra)
    target_link_options(norvane-service PRIVATE -municode -static)
endif()

# ---- install: a folder that runs on a machine without a build environment -------------------
install(TARGETS norvane-service RUNTIME DESTINATION .)
install(TARGETS norvane
    RUNTIME_DEPENDENCY_SET norvane_libraries
    RUNTIME DESTINATION .)
# Libraries from vcpkg (QCoro, QtKeychain and what they load). Qt's own come from windeployqt,
# with their plugins; the system's are never copied.
install(RUNTIME_DEPENDENCY_SET norvane_libraries
    DESTINATION .
    DIRECTORIES $<TARGET_FILE_DIR:qt6keychain> $<TARGET_FILE_DIR:QCoro6::Core>
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^[Qq]t6"
    POST_EXCLUDE_REGEXES "[/\\\\][Ss]ystem32[/\\\\]" "[/\\\\][Ww]indows[/\\\\]")

get_target_property(NORVANE_QMAKE Qt6::qmake IMPORTED_LOCATION)
get_filename_component(NORVANE_QT_BIN "${NORVANE_QMAKE}" DIRECTORY)
find_program(NORVANE_WINDEPLOYQT windeployqt HINTS "${NORVANE_QT_BIN}" REQUIRED)
install(CODE "
    execute_process(
        COMMAND \"${NORVANE_WINDEPLOYQT}\" --qmldir \"${CMAKE_CURRENT_SOURCE_DIR}/qml\"
            --no-translations --no-compiler-runtime
            \"\${CMAKE_INSTALL_PREFIX}/norvane.exe\"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR \"windeployqt failed: \${result}\")
    endif()
")

# The compiler's runtime libraries beside the program (no separate redistributable needed).
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
include(InstallRequiredSystemLibraries)

# A WireGuard installer to bundle (optional): the path of the official MSI and its SHA-256, which
# is checked here so that a changed file never ends up in our installer.
set(NORVANE_WIREGUARD_MSI "" CACHE FILEPATH "WireGuard for Windows MSI to bundle (optional)")
set(NORVANE_WIREGUARD_MSI_SHA256 "" CACHE STRING "Expected SHA-256 of NORVANE_WIREGUARD_MSI")
set(NORVANE_BUNDLED_WIREGUARD "")
if(NORVANE_WIREGUARD_MSI)
    file(SHA256 "${NORVANE_WIREGUARD_MSI}" _wireguard_sha256)
    string(TOLOWER "${NORVANE_WIREGUARD_MSI_SHA256}" _wireguard_expected)
    if(NOT _wireguard_sha256 STREQUAL _wireguard_expected)
        message(FATAL_ERROR "NORVANE_WIREGUARD_MSI: SHA-256 ${_wireguard_sha256} is not the "
            "expected '${NORVANE_WIREGUARD_MSI_SHA256}'")
    endif()
    install(FILES "${NORVANE_WIREGUARD_MSI}" DESTINATION prerequisites
        RENAME wireguard-installer.msi)
    set(NORVANE_BUNDLED_WIREGUARD "prerequisites\\wireguard-installer.msi")
endif()

# ---- package: the NSIS installer ------------------------------------------------------------
foreach(_script IN ITEMS install uninstall)
    configure_file(${NORVANE_WINDOWS_DIR}/${_script}.nsh.in
        ${CMAKE_CURRENT_BINARY_DIR}/generated/${_script}.nsh @ONLY)
    file(READ ${CMAKE_CURRENT_BINARY_DIR}/generated/${_script}.nsh NORVANE_NSIS_${_script})
endforeach()

set(CPACK_GENERATOR NSIS)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME "Norvane VPN")
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Norvane VPN")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Norvane VPN")
set(CPACK_PACKAGE_FILE_NAME "NorvaneVPN-${PROJECT_VERSION}-setup")
set(CPACK_PACKAGE_EXECUTABLES norvane "Norvane VPN")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME norvane.exe)
set(CPACK_NSIS_DISPLAY_NAME "Norvane VPN")
set(CPACK_NSIS_PACKAGE_NAME "Norvane VPN")
set(CPACK_NSIS_MUI_ICON ${CMAKE_CURRENT_SOURCE_DIR}/assets/tray_icon.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_CURRENT_SOURCE_DIR}/assets/tray_icon.ico)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The installer writes to Program Files and the uninstaller removes firewall rules and a service.
set(CPACK_NSIS_DEFINES "RequestExecutionLevel admin")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "${NORVANE_NSIS_install}")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${NORVANE_NSIS_uninstall}")
include(CPack)
