# The LV2 bundle: the library's client compiled by our layer (Source/LV2Layer), which
# exports the entry points and writes the bundle's Turtle when the library's helper
# runs after the build.

# Debian's client defines the URI as the plug-in's bare name when it reads its settings
# header before the generated one, so the URI is defined ahead of both.
target_compile_definitions(VelmoCompressor_LV2 PRIVATE "JucePlugin_LV2URI=\"${VELMO_LV2_URI}\"")
target_include_directories(VelmoCompressor_LV2 PRIVATE ${PROJECT_SOURCE_DIR}/Source)
target_sources(VelmoCompressor_LV2 PRIVATE
    Source/LV2Layer/JuceLV2Client.cpp
    Source/LV2Layer/LV2ControlPortWrapper.cpp
    Source/LV2Layer/LV2Turtle.cpp)
set_source_files_properties(Source/LV2Layer/LV2ControlPortWrapper.cpp Source/LV2Layer/LV2Turtle.cpp
    TARGET_DIRECTORY VelmoCompressor_LV2
    PROPERTIES COMPILE_OPTIONS "${VELMO_WARNINGS}")
set_source_files_properties(Source/LV2Layer/JuceLV2Client.cpp
    TARGET_DIRECTORY VelmoCompressor_LV2
    PROPERTIES COMPILE_OPTIONS -w)
if(VELMO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_link_options(VelmoCompressor_LV2 PRIVATE -Wl,-z,undefs)
endif()

get_target_property(_lv2_client_sources juce::juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(FILTER _lv2_client_sources INCLUDE REGEX "juce_audio_plugin_client_LV2\\.cpp$")
# JuceLV2Client.cpp compiles the client itself.
set_source_files_properties(${_lv2_client_sources}
    TARGET_DIRECTORY VelmoCompressor_LV2
    PROPERTIES HEADER_FILE_ONLY ON)

set(VELMO_LV2_BUNDLE "${CMAKE_BINARY_DIR}/VelmoCompressor_artefacts/$<CONFIG>/LV2/VelmoCompressor.lv2")
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/lv2-bundle-path.txt" CONTENT "${VELMO_LV2_BUNDLE}\n")
# The factory presets as a presets bundle, made by tools/generators/presets.
set(VELMO_LV2_PRESETS "${CMAKE_BINARY_DIR}/presets/VelmoCompressor-presets.lv2")

# JUCE's LV2 hosting calls lv2ui_descriptor through a pointer to a function returning a
# non-const descriptor, which clang's function check reports in the checking builds;
# the entry points go without that check.
if(VELMO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set_property(SOURCE Source/LV2Layer/LV2ControlPortWrapper.cpp TARGET_DIRECTORY VelmoCompressor_LV2
        APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=function)
endif()
