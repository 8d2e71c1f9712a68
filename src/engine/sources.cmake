# The engine's sources, for the program and for the fuzz targets: the work
# without widgets or threads (PDF rasterizing, the two detectors, export,
# settings, work folders), with the settings store and the ink detector that
# stay in src/ under their own names.
set(ENGINE_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ENGINE_SRC_DIR ${ENGINE_DIR}/.. ABSOLUTE)
include(${ENGINE_SRC_DIR}/figure_detector/sources.cmake)
set(ENGINE_SOURCES
    ${ENGINE_SRC_DIR}/config.cpp ${ENGINE_SRC_DIR}/config.h
    ${ENGINE_SRC_DIR}/image_processor.cpp ${ENGINE_SRC_DIR}/image_processor.h
    ${ENGINE_DIR}/analysis.cpp ${ENGINE_DIR}/analysis.h
    ${ENGINE_DIR}/export_crops.cpp ${ENGINE_DIR}/export_crops.h
    ${ENGINE_DIR}/image_files.cpp ${ENGINE_DIR}/image_files.h
    ${ENGINE_DIR}/lanczos_resize.cpp ${ENGINE_DIR}/lanczos_resize.h
    ${ENGINE_DIR}/mupdf_checked.h
    ${ENGINE_DIR}/page_image.cpp ${ENGINE_DIR}/page_image.h
    ${ENGINE_DIR}/page_rows.h
    ${ENGINE_DIR}/pdf_document.cpp ${ENGINE_DIR}/pdf_document.h
    ${ENGINE_DIR}/pdf_limits.cpp ${ENGINE_DIR}/pdf_limits.h
    ${ENGINE_DIR}/progress.h
    ${ENGINE_DIR}/rasterize.cpp ${ENGINE_DIR}/rasterize.h
    ${ENGINE_DIR}/settings.cpp ${ENGINE_DIR}/settings.h
    ${ENGINE_DIR}/work_folders.cpp ${ENGINE_DIR}/work_folders.h
    ${FIGURE_DETECTOR_SOURCES}
)
set(ENGINE_INCLUDE_DIRS ${ENGINE_SRC_DIR} ${ENGINE_DIR})
