# Programs of Tools/ that the build runs on the build machine (the string
# package builder, FvTool).
#
#   uefi_build_tool(Name SourceDir OutProgram OutDepends)
#       Sets OutProgram to the program and OutDepends to what a step that
#       runs it must depend on. The host flavour builds the program as a
#       target of the tree. The firmware flavour cross-compiles everything
#       else, so it builds the program's folder as a CMake project of its own
#       with the build machine's compiler (ExternalProject, into
#       <build>/HostTools/<Name>), once, before the first step needs it.
include_guard(GLOBAL)

function(uefi_build_tool Name SourceDir OutProgram OutDepends)
  if(NOT FLAVOUR STREQUAL "firmware")
    set(${OutProgram} $<TARGET_FILE:${Name}> PARENT_SCOPE)
    set(${OutDepends} ${Name} PARENT_SCOPE)
    return()
  endif()
  set(BinaryDir ${CMAKE_BINARY_DIR}/HostTools/${Name})
  set(Program ${BinaryDir}/${Name})
  if(NOT TARGET ${Name}Host)
    include(ExternalProject)
    ExternalProject_Add(${Name}Host
      SOURCE_DIR ${SourceDir}
      BINARY_DIR ${BinaryDir}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${BinaryDir} --target ${Name}
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${Program}
      INSTALL_COMMAND ""
      STEP_TARGETS build)
  endif()
  set(${OutProgram} ${Program} PARENT_SCOPE)
  set(${OutDepends} ${Name}Host ${Program} PARENT_SCOPE)
endfunction()
