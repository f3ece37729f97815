# Copies the page's own files into the build's page folder, and takes away what an earlier
# build copied there of a page file since renamed or removed, so that the folder served (and
# the service worker's list checked against it) holds the page as it is now. The files the
# build makes itself (the core's module, its .wasm, the one-file page) are left.
# cmake -DOUT=DIR -DFILES=a|b|... -DMADE=quorvane.js|... -P copy-page.cmake
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" MADE "${MADE}")
file(MAKE_DIRECTORY ${OUT})
set(names ${MADE})
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  list(APPEND names ${name})
endforeach()
file(GLOB present RELATIVE ${OUT} ${OUT}/*)
foreach(name ${present})
  if(NOT IS_DIRECTORY ${OUT}/${name} AND NOT name IN_LIST names)
    file(REMOVE ${OUT}/${name})
  endif()
endforeach()
file(COPY ${FILES} DESTINATION ${OUT})
