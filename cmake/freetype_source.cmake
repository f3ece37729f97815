# FreeType built from Debian's own source of the FreeType the command line links on Linux
# (scripts/install-deps.sh unpacks it), for the builds that have no FreeType of Debian's to
# link: the page's WebAssembly and the command line for Windows. Never from emscripten's ports,
# which download theirs. Gzipped PCF is read by FreeType's own copy of zlib's inflate (on
# Windows by the zlib linked in already); nothing else is linked in, so each build reads font
# files with the same FreeType code.
set(FREETYPE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/build/deps/freetype CACHE PATH
    "Debian's FreeType source (apt-get source freetype)")
if(NOT EXISTS ${FREETYPE_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "FreeType's source is missing from ${FREETYPE_SOURCE_DIR}: run scripts/install-deps.sh")
endif()
set(freetype_without BZIP2 PNG HARFBUZZ BROTLI)
if(WIN32)
  # The Windows command line links zlib already (its PNGs): FreeType's own copy would clash.
  set(FT_REQUIRE_ZLIB TRUE CACHE BOOL "" FORCE)
else()
  list(APPEND freetype_without ZLIB)
endif()
foreach(dependency ${freetype_without})
  set(FT_DISABLE_${dependency} TRUE CACHE BOOL "" FORCE)
endforeach()
set(SKIP_INSTALL_ALL TRUE)
add_subdirectory(${FREETYPE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/freetype EXCLUDE_FROM_ALL)
add_library(quorvane_fonts STATIC ${CMAKE_SOURCE_DIR}/fonts/font_file.cpp)
target_link_libraries(quorvane_fonts PUBLIC quorvane_pure freetype)
quorvane_warnings(quorvane_fonts)
if(WIN32)
  # Its gzip reader's visibility attributes mean nothing to a Windows build.
  target_compile_options(freetype PRIVATE -Wno-attributes)
endif()
