# The figure detector's sources, for the program and for the fuzz targets:
# the public header beside this folder, the page model, the reading of a
# page with MuPDF, and a file for each step of the detection.
set(FIGURE_DETECTOR_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../figure_detector.h
    ${CMAKE_CURRENT_LIST_DIR}/figure_detector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_reader.h
    ${CMAKE_CURRENT_LIST_DIR}/page_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page.h
    ${CMAKE_CURRENT_LIST_DIR}/find_objects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/body_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/running_bands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/captions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_columns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/caption_regions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clusters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/examples.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/side_captions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/merge.cpp
)
