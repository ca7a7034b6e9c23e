# Writes OUTPUT, a C++ file holding the PNG files temp1.png ... temp14.png of
# IMAGE_DIR as constant byte arrays temp1 ... temp14 with their sizes tempNSize,
# and the 2x set temp1@2x.png ... temp14@2x.png as temp1_2x ... temp14_2x.
# Run as: cmake -DIMAGE_DIR=... -DOUTPUT=... -P EmbedImages.cmake

if(NOT IMAGE_DIR OR NOT OUTPUT)
    message(FATAL_ERROR "EmbedImages.cmake needs IMAGE_DIR and OUTPUT")
endif()

# 16 bytes per line keeps the generated file readable and diffable.
set(_pairs_per_line "")
foreach(_i RANGE 1 16)
    string(APPEND _pairs_per_line "[0-9a-f][0-9a-f]")
endforeach()

set(_text "// Generated from Resources/temp*.png by cmake/EmbedImages.cmake; do not edit.\n\n")
string(APPEND _text "#include \"Editor/VelmoImages.h\"\n\nnamespace VelmoImages\n{\n")

foreach(_suffix "" "@2x")
    string(REPLACE "@" "_" _name_suffix "${_suffix}")
    foreach(_n RANGE 1 14)
        set(_file "${IMAGE_DIR}/temp${_n}${_suffix}.png")
        if(NOT EXISTS "${_file}")
            message(FATAL_ERROR "missing image ${_file}")
        endif()
        set(_name "temp${_n}${_name_suffix}")
        file(SIZE "${_file}" _size)
        file(READ "${_file}" _hex HEX)
        string(REGEX REPLACE "(${_pairs_per_line})" "\\1\n    " _hex "${_hex}")
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _hex "${_hex}")
        string(APPEND _text "const unsigned char ${_name}[] = {\n    ${_hex}\n};\n")
        string(APPEND _text "const int ${_name}Size = ${_size};\n\n")
    endforeach()
endforeach()

string(APPEND _text "} // namespace VelmoImages\n")

# Rewritten only on a change, so an unchanged image set does not rebuild anything.
file(WRITE "${OUTPUT}.tmp" "${_text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
