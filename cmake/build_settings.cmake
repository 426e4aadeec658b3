# Settings fixed into the build. The client reads no configuration at run time: these values are
# compiled into build_settings.h, and nothing else in the code spells them out.
set(NORVANE_API_BASE_URL "https://account.norvane.example" CACHE STRING
    "Origin of the account service (scheme and host, no path, no trailing slash)")
set(NORVANE_PUBLIC_IP_URL "https://ip.norvane.example" CACHE STRING
    "Address of the public-IP echo service")
set(NORVANE_STAYPORT_URL "https://stayport.example" CACHE STRING "Address of the Stayport site")
set(NORVANE_STAYPORT_NAME "Stayport.example" CACHE STRING
    "Domain name of the Stayport site as shown to the user, in mixed case")
# Development builds only (the dev preset sets both); a release build trusts the system's
# certificate store alone and takes no developer option.
set(NORVANE_TRUSTED_CA_FILE "" CACHE FILEPATH
    "PEM file of certificate authorities trusted beside the system's store (test authority)")
option(NORVANE_DEVELOPER_OPTIONS "Command-line options for development (--account-service)" OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND (NORVANE_TRUSTED_CA_FILE OR NORVANE_DEVELOPER_OPTIONS))
    message(FATAL_ERROR "A release build neither trusts a test authority nor takes developer options")
endif()
if(NORVANE_DEVELOPER_OPTIONS)
    set(NORVANE_DEVELOPER_OPTIONS_VALUE true)
else()
    set(NORVANE_DEVELOPER_OPTIONS_VALUE false)
endif()
set(NORVANE_KILLSWITCH_ALLOW "192.0.2.10;192.0.2.11;192.0.2.12" CACHE STRING
    "The three VPN server addresses the kill switch leaves reachable, in order")
set(NORVANE_PROVIDER_BUNDLE_ID "example.norvane.client.vpnextension" CACHE STRING
    "Provider bundle identifier passed with every tunnel start")

list(LENGTH NORVANE_KILLSWITCH_ALLOW _allow_count)
if(NOT _allow_count EQUAL 3)
    message(FATAL_ERROR "NORVANE_KILLSWITCH_ALLOW must hold exactly three IPv4 addresses")
endif()
foreach(_address IN LISTS NORVANE_KILLSWITCH_ALLOW)
    if(NOT _address MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
        message(FATAL_ERROR "NORVANE_KILLSWITCH_ALLOW: '${_address}' is not an IPv4 address")
    endif()
endforeach()
if(NOT NORVANE_PROVIDER_BUNDLE_ID MATCHES "\\.vpnextension$")
    message(FATAL_ERROR "NORVANE_PROVIDER_BUNDLE_ID must end in .vpnextension")
endif()
foreach(_url IN ITEMS NORVANE_API_BASE_URL NORVANE_PUBLIC_IP_URL NORVANE_STAYPORT_URL)
    if(${_url} MATCHES "/$")
        message(FATAL_ERROR "${_url} must not end in a slash")
    endif()
endforeach()

list(GET NORVANE_KILLSWITCH_ALLOW 0 NORVANE_KILLSWITCH_ALLOW_0)
list(GET NORVANE_KILLSWITCH_ALLOW 1 NORVANE_KILLSWITCH_ALLOW_1)
list(GET NORVANE_KILLSWITCH_ALLOW 2 NORVANE_KILLSWITCH_ALLOW_2)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
    ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
