# String packages of images and libraries, built from string source files by
# the string package builder (Tools/StringPackageBuilder; the format is
# described in its StringSource.h).
#
#   uefi_strings(Target SOURCE file.strings [NAME Symbol])
#       Generates <Symbol>.h (one #define per string id and the declaration
#       of the package array) and <Symbol>.cpp (the array: a 32-bit length
#       that counts itself, then one string package per language, ready for
#       PublishHiiPackages), adds the source to Target and the header's
#       folder to Target's include folders. Symbol defaults to
#       <Target>Strings.
#
# The builder runs on the build machine in both flavours. The host flavour
# builds it as part of the tree (Tools/). The firmware flavour cross-compiles
# everything else, so it builds the builder as a separate CMake project with
# the build machine's own compiler (ExternalProject, into
# <build>/HostTools/StringPackageBuilder), once, before the first string
# package needs it.
include_guard(GLOBAL)

# The builder program and what a generating step must wait for.
function(_uefi_string_package_builder OutProgram OutDepends)
  if(NOT FLAVOUR STREQUAL "firmware")
    set(${OutProgram} $<TARGET_FILE:StringPackageBuilder> PARENT_SCOPE)
    set(${OutDepends} StringPackageBuilder PARENT_SCOPE)
    return()
  endif()
  set(BinaryDir ${CMAKE_BINARY_DIR}/HostTools/StringPackageBuilder)
  set(Program ${BinaryDir}/StringPackageBuilder)
  if(NOT TARGET StringPackageBuilderHost)
    include(ExternalProject)
    ExternalProject_Add(StringPackageBuilderHost
      SOURCE_DIR ${PROJECT_SOURCE_DIR}/Tools/StringPackageBuilder
      BINARY_DIR ${BinaryDir}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${BinaryDir} --target StringPackageBuilder
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${Program}
      INSTALL_COMMAND ""
      STEP_TARGETS build)
  endif()
  set(${OutProgram} ${Program} PARENT_SCOPE)
  set(${OutDepends} StringPackageBuilderHost ${Program} PARENT_SCOPE)
endfunction()

function(uefi_strings Target)
  cmake_parse_arguments(A "" "SOURCE;NAME" "" ${ARGN})
  if(NOT A_SOURCE)
    message(FATAL_ERROR "uefi_strings(${Target}): SOURCE is required")
  endif()
  if(NOT A_NAME)
    set(A_NAME ${Target}Strings)
  endif()
  get_filename_component(Input ${A_SOURCE} ABSOLUTE)
  set(OutDir ${CMAKE_CURRENT_BINARY_DIR}/${Target}.strings)
  set(Header ${OutDir}/${A_NAME}.h)
  set(Source ${OutDir}/${A_NAME}.cpp)
  file(MAKE_DIRECTORY ${OutDir})
  _uefi_string_package_builder(Program Depends)
  add_custom_command(
    OUTPUT ${Header} ${Source}
    COMMAND ${Program} ${Input} --header ${Header} --source ${Source} --symbol ${A_NAME}
    DEPENDS ${Input} ${Depends}
    COMMENT "Building the string packages of ${A_SOURCE}"
    VERBATIM)
  target_sources(${Target} PRIVATE ${Source} ${Header})
  target_include_directories(${Target} PRIVATE ${OutDir})
endfunction()
