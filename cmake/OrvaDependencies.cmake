# Every dependency comes from a Debian package; ./dev installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
# The codecs and libcrypto are linked from their static archives where Debian ships them: a
# previewer starts for every entry a user looks at, and each shared object it loads costs
# start-up time (mapping and relocation) that showed in every run of the command.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)
find_package(KF5SyntaxHighlighting REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
# The name the dynamic linker knows libarchive by (libarchive.so.13), which the archive volume
# loads when it first reads an archive.
find_library(ORVA_LIBARCHIVE_FILE NAMES archive HINTS ${LIBARCHIVE_LIBRARY_DIRS} REQUIRED)
find_program(ORVA_READELF NAMES readelf REQUIRED)
execute_process(COMMAND ${ORVA_READELF} -d ${ORVA_LIBARCHIVE_FILE} OUTPUT_VARIABLE libarchive_dynamic)
if(NOT libarchive_dynamic MATCHES "Library soname: \\[([^]]+)\\]")
  message(FATAL_ERROR "libarchive: no soname in ${ORVA_LIBARCHIVE_FILE}")
endif()
set(ORVA_LIBARCHIVE_SONAME ${CMAKE_MATCH_1})

# orva_soname(VAR MODULE LIB): the pkg-config module MODULE's headers as MODULE_INCLUDE_DIRS, and
# in VAR the name the dynamic linker knows library LIB by, for a library that is loaded with
# dlopen when it is first needed rather than linked: the picture decoders of the less common
# formats bring dozens of shared libraries whose loading would cost every start of a previewer.
function(orva_soname var module lib)
  pkg_check_modules(${module} REQUIRED ${module})
  set(${module}_INCLUDE_DIRS ${${module}_INCLUDE_DIRS} PARENT_SCOPE)
  find_library(${var}_FILE NAMES ${lib} HINTS ${${module}_LIBRARY_DIRS} REQUIRED)
  execute_process(COMMAND ${ORVA_READELF} -d ${${var}_FILE} OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "${lib}: no soname in ${${var}_FILE}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
orva_soname(ORVA_LIBTIFF_SONAME libtiff-4 tiff)
orva_soname(ORVA_LIBHEIF_SONAME libheif heif)
orva_soname(ORVA_LIBJXL_SONAME libjxl jxl)
orva_soname(ORVA_LIBRSVG_SONAME librsvg-2.0 rsvg-2)
# ffmpeg's libraries, which read the media table and the frame of a video in one open of the file.
orva_soname(ORVA_LIBAVFORMAT_SONAME libavformat avformat)
orva_soname(ORVA_LIBAVCODEC_SONAME libavcodec avcodec)
orva_soname(ORVA_LIBSWSCALE_SONAME libswscale swscale)
orva_soname(ORVA_LIBAVUTIL_SONAME libavutil avutil)

# orva_codec(NAME LIB HEADER): an interface target NAME linking lib LIB, its static archive when
# there is one, with the directory of HEADER as a system include directory.
function(orva_codec name lib header)
  if(TARGET ${name})
    return()
  endif()
  find_library(${name}_LIBRARY NAMES lib${lib}.a ${lib} REQUIRED)
  find_path(${name}_INCLUDE_DIR ${header} REQUIRED)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${${name}_LIBRARY})
  target_include_directories(${name} SYSTEM INTERFACE ${${name}_INCLUDE_DIR})
endfunction()
orva_codec(orva_gif gif gif_lib.h)
orva_codec(orva_turbojpeg turbojpeg turbojpeg.h)
# The JPEG decoder uses libjpeg's own API (jpeglib.h), which the static turbojpeg archive carries
# inside it; a shared libturbojpeg does not export it, so then libjpeg is linked as well.
find_path(orva_jpeglib_INCLUDE_DIR jpeglib.h REQUIRED)
target_include_directories(orva_turbojpeg SYSTEM INTERFACE ${orva_jpeglib_INCLUDE_DIR})
if(NOT orva_turbojpeg_LIBRARY MATCHES "\\.a$")
  find_library(orva_jpeglib_LIBRARY NAMES jpeg REQUIRED)
  target_link_libraries(orva_turbojpeg INTERFACE ${orva_jpeglib_LIBRARY})
endif()
orva_codec(orva_webp webp webp/decode.h)
orva_codec(orva_webpdemux webpdemux webp/demux.h)
orva_codec(orva_exif exif libexif/exif-data.h)
# PCRE2 with 16-bit units runs the language definitions' patterns, as it does inside Qt.
orva_codec(orva_pcre2 pcre2-16 pcre2.h)
target_link_libraries(orva_webpdemux INTERFACE orva_webp)
if(ORVA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
