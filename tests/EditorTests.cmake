# The editor's tests: painting, layout and controls without a display, and a real
# window under X (an Xvfb of its own when DISPLAY is not set).
add_executable(velmo_editor_tests
    ${CMAKE_CURRENT_LIST_DIR}/harness/TestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/EditorXServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/HungLookup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UpdateTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LayoutTests.cpp)
velmo_link_shared_code(velmo_editor_tests VelmoCompressor)
target_link_libraries(velmo_editor_tests PRIVATE GTest::gtest velmo_xgrab ${CMAKE_DL_LIBS})
# The run-time loaded libcurl's name lookups reach the tests' own getaddrinfo.
target_link_options(velmo_editor_tests PRIVATE -Wl,--export-dynamic-symbol=getaddrinfo)

# Two stand-ins for libcurl, one as old as Ubuntu 22.04's and one with thread-safe
# initialisation.
foreach(_kind unsafe threadsafe)
    add_library(velmo_fake_curl_${_kind} MODULE ${CMAKE_CURRENT_LIST_DIR}/harness/FakeCurl.cpp)
    target_compile_definitions(velmo_fake_curl_${_kind} PRIVATE FAKE_CURL_THREADSAFE=$<STREQUAL:${_kind},threadsafe>)
    add_dependencies(velmo_editor_tests velmo_fake_curl_${_kind})
endforeach()

# Two small modules, one that keeps itself loaded as the plug-in does and one that does not.
foreach(_kept 0 1)
    add_library(velmo_kept_module_${_kept} MODULE ${CMAKE_CURRENT_LIST_DIR}/harness/KeptModule.cpp
        ${PROJECT_SOURCE_DIR}/Source/UpdateCheck/KeepLoaded.cpp)
    target_include_directories(velmo_kept_module_${_kept} PRIVATE ${PROJECT_SOURCE_DIR}/Source)
    target_compile_definitions(velmo_kept_module_${_kept} PRIVATE KEEP_LOADED=${_kept})
    target_link_libraries(velmo_kept_module_${_kept} PRIVATE ${CMAKE_DL_LIBS})
    add_dependencies(velmo_editor_tests velmo_kept_module_${_kept})
endforeach()

target_compile_definitions(velmo_editor_tests PRIVATE
    VELMO_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/Resources"
    VELMO_ARTWORK_DIR="${PROJECT_SOURCE_DIR}/tools/generators/artwork"
    VELMO_KEPT_MODULE="$<TARGET_FILE:velmo_kept_module_1>"
    VELMO_UNKEPT_MODULE="$<TARGET_FILE:velmo_kept_module_0>"
    VELMO_FAKE_CURL_UNSAFE="$<TARGET_FILE:velmo_fake_curl_unsafe>"
    VELMO_FAKE_CURL_THREADSAFE="$<TARGET_FILE:velmo_fake_curl_threadsafe>")
gtest_discover_tests(velmo_editor_tests DISCOVERY_TIMEOUT 60)

# The same editor inside the built bundle, opened through JUCE's VST3 hosting.
add_executable(velmo_editor_host_tests
    ${CMAKE_CURRENT_LIST_DIR}/harness/TestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorHostTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/EditorXServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/HungLookup.cpp)
velmo_link_shared_code(velmo_editor_host_tests velmo_host)
target_link_libraries(velmo_editor_host_tests PRIVATE GTest::gtest ${CMAKE_DL_LIBS})
target_link_options(velmo_editor_host_tests PRIVATE -Wl,--export-dynamic-symbol=getaddrinfo)
add_dependencies(velmo_editor_host_tests VelmoCompressor_VST3)
target_compile_definitions(velmo_editor_host_tests PRIVATE
    VELMO_BUNDLE_PATH="${VELMO_BUNDLE}"
    VELMO_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/Resources")
gtest_discover_tests(velmo_editor_host_tests DISCOVERY_TIMEOUT 60)

# The LV2 bundle's own UI, opened through lilv as an LV2 host opens it, pictured
# beside the VST3 editor.
add_executable(velmo_lv2_editor_tests
    ${CMAKE_CURRENT_LIST_DIR}/harness/TestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LV2EditorTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/EditorXServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/LV2HostFeatures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/harness/LV2TestHost.cpp)
velmo_link_shared_code(velmo_lv2_editor_tests velmo_host)
target_link_libraries(velmo_lv2_editor_tests PRIVATE GTest::gtest PkgConfig::LILV X11::X11 ${CMAKE_DL_LIBS})
add_dependencies(velmo_lv2_editor_tests VelmoCompressor_VST3 VelmoCompressor_LV2)
target_compile_definitions(velmo_lv2_editor_tests PRIVATE
    VELMO_BUNDLE_PATH="${VELMO_BUNDLE}"
    VELMO_LV2_BUNDLE_PATH="${VELMO_LV2_BUNDLE}"
    VELMO_LV2_PRESETS_PATH="${VELMO_LV2_PRESETS}")
gtest_discover_tests(velmo_lv2_editor_tests DISCOVERY_TIMEOUT 60)
