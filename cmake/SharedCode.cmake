# Tests, benchmarks, fuzz targets and tools compile against a library of ours as it was
# built, with its include directories and definitions, instead of compiling JUCE a
# second time. Source/ comes along for our own headers.
function(velmo_link_shared_code target library)
    target_link_libraries(${target} PRIVATE ${library})
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES> ${PROJECT_SOURCE_DIR}/Source)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
