# What this build is (version, build type), and how it installs and packages on Linux:
# the client, its desktop entry and icons, and a Debian package made by CPack (scripts/package).
include(GNUInstallDirs)

set(NORVANE_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
if(NOT NORVANE_BUILD_TYPE)
    set(NORVANE_BUILD_TYPE "unspecified")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in
    ${CMAKE_CURRENT_BINARY_DIR}/generated/build_info.h @ONLY)

if(WIN32)
    return()
endif()

# Hardening as Debian builds its packages: full RELRO with immediate binding everywhere, and in
# optimised builds (the package is made from one) checked buffer functions and stack guards. Set
# on the lowest layer, they reach every layer and program above it.
target_link_options(norvane_core PUBLIC -Wl,-z,relro -Wl,-z,now)
set(_hardening -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
    -fstack-clash-protection)
target_compile_options(norvane_core PUBLIC "$<$<NOT:$<CONFIG:Debug>>:${_hardening}>")

install(TARGETS norvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/dist/linux/norvane.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Application icons in the hicolor theme. Sizes drawn by hand (assets/icons/norvane-<size>.png)
# are taken as they are; the others are rendered from the vector icon at build time.
set(NORVANE_ICON_SIZES 16 22 24 32 48 64 128 256)
set(NORVANE_ICON_SVG ${CMAKE_CURRENT_SOURCE_DIR}/assets/icons/norvane.svg)
if(NOT EXISTS ${NORVANE_ICON_SVG})
    set(NORVANE_ICON_SVG ${CMAKE_CURRENT_SOURCE_DIR}/assets/tray_icon.svg)
endif()
qt_add_executable(norvane_render_icon ${CMAKE_CURRENT_SOURCE_DIR}/dist/linux/render_icon.cpp)
target_link_libraries(norvane_render_icon PRIVATE Qt6::Gui Qt6::Svg)
set(_icon_files)
foreach(_size IN LISTS NORVANE_ICON_SIZES)
    set(_drawn ${CMAKE_CURRENT_SOURCE_DIR}/assets/icons/norvane-${_size}.png)
    if(EXISTS ${_drawn})
        set(_icon ${_drawn})
    else()
        set(_icon ${CMAKE_CURRENT_BINARY_DIR}/icons/${_size}/norvane.png)
        add_custom_command(OUTPUT ${_icon}
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                $<TARGET_FILE:norvane_render_icon> ${NORVANE_ICON_SVG} ${_size} ${_icon}
            DEPENDS norvane_render_icon ${NORVANE_ICON_SVG}
            COMMENT "Rendering the ${_size}x${_size} application icon" VERBATIM)
        list(APPEND _icon_files ${_icon})
    endif()
    install(FILES ${_icon} RENAME norvane.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()
add_custom_target(norvane_icons ALL DEPENDS ${_icon_files})
install(FILES ${NORVANE_ICON_SVG} RENAME norvane.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual pages and the package's documentation, compressed as Debian installs them.
set(_doc_dir ${CMAKE_CURRENT_SOURCE_DIR}/dist/linux/doc)
configure_file(${_doc_dir}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog @ONLY)
set(_doc_outputs)
foreach(_doc IN ITEMS norvane.1 norvane-helper.8 changelog)
    if(_doc STREQUAL "changelog")
        set(_source ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog)
    else()
        set(_source ${_doc_dir}/${_doc})
    endif()
    set(_gz ${CMAKE_CURRENT_BINARY_DIR}/doc/${_doc}.gz)
    # -n: no name or time stamp inside, so that the same source gives the same package.
    add_custom_command(OUTPUT ${_gz}
        COMMAND gzip -9nc ${_source} > ${_gz}
        DEPENDS ${_source} COMMENT "Compressing ${_doc}" VERBATIM)
    list(APPEND _doc_outputs ${_gz})
endforeach()
add_custom_target(norvane_docs ALL DEPENDS ${_doc_outputs})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/norvane.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/norvane-helper.8.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz ${_doc_dir}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/norvane)

# The Debian package. Linked libraries are found by dpkg-shlibdeps; what the client loads or runs
# beyond them is named here: the QML modules, the SVG image plug-in its icons need, the tools of
# the tunnel, its DNS and the kill switch, and the emoji font its texts use.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the Norvane VPN service")
# The extended description below the summary; control-file lines of at most 80 columns (CPack
# leads each with a space).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Signs in to a Norvane account, shows its subscriptions with their state and
expiry, and connects a WireGuard tunnel to the server you pick. A kill switch
blocks outbound traffic when the tunnel drops without you asking, and a tray
icon and desktop notifications tell you the connection's state.
.
A privileged helper, started on demand by the system bus and authorized by
polkit, brings the tunnel up and manages the firewall rules.")
# Installed into a staging root with the package's own prefix in force, so that the install
# step writes /usr (not the configured prefix) into the files that name installed paths.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Norvane desktop team <desktop@norvane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://norvane.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# wg-quick runs sysctl (procps) for a full tunnel.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "wireguard-tools, nftables, iproute2, procps, dbus, polkitd, \
openresolv | resolvconf, fonts-noto-color-emoji, libqt6svg6, \
qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, \
qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-shapes")
# A secret service for the session token; wireguard-go where the kernel has no WireGuard.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, wireguard-go")
include(CPack)
