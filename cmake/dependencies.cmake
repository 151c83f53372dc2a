# libfdt and XZ Embedded, compiled from unmodified source. Debian has no bare-metal build of either,
# so the source comes from its source archive, unless a setting points at a copy.
set(QUARN_LIBFDT_DIR "" CACHE PATH "Where libfdt.h and its source are; empty to download them")
set(QUARN_XZ_EMBEDDED_DIR "" CACHE PATH "Where xz.h and its source are; empty to download them")

include("${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake")

set(libfdt_dir "${QUARN_LIBFDT_DIR}")
if(NOT libfdt_dir)
  unpack_debian_source(libfdt_dir
    PACKAGE device-tree-compiler
    ARCHIVE device-tree-compiler_1.7.2.orig.tar.xz
    SHA256 92d8ca769805ae1f176204230438fe52808f4e1c7944053c9eec0e649b237539
    DIRECTORY dtc-1.7.2/libfdt
    FILES *.c *.h)
endif()

set(xz_embedded_dir "${QUARN_XZ_EMBEDDED_DIR}")
if(NOT xz_embedded_dir)
  # It has no package of its own, but this one carries a public-domain copy.
  unpack_debian_source(xz_embedded_dir
    PACKAGE busybox
    ARCHIVE busybox_1.37.0.orig.tar.bz2
    SHA256 3311dff32e746499f4df0d5df04d7eb396382d7e108bb9250e7b519b837043a4
    DIRECTORY busybox-1.37.0/archival/libarchive/unxz
    FILES xz.h xz_private.h xz_lzma2.h xz_stream.h xz_dec_bcj.c xz_dec_lzma2.c xz_dec_stream.c)
endif()

set(sources fdt.c fdt_empty_tree.c fdt_ro.c fdt_rw.c fdt_sw.c fdt_wip.c)
list(TRANSFORM sources PREPEND "${libfdt_dir}/")
add_library(fdt STATIC ${sources})
target_include_directories(fdt SYSTEM PUBLIC "${libfdt_dir}")
quarn_code(fdt FOREIGN)

set(sources xz_dec_bcj.c xz_dec_lzma2.c xz_dec_stream.c)
list(TRANSFORM sources PREPEND "${xz_embedded_dir}/")
add_library(xz_embedded STATIC ${sources})
target_include_directories(xz_embedded SYSTEM PUBLIC "${xz_embedded_dir}")
target_include_directories(xz_embedded PRIVATE "${PROJECT_SOURCE_DIR}/decompressor")
quarn_code(xz_embedded FOREIGN AFTER_FIX_UP)

if(CMAKE_CROSSCOMPILING)
  # Nearly all of a boot is spent in one loop of this file, which has more live values than the
  # processor has registers. So all that it calls is inlined, and the passes that would keep still
  # more values alive are off. Each option was kept for what scripts/bench measured.
  set(decoder_options
    -O3 --param=max-inline-insns-auto=300 -mtune=cortex-a7 -flive-range-shrinkage
    -fno-expensive-optimizations -fno-schedule-insns -fno-tree-ch -fno-tree-sink)
  set_source_files_properties("${xz_embedded_dir}/xz_dec_lzma2.c" PROPERTIES
    COMPILE_OPTIONS "${decoder_options}")
  set_source_files_properties("${xz_embedded_dir}/xz_dec_bcj.c" PROPERTIES COMPILE_OPTIONS -O2)
endif()
