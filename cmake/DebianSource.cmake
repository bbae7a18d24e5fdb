# Libraries that Debian packages for Linux but not for MinGW, cross-built
# from Debian's source packages as part of the build.
#
#   diff_debian_source_library(NAME name PACKAGE source-package
#       [VERSION_OF binary-package] LIBRARIES lib/libx.a... [CMAKE_ARGS -D...]
#       [DEPENDS name...] [PATCH_COMMAND command...])
#
# Fetches PACKAGE's source (cmake/fetch-debian-source.sh; the version of the
# installed VERSION_OF package if given, so that the native and the cross
# build use the same source), builds it with this build's toolchain file and
# installs it below the build tree, in _deps/NAME. Defines the imported
# target NAME: its static LIBRARIES and their include folder. Everything is
# kept in the build tree: a rebuild does nothing, a fresh build tree fetches
# once. The source is built in Release, static, with CMAKE_ARGS, after the
# libraries named by DEPENDS (defined the same way), and after PATCH_COMMAND
# has run in its source folder.
include(ExternalProject)

function(diff_debian_source_library)
  cmake_parse_arguments(ARG "" "NAME;PACKAGE;VERSION_OF" "LIBRARIES;CMAKE_ARGS;DEPENDS;PATCH_COMMAND"
                        ${ARGN})
  set(version "")
  if(ARG_VERSION_OF)
    execute_process(COMMAND dpkg-query -W "-f=\${source:Version}" "${ARG_VERSION_OF}"
                    OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      set(version "")
    endif()
  endif()
  if(version STREQUAL "")
    set(label "${ARG_PACKAGE}")
  else()
    set(label "${ARG_PACKAGE} ${version}")
  endif()

  # The toolchain file as CMake found it: relative to the build tree, else
  # to the source tree.
  set(toolchain "${CMAKE_TOOLCHAIN_FILE}")
  if(toolchain AND NOT IS_ABSOLUTE "${toolchain}")
    if(EXISTS "${CMAKE_BINARY_DIR}/${toolchain}")
      set(toolchain "${CMAKE_BINARY_DIR}/${toolchain}")
    else()
      set(toolchain "${CMAKE_SOURCE_DIR}/${toolchain}")
    endif()
  endif()

  set(prefix "${CMAKE_BINARY_DIR}/_deps/${ARG_NAME}")
  set(install "${prefix}/install")
  set(libraries "")
  foreach(lib IN LISTS ARG_LIBRARIES)
    list(APPEND libraries "${install}/${lib}")
  endforeach()
  set(depends "")
  foreach(dependency IN LISTS ARG_DEPENDS)
    list(APPEND depends ${dependency}_build)
  endforeach()
  if(NOT ARG_PATCH_COMMAND)
    set(ARG_PATCH_COMMAND "")
  endif()
  ExternalProject_Add(${ARG_NAME}_build
    PREFIX "${prefix}"
    DEPENDS ${depends}
    PATCH_COMMAND ${ARG_PATCH_COMMAND}
    SOURCE_DIR "${prefix}/source"
    INSTALL_DIR "${install}"
    DOWNLOAD_COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/fetch-debian-source.sh" ${ARG_PACKAGE}
                     "${version}" "${prefix}/source"
    DOWNLOAD_EXTRACT_TIMESTAMP ON
    UPDATE_COMMAND ""
    CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${toolchain}" "-DCMAKE_INSTALL_PREFIX=${install}"
               -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF ${ARG_CMAKE_ARGS}
    BUILD_BYPRODUCTS ${libraries}
    LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
    COMMENT "${label}: Debian source package, cross-built")

  # The include folder must exist when the imported target is defined.
  file(MAKE_DIRECTORY "${install}/include")
  add_library(${ARG_NAME} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${ARG_NAME} INTERFACE "${install}/include")
  target_link_libraries(${ARG_NAME} INTERFACE ${libraries})
  add_dependencies(${ARG_NAME} ${ARG_NAME}_build)
endfunction()

# The Xiph codecs that libsndfile reads and writes FLAC, Ogg Vorbis and Ogg
# Opus with: static, without their programs, tests or documents.
function(diff_xiph_cross_build)
  set(quiet -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF -DCMAKE_INSTALL_LIBDIR=lib
            -DCMAKE_INSTALL_INCLUDEDIR=include)
  diff_debian_source_library(NAME ogg_cross PACKAGE libogg VERSION_OF libogg-dev
    LIBRARIES lib/libogg.a CMAKE_ARGS ${quiet})
  set(ogg "${CMAKE_BINARY_DIR}/_deps/ogg_cross/install")
  # The codecs find libogg by its package configuration.
  set(with_ogg "-DOgg_DIR=${ogg}/lib/cmake/Ogg" "-DOGG_INCLUDE_DIR=${ogg}/include"
               "-DOGG_LIBRARY=${ogg}/lib/libogg.a")
  diff_debian_source_library(NAME flac_cross PACKAGE flac VERSION_OF libflac-dev
    LIBRARIES lib/libFLAC.a DEPENDS ogg_cross
    CMAKE_ARGS ${quiet} ${with_ogg} -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF
               -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON
               -DWITH_STACK_PROTECTOR=OFF -DINSTALL_PKGCONFIG_MODULES=OFF)
  diff_debian_source_library(NAME vorbis_cross PACKAGE libvorbis VERSION_OF libvorbis-dev
    LIBRARIES lib/libvorbisenc.a lib/libvorbis.a DEPENDS ogg_cross
    CMAKE_ARGS ${quiet} ${with_ogg})
  # Its release lacks the file that sets a default build type; this build
  # names one.
  diff_debian_source_library(NAME opus_cross PACKAGE opus VERSION_OF libopus-dev
    LIBRARIES lib/libopus.a
    PATCH_COMMAND "${CMAKE_COMMAND}" -E touch opus_buildtype.cmake
    CMAKE_ARGS ${quiet} -DOPUS_STACK_PROTECTOR=OFF -DOPUS_INSTALL_PKG_CONFIG_MODULE=OFF)
endfunction()

# libsndfile with its built-in formats (WAV, AIFF, AU, CAF, W64, RF64...) and
# FLAC, Ogg Vorbis and Ogg Opus through the Xiph codecs above; no MPEG.
function(diff_sndfile_cross_build out_target)
  diff_xiph_cross_build()
  set(deps "${CMAKE_BINARY_DIR}/_deps")
  diff_debian_source_library(NAME sndfile_cross PACKAGE libsndfile VERSION_OF libsndfile1-dev
    LIBRARIES lib/libsndfile.a
    DEPENDS ogg_cross flac_cross vorbis_cross opus_cross
    CMAKE_ARGS -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF
               -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF
               -DENABLE_PACKAGE_CONFIG=OFF -DINSTALL_PKGCONFIG_MODULE=OFF -DINSTALL_MANPAGES=OFF
               # The codecs by their package configurations, which carry
               # their link interfaces.
               -DCMAKE_FIND_PACKAGE_PREFER_CONFIG=ON
               "-DOgg_DIR=${deps}/ogg_cross/install/lib/cmake/Ogg"
               "-DFLAC_DIR=${deps}/flac_cross/install/lib/cmake/FLAC"
               "-DVorbis_DIR=${deps}/vorbis_cross/install/lib/cmake/Vorbis"
               "-DOpus_DIR=${deps}/opus_cross/install/lib/cmake/Opus")
  # A static libsndfile leaves the codecs to the program's link, in this
  # order; FLAC's headers declare its functions for a static library so.
  target_link_libraries(sndfile_cross INTERFACE
    "${deps}/flac_cross/install/lib/libFLAC.a" "${deps}/vorbis_cross/install/lib/libvorbisenc.a"
    "${deps}/vorbis_cross/install/lib/libvorbis.a" "${deps}/opus_cross/install/lib/libopus.a"
    "${deps}/ogg_cross/install/lib/libogg.a")
  target_compile_definitions(sndfile_cross INTERFACE FLAC__NO_DLL)
  set(${out_target} sndfile_cross PARENT_SCOPE)
endfunction()

# KissFFT in single precision, as Debian's libkissfft-dev has it.
function(diff_kissfft_cross_build out_target)
  diff_debian_source_library(NAME kissfft_cross PACKAGE kissfft VERSION_OF libkissfft-dev
    LIBRARIES lib/libkissfft-float.a
    # Its install folders come from GNUInstallDirs only on Unix: named here.
    CMAKE_ARGS -DKISSFFT_STATIC=ON -DKISSFFT_TEST=OFF -DKISSFFT_TOOLS=OFF -DKISSFFT_OPENMP=OFF
               -DKISSFFT_PKGCONFIG=OFF -DKISSFFT_DATATYPE=float -DCMAKE_INSTALL_LIBDIR=lib
               -DCMAKE_INSTALL_INCLUDEDIR=include -DCMAKE_INSTALL_BINDIR=bin)
  # The headers are in include/kissfft; the scalar type is the library's.
  set(include "${CMAKE_BINARY_DIR}/_deps/kissfft_cross/install/include/kissfft")
  file(MAKE_DIRECTORY "${include}")
  target_include_directories(kissfft_cross INTERFACE "${include}")
  target_compile_definitions(kissfft_cross INTERFACE kiss_fft_scalar=float)
  set(${out_target} kissfft_cross PARENT_SCOPE)
endfunction()

# libsamplerate (its sinc converters; no examples, tests or installed docs).
function(diff_samplerate_cross_build out_target)
  diff_debian_source_library(NAME samplerate_cross PACKAGE libsamplerate
    VERSION_OF libsamplerate0-dev
    LIBRARIES lib/libsamplerate.a
    CMAKE_ARGS -DBUILD_TESTING=OFF -DLIBSAMPLERATE_EXAMPLES=OFF)
  set(${out_target} samplerate_cross PARENT_SCOPE)
endfunction()

# libebur128: loudness, loudness range and true peak (no tests).
function(diff_ebur128_cross_build out_target)
  diff_debian_source_library(NAME ebur128_cross PACKAGE libebur128 VERSION_OF libebur128-dev
    LIBRARIES lib/libebur128.a
    CMAKE_ARGS -DENABLE_TESTS=OFF -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include)
  set(${out_target} ebur128_cross PARENT_SCOPE)
endfunction()
