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
# The builder runs on the build machine in both flavours (cmake/HostTools.cmake).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/HostTools.cmake)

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
  uefi_build_tool(StringPackageBuilder ${PROJECT_SOURCE_DIR}/Tools/StringPackageBuilder Program Depends)
  add_custom_command(
    OUTPUT ${Header} ${Source}
    COMMAND ${Program} ${Input} --header ${Header} --source ${Source} --symbol ${A_NAME}
    DEPENDS ${Input} ${Depends}
    COMMENT "Building the string packages of ${A_SOURCE}"
    VERBATIM)
  target_sources(${Target} PRIVATE ${Source} ${Header})
  target_include_directories(${Target} PRIVATE ${OutDir})
endfunction()
