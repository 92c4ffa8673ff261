# tessarine_layer(NAME [SOURCES file...] [LIBS item...]): the static library
# tessarine_layer_NAME of src/NAME/ (every .cpp there but the tests and the process entries,
# found again whenever a file is added), linking the libraries of the layers NAME uses
# (cmake/layer_uses.cmake) and LIBS. With TESSARINE_LAYER_LINK_CHECKS, the library is also
# linked whole into tessarine_layer_NAME_links, a program built with the rest, which fails
# to link when the layer calls into a layer it does not use.
include(${CMAKE_CURRENT_LIST_DIR}/layer_uses.cmake)

if(TESSARINE_LAYER_LINK_CHECKS)
  add_custom_target(layer_link_checks ALL)
  # lld links the largest of these programs several times faster than the default linker;
  # the programs are never run, so they carry no debug information.
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TESSARINE_HAVE_LLD)
endif()

function(tessarine_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  if(NOT name IN_LIST TESSARINE_LAYERS)
    message(FATAL_ERROR "${name} is not a layer (cmake/layer_uses.cmake)")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$|/main_[a-z]+\\.cpp$")
  set(lib tessarine_layer_${name})
  add_library(${lib} STATIC ${sources} ${arg_SOURCES})
  target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(used IN LISTS TESSARINE_USES_${name})
    if(NOT TARGET tessarine_layer_${used})
      message(FATAL_ERROR "layer ${name} uses ${used}, which this build does not make")
    endif()
    target_link_libraries(${lib} PUBLIC tessarine_layer_${used})
  endforeach()
  target_link_libraries(${lib} PUBLIC ${arg_LIBS})

  if(TESSARINE_LAYER_LINK_CHECKS)
    add_executable(${lib}_links ${CMAKE_SOURCE_DIR}/cmake/layer_links.cpp)
    target_link_libraries(${lib}_links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    target_link_options(${lib}_links PRIVATE -Wl,--strip-debug)
    if(TESSARINE_HAVE_LLD)
      target_link_options(${lib}_links PRIVATE -fuse-ld=lld)
    endif()
    add_dependencies(layer_link_checks ${lib}_links)
  endif()
endfunction()
