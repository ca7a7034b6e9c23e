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
add_dependencies(velmo_ardour_test_deps VelmoCompressor_VST3 velmo_presets velmo-render
    VelmoCompressor_LV2 velmo_lv2_presets)

# The VST3 in each check; the LV2 (found by its URI, with its presets bundle) in the
# presets and render checks, where its renders must equal the VST3's.
foreach(_test IN ITEMS scan presets render reopen lv2-presets lv2-render)
    string(REGEX REPLACE "^lv2-" "" _check ${_test})
    set(_format VST3)
    if(_test MATCHES "^lv2-")
        set(_format LV2)
    endif()
    add_test(NAME ArdourHost.${_test}
        COMMAND ${CMAKE_COMMAND} -E env VELMO_PLUGIN_FORMAT=${_format} VELMO_LV2_URI=${VELMO_LV2_URI}
                "VELMO_LV2_BUNDLES=${VELMO_LV2_BUNDLE}:${VELMO_LV2_PRESETS}"
                bash ${CMAKE_CURRENT_LIST_DIR}/ardour/ardour-host.sh ${_check}
                "${VELMO_BUNDLE}" "${CMAKE_BINARY_DIR}/presets" "$<TARGET_FILE:velmo-render>"
                "${PROJECT_SOURCE_DIR}/tools/generators/presets/presets.md")
    # The time-out only catches a hang that the script's own watchdog missed.
    set_tests_properties(ArdourHost.${_test} PROPERTIES LABELS "ArdourHost" TIMEOUT 300)
endforeach()
