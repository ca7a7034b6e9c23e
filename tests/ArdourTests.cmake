# The built bundle in Ardour 7.3 (Debian's ardour package), headless through
# ardour7-lua and the dummy audio backend: Ardour's scanner, the factory presets,
# renders against velmo-render, and a saved session reopened. tests/ardour/ has the
# scripts. Each test works in a scratch home of its own.
# Ardour is no sanitized program, so it cannot load a sanitized bundle.
if(VELMO_SANITIZE OR VELMO_BUILD_FUZZ)
    return()
endif()
find_program(VELMO_ARDOUR_LUA ardour7-lua)
if(NOT VELMO_ARDOUR_LUA)
    message(STATUS "ardour7-lua not found: the ArdourHost tests are left out (bash tools/setup.sh installs ardour)")
    return()
endif()

# ctest runs tests only after a build, and the default build makes the bundle, the
# presets and velmo-render; this target keeps that so when only it is built.
add_custom_target(velmo_ardour_test_deps ALL)
add_dependencies(velmo_ardour_test_deps VelmoCompressor_VST3 velmo_presets velmo-render)

foreach(_check IN ITEMS scan presets render reopen)
    add_test(NAME ArdourHost.${_check}
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ardour/ardour-host.sh ${_check}
                "${VELMO_BUNDLE}" "${CMAKE_BINARY_DIR}/presets" "$<TARGET_FILE:velmo-render>"
                "${PROJECT_SOURCE_DIR}/tools/presets/presets.md")
    # The time-out only catches a hang that the script's own watchdog missed.
    set_tests_properties(ArdourHost.${_check} PROPERTIES LABELS "ArdourHost" TIMEOUT 300)
endforeach()
