# The built LV2 bundle in Audacity 3.2 (Debian's audacity), driven through its script
# pipe under a private Xvfb: listed, applied at its defaults and with factory presets,
# and its exports equal to velmo-render's LV2 renders. tests/audacity/ has the script.
# Audacity is no sanitized program, so it cannot load a sanitized bundle.
if(VELMO_SANITIZE OR VELMO_BUILD_FUZZ)
    return()
endif()
find_program(VELMO_AUDACITY audacity)
find_program(VELMO_XVFB Xvfb)
if(NOT VELMO_AUDACITY OR NOT VELMO_XVFB)
    message(STATUS "audacity or Xvfb not found: the AudacityHost test is left out (bash tools/setup.sh installs them)")
    return()
endif()

add_custom_target(velmo_audacity_test_deps ALL)
add_dependencies(velmo_audacity_test_deps velmo-render VelmoCompressor_LV2 velmo_lv2_presets)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME AudacityHost.presets
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/audacity/audacity_host.py
            "${VELMO_LV2_BUNDLE}" "${VELMO_LV2_PRESETS}" "$<TARGET_FILE:velmo-render>"
            "${PROJECT_SOURCE_DIR}/tools/generators/presets/presets.md")
# The script times out each answer of Audacity's; this catches anything it missed.
# The script pipe's name is the user's, so no two of these run at once.
set_tests_properties(AudacityHost.presets PROPERTIES LABELS "AudacityHost" TIMEOUT 300
    RESOURCE_LOCK audacity_script_pipe)
