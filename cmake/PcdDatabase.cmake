# The configuration database's two parts, written by PcdTool (Tools/PcdDatabase)
# on the build machine from a description, and kept for the volumes.
#
#   uefi_pcd_database(DESCRIPTION PeiName DxeName)
#       Writes <build>/Pcd/<PeiName>.bin and <DxeName>.bin and names them as
#       volume data: a layout line takes them into an image's file with
#       "raw <PeiName>" (cmake/Volumes.cmake).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/HostTools.cmake)

set_property(GLOBAL PROPERTY UEFI_VOLUME_DATA "")

function(uefi_pcd_database Description PeiName DxeName)
  get_filename_component(Description ${Description} ABSOLUTE)
  uefi_build_tool(PcdTool ${PROJECT_SOURCE_DIR}/Tools/PcdDatabase Program Depends)
  set(Out ${CMAKE_BINARY_DIR}/Pcd)
  add_custom_command(OUTPUT ${Out}/${PeiName}.bin ${Out}/${DxeName}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${Out}
    COMMAND ${Program} ${Description} --pei ${Out}/${PeiName}.bin --dxe ${Out}/${DxeName}.bin
    DEPENDS ${Description} ${Depends}
    COMMENT "Writing the configuration database of ${Description}"
    VERBATIM)
  add_custom_target(${PeiName} DEPENDS ${Out}/${PeiName}.bin ${Out}/${DxeName}.bin)
  set_property(GLOBAL APPEND PROPERTY UEFI_VOLUME_DATA "${PeiName}|${Out}/${PeiName}.bin|${PeiName}"
                                                      "${DxeName}|${Out}/${DxeName}.bin|${PeiName}")
endfunction()
