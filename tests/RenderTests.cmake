# velmo-render and velmo-demo driven as a user drives them, checked against the
# processor rendering the same audio in the test's own process.
add_executable(velmo_render_tests
    ${CMAKE_CURRENT_LIST_DIR}/harness/TestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderTests.cpp)
velmo_link_shared_code(velmo_render_tests VelmoCompressor)
# Reading WAV files pulls in the shared code's audio formats, which Debian's JUCE
# builds against the system's FLAC and Vorbis libraries.
target_link_libraries(velmo_render_tests PRIVATE GTest::gtest FLAC vorbisfile vorbisenc vorbis ogg)
add_dependencies(velmo_render_tests velmo-render velmo-demo VelmoCompressor_VST3 VelmoCompressor_LV2)
target_compile_definitions(velmo_render_tests PRIVATE
    VELMO_RENDER_EXE="$<TARGET_FILE:velmo-render>"
    VELMO_DEMO_EXE="$<TARGET_FILE:velmo-demo>"
    VELMO_BUNDLE_PATH="${VELMO_BUNDLE}"
    VELMO_LV2_BUNDLE_PATH="${VELMO_LV2_BUNDLE}"
    VELMO_MANUAL_PAGE="${PROJECT_SOURCE_DIR}/tools/release/velmo-render.1")
gtest_discover_tests(velmo_render_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
