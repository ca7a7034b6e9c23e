# The editor's artwork: Resources/temp1.png ... temp14.png and the 2x set
# temp1@2x.png ... temp14@2x.png become the byte arrays declared in
# Source/Editor/VelmoImages.h, regenerated whenever an image changes.

set(VELMO_IMAGE_DIR ${CMAKE_CURRENT_LIST_DIR}/../Resources)
get_filename_component(VELMO_IMAGE_DIR "${VELMO_IMAGE_DIR}" ABSOLUTE)

set(VELMO_IMAGES)
foreach(_n RANGE 1 14)
    list(APPEND VELMO_IMAGES ${VELMO_IMAGE_DIR}/temp${_n}.png ${VELMO_IMAGE_DIR}/temp${_n}@2x.png)
endforeach()

set(VELMO_IMAGES_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/VelmoImages.cpp)

add_custom_command(
    OUTPUT ${VELMO_IMAGES_CPP}
    COMMAND ${CMAKE_COMMAND} -DIMAGE_DIR=${VELMO_IMAGE_DIR} -DOUTPUT=${VELMO_IMAGES_CPP}
            -P ${CMAKE_CURRENT_LIST_DIR}/EmbedImages.cmake
    DEPENDS ${VELMO_IMAGES} ${CMAKE_CURRENT_LIST_DIR}/EmbedImages.cmake
    COMMENT "Embedding editor images"
    VERBATIM)

target_sources(VelmoCompressor PRIVATE ${VELMO_IMAGES_CPP} ${CMAKE_CURRENT_LIST_DIR}/../Source/Editor/VelmoImages.h)
target_include_directories(VelmoCompressor PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../Source)
