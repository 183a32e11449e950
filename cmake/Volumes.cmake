# The firmware's volumes, built from ZoltPkg/Volumes.layout by FvTool once
# every image is built: build/<flavour>/Volumes/<NAME>.fv and volumes.map.
#
# FvTool runs on the build machine in both flavours (cmake/HostTools.cmake).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/HostTools.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PcdDatabase.cmake)

# Called once every image is declared (deferred to the end of the top level).
function(_uefi_build_volumes)
  set(Layout ${PROJECT_SOURCE_DIR}/ZoltPkg/Volumes.layout)
  set(OutDir ${CMAKE_BINARY_DIR}/Volumes)
  get_property(Images GLOBAL PROPERTY UEFI_IMAGES)
  set(Lines "")
  set(ImageTargets "")
  foreach(Image ${Images})
    get_target_property(FileGuid ${Image} UEFI_IMAGE_FILE_GUID)
    list(APPEND Lines "${Image} $<TARGET_FILE:${Image}> ${FileGuid}")
    list(APPEND ImageTargets ${Image})
  endforeach()
  # Data that layout lines put into raw sections ("raw NAME"), such as the
  # configuration database's parts.
  get_property(Data GLOBAL PROPERTY UEFI_VOLUME_DATA)
  foreach(Entry ${Data})
    string(REPLACE "|" ";" Fields "${Entry}")
    list(GET Fields 0 Name)
    list(GET Fields 1 Path)
    list(GET Fields 2 Target)
    list(APPEND Lines "${Name} ${Path} 00000000-0000-0000-0000-000000000000")
    list(APPEND ImageTargets ${Target} ${Path})
  endforeach()
  set(MapFile ${CMAKE_BINARY_DIR}/Volumes.images)
  file(GENERATE OUTPUT ${MapFile} CONTENT "$<JOIN:${Lines},\n>\n")

  # The depex sources the layout names, so that a change rebuilds the volumes.
  file(STRINGS ${Layout} LayoutLines)
  set(DepexSources "")
  foreach(Line ${LayoutLines})
    if(Line MATCHES "^[^#]*[ \t]depex[ \t]+([^ \t#]+)")
      get_filename_component(Source ${CMAKE_MATCH_1} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR}/ZoltPkg)
      list(APPEND DepexSources ${Source})
    endif()
  endforeach()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Layout})
  file(GLOB_RECURSE GuidSources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/BasePkg/Include/*.h ${PROJECT_SOURCE_DIR}/ModulePkg/Include/*.h)

  uefi_build_tool(FvTool ${PROJECT_SOURCE_DIR}/Tools/FirmwareVolume Program Depends)
  add_custom_command(
    OUTPUT ${OutDir}/volumes.map
    COMMAND ${Program} layout ${Layout} --images ${MapFile} --flavour ${FLAVOUR}
            --guids ${PROJECT_SOURCE_DIR}/BasePkg --guids ${PROJECT_SOURCE_DIR}/ModulePkg -o ${OutDir}
    DEPENDS ${Layout} ${MapFile} ${DepexSources} ${GuidSources} ${ImageTargets} ${Depends}
    COMMENT "Building the firmware volumes of ZoltPkg/Volumes.layout"
    VERBATIM)
  # The host flavour's whole firmware image for hostvm boot: the boot volume
  # followed by the DXE volume.
  set(Outputs ${OutDir}/volumes.map)
  if(FLAVOUR STREQUAL "host")
    add_custom_command(
      OUTPUT ${OutDir}/FIRMWARE.fd
      COMMAND sh -c "cat BOOT.fv DXE.fv > FIRMWARE.fd"
      WORKING_DIRECTORY ${OutDir}
      DEPENDS ${OutDir}/volumes.map
      COMMENT "Writing the host firmware image Volumes/FIRMWARE.fd"
      VERBATIM)
    list(APPEND Outputs ${OutDir}/FIRMWARE.fd)
  endif()
  add_custom_target(FirmwareVolumes ALL DEPENDS ${Outputs})
  # The second host firmware image, FIRMWARE-PE32.fd: the same boot volume
  # followed by the firmware flavour's DXE volume, whose drivers, front page
  # and Shell are PE32+ images. Written on every build once the firmware
  # flavour's build has its DXE volume (that build is not this one's to
  # run), and removed while it has none.
  if(FLAVOUR STREQUAL "host")
    set(FirmwareDxe ${FIRMWARE_BUILD_DIR}/Volumes/DXE.fv)
    add_custom_target(FirmwarePe32Image ALL
      COMMAND sh -c "if [ -f \"$1\" ]; then cat BOOT.fv \"$1\" > FIRMWARE-PE32.fd.new && mv FIRMWARE-PE32.fd.new FIRMWARE-PE32.fd; else rm -f FIRMWARE-PE32.fd; fi"
              sh ${FirmwareDxe}
      WORKING_DIRECTORY ${OutDir}
      BYPRODUCTS ${OutDir}/FIRMWARE-PE32.fd
      COMMENT "Writing the host firmware image Volumes/FIRMWARE-PE32.fd with the firmware flavour's DXE volume"
      VERBATIM)
    add_dependencies(FirmwarePe32Image FirmwareVolumes)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _uefi_build_volumes)
