# The libraries the program is built on, for the top build and for fuzz/:
# Qt (the components named in DORNAVY_QT_COMPONENTS, Core and Gui at least),
# MuPDF's static archive, zimg, nlohmann's JSON and three OpenCV modules.

if(NOT DORNAVY_QT_COMPONENTS)
    set(DORNAVY_QT_COMPONENTS Core Gui)
endif()
find_package(Qt5 5.15 REQUIRED COMPONENTS ${DORNAVY_QT_COMPONENTS})
find_package(PkgConfig REQUIRED)
pkg_check_modules(MUPDF_STATIC REQUIRED IMPORTED_TARGET mupdf)
pkg_check_modules(ZIMG REQUIRED IMPORTED_TARGET zimg)
find_package(nlohmann_json 3 REQUIRED)

# Only the three OpenCV modules we use; Debian's full OpenCV config would
# pull in every module's package.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE_LIB opencv_core REQUIRED)
find_library(OPENCV_IMGPROC_LIB opencv_imgproc REQUIRED)
find_library(OPENCV_IMGCODECS_LIB opencv_imgcodecs REQUIRED)
add_library(opencv_min INTERFACE)
target_include_directories(opencv_min INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(opencv_min INTERFACE
    ${OPENCV_IMGCODECS_LIB} ${OPENCV_IMGPROC_LIB} ${OPENCV_CORE_LIB})

# Debian ships MuPDF as a static archive; its private libraries and
# harfbuzz have to follow it on the link line.
add_library(mupdf_static INTERFACE)
target_include_directories(mupdf_static INTERFACE ${MUPDF_STATIC_INCLUDE_DIRS})
target_link_libraries(mupdf_static INTERFACE ${MUPDF_STATIC_STATIC_LDFLAGS} harfbuzz)
