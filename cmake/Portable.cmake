# Binaries that we ship (the bundle's .so, velmo-render) run on any desktop Linux: they
# name only libraries that every distribution has under the same name (glibc's, the
# GCC runtime, FreeType, libpng16, zlib), and carry the rest themselves.

# Debian's JUCE decodes JPEG with the system libjpeg, which Arch names libjpeg.so.8 and
# whose static archive is not position-independent: a copy goes with the binary.
set(VELMO_CARRIED_LIBRARIES jpeg CACHE STRING "Libraries that travel with the shipped binaries")

# velmo_make_portable(TARGET RUNPATH): only the libraries it really uses, and a run path
# (relative to $ORIGIN) where the carried ones are.
function(velmo_make_portable target runpath)
    # Symbols bound at load time, so the relocation table can be read-only from then on.
    target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-z,now)
    set_target_properties(${target} PROPERTIES BUILD_RPATH "${runpath}" INSTALL_RPATH "${runpath}")
endfunction()

# velmo_carry_libraries(TARGET DIR): copies the carried libraries next to the target
# after each link, under their sonames, as the loader looks for them.
function(velmo_carry_libraries target dir)
    foreach(name IN LISTS VELMO_CARRIED_LIBRARIES)
        find_library(VELMO_LIB_${name} NAMES ${name} REQUIRED)
        file(REAL_PATH "${VELMO_LIB_${name}}" real)
        execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${real}" OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
        if(NOT dump MATCHES "SONAME +([^\n]+)")
            message(FATAL_ERROR "${real} has no soname")
        endif()
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
            COMMAND ${CMAKE_COMMAND} -E copy "${real}" "${dir}/${CMAKE_MATCH_1}"
            VERBATIM)
    endforeach()
endfunction()
