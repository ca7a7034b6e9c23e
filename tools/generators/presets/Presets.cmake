# The factory presets: each row of presets.md becomes NAME.vstpreset in
# <build>/presets, saved by velmo-render from the bundle of this build, so the files
# always hold what the table says in the state format of this version.

set(VELMO_PRESET_TABLE ${CMAKE_CURRENT_LIST_DIR}/presets.md)
set(VELMO_PRESET_DIR ${CMAKE_BINARY_DIR}/presets)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMO_PRESET_TABLE})

# Rows are "| Name | Setting, Setting, ... | What it does |"; the header row and the
# separator row are skipped.
file(STRINGS ${VELMO_PRESET_TABLE} _preset_rows REGEX "^\\|")
set(_preset_files)
foreach(_row IN LISTS _preset_rows)
    string(REPLACE "|" ";" _cells "${_row}")
    list(GET _cells 1 _name)
    list(GET _cells 2 _settings)
    string(STRIP "${_name}" _name)
    string(STRIP "${_settings}" _settings)
    if(_name STREQUAL "Name" OR _name MATCHES "^-+$")
        continue()
    endif()
    if(_name MATCHES "[/\\\\]" OR _settings STREQUAL "")
        message(FATAL_ERROR "presets.md: a preset needs a file name without slashes and some settings: '${_row}'")
    endif()

    set(_args)
    string(REPLACE "," ";" _settings "${_settings}")
    foreach(_setting IN LISTS _settings)
        string(STRIP "${_setting}" _setting)
        list(APPEND _args --set "${_setting}")
    endforeach()

    set(_file "${VELMO_PRESET_DIR}/${_name}.vstpreset")
    add_custom_command(
        OUTPUT "${_file}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${VELMO_PRESET_DIR}"
        COMMAND velmo-render --plugin "${VELMO_BUNDLE}"
                --quiet --force ${_args} --save-state "${_file}"
        DEPENDS velmo-render VelmoCompressor_VST3 ${VELMO_PRESET_TABLE}
        COMMENT "Preset ${_name}"
        VERBATIM)
    list(APPEND _preset_files "${_file}")
endforeach()

# A preset that left the table leaves the build tree too, so that it is not installed.
file(GLOB _built_presets "${VELMO_PRESET_DIR}/*.vstpreset")
foreach(_built IN LISTS _built_presets)
    if(NOT _built IN_LIST _preset_files)
        file(REMOVE "${_built}")
    endif()
endforeach()

add_custom_target(velmo_presets ALL DEPENDS ${_preset_files})

# The same presets for the LV2 plug-in, as a presets bundle beside it: port values and
# the settings text, read from the files above through the VST3 bundle of this build.
add_executable(velmo-lv2-presets ${CMAKE_CURRENT_LIST_DIR}/Lv2Presets.cpp)
velmo_link_shared_code(velmo-lv2-presets velmo_host)
add_custom_command(
    OUTPUT "${VELMO_LV2_PRESETS}/manifest.ttl" "${VELMO_LV2_PRESETS}/presets.ttl"
    COMMAND velmo-lv2-presets "${VELMO_BUNDLE}" "${VELMO_LV2_URI}" "${VELMO_LV2_PRESETS}" ${_preset_files}
    DEPENDS velmo-lv2-presets VelmoCompressor_VST3 ${_preset_files}
    COMMENT "LV2 presets bundle"
    VERBATIM)
add_custom_target(velmo_lv2_presets ALL DEPENDS "${VELMO_LV2_PRESETS}/manifest.ttl")
