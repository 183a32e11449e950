# Firmware images for QEMU's -bios (firmware flavour): a boot volume and a
# DXE volume under the reset-vector block of QemuPkg/ResetVector, written by
# Tools/QemuImage.
#
#   qemu_firmware_image(Output BOOT FILE DXE FILE [DEPENDS FILE...] [AFTER TARGET...])
#       Output: the image. The boot volume runs at 0x820000, the DXE volume
#       at 0x900000. DEPENDS names the files of the steps that write the
#       volumes, AFTER their targets.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/HostTools.cmake)

function(qemu_firmware_image Output)
  cmake_parse_arguments(A "" "BOOT;DXE" "AFTER;DEPENDS" ${ARGN})
  get_property(Block GLOBAL PROPERTY QEMU_RESET_VECTOR)
  uefi_build_tool(QemuImage ${PROJECT_SOURCE_DIR}/Tools/QemuImage Program Depends)
  get_filename_component(Name ${Output} NAME_WE)
  add_custom_command(OUTPUT ${Output}
    COMMAND ${Program} --reset-vector ${Block} --volume ${A_BOOT} 0x820000 --volume ${A_DXE} 0x900000 -o ${Output}
    DEPENDS ${Block} ${A_DEPENDS} ${Depends} ResetVector ${A_AFTER}
    COMMENT "Writing the QEMU firmware image ${Name}"
    VERBATIM)
  add_custom_target(QemuImage${Name} ALL DEPENDS ${Output})
endfunction()
