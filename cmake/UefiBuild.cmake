# Declares libraries, images and tests once for both flavours.
#
#   uefi_library(Name SOURCES ... [HOST_SOURCES ...] [FIRMWARE_SOURCES ...]
#                [LIBRARIES ...] [INCLUDES ...]
#                [CONSTRUCTOR Function [CONSTRUCTOR_ORDER N]] [DESTRUCTOR Function])
#       A static library of system code, built with the freestanding rules.
#       CONSTRUCTOR and DESTRUCTOR name the functions that every image linking
#       the library runs at its start and end (see "Image start-up" below).
#   uefi_image(Name TYPE APPLICATION|DRIVER|RUNTIME_DRIVER|PEIM SOURCES ...
#              [LIBRARIES ...] [ENTRY symbol] [ASSERT_POLICY WAIT|SPIN|BREAKPOINT])
#       firmware: Name.efi, a PE32+ image; host: Name.so, a loadable module
#       that exports only its entry point and the machine binding.
#       ASSERT_POLICY is what follows a failed assertion: an inline wait for a
#       debugger (the default), SpinForever, or a breakpoint trap.
#       MODULE_ENTRY, UNLOAD, FILE_GUID and PRINT_BUFFER_SIZE: see "Image
#       start-up" below.
#   host_test(Name SOURCES ... [LIBRARIES ...] [ASSERT_POLICY ...])
#       A GoogleTest program run by ctest (host flavour only); it links an
#       after-assert policy like an image does (WAIT unless told otherwise).
#   fuzz_target(Name SOURCES ... [LIBRARIES ...])
#       A libFuzzer program (host flavour with FUZZ on, clang), listed in the
#       global property FUZZ_TARGETS and built by the target fuzz-targets
#       (add_dependencies on it for the images it loads).
#   fuzz_seeds(Name FILES ...)
#       Copies FILES into <build>/seeds/<Name>, which the fuzz runs read as
#       inputs to start from beside the target's own corpus.
#   fuzz_untraced_comparisons(Source ...)
#       In the fuzz build, compiles the Sources (of the calling folder)
#       without the fuzzer's comparison tracing; their edges are still
#       counted. For loops that compare only lengths, counts and addresses,
#       which teach the fuzzers nothing and cost them a hook call each.
#   fuzz_untraced_host_platform(Name [TRACED Source ...])
#       In the fuzz build, links the fuzz target Name with copies of the host
#       platform's libraries (those declared under HostPkg/) built without
#       the fuzzer's edge counters and comparison tracing; the sanitizers
#       stay. For a target that fuzzes the code the platform runs, whose
#       calls into the platform would otherwise cost it more than its own
#       code. The TRACED sources (absolute paths) keep their tracing.
#   fuzz_untraced_formatter(Target)
#       In the fuzz build, compiles the formatter's sources (BasePrintLib)
#       into Target, an image or a fuzz target of the calling folder, without
#       the fuzzer's comparison tracing; Target then uses them in place of
#       the library's traced ones. For a target that formats only texts of
#       its own (screens, assertion reports), where tracing the formatter's
#       comparisons costs much and teaches nothing. FormatFuzz keeps them.
#   bench_target(Name SOURCES ... [LIBRARIES ...])
#       A Google Benchmark program (host flavour with BENCH on), listed in
#       the global property BENCH_TARGETS.
#
# Image start-up. Every image gets a generated source, <Name>.ImageLists.cpp
# in its build folder (declarations in BasePkg/Include/Library/ImageEntryLib.h),
# that defines:
#   - gImageFileGuid, the image's own file GUID: FILE_GUID when given, else
#     a GUID derived from the image's name;
#   - gConsolePrintBufferSize, the bytes of ConsolePrint's buffer:
#     PRINT_BUFFER_SIZE when given, else 16002.
# An image that names MODULE_ENTRY, its own entry function
# (EFIAPI EFI_STATUS (EFI_HANDLE, EFI_SYSTEM_TABLE *)), also links the entry
# point library of its TYPE (UefiApplicationEntryPoint for APPLICATION,
# UefiDriverEntryPoint for DRIVER and RUNTIME_DRIVER), whose _ModuleEntryPoint
# calls what the generated source defines:
#   - RunLibraryConstructors: the constructors of every library the image
#     links, directly or through other libraries, one call each, each status
#     asserted; the first that fails stops the list, the destructors of the
#     libraries already started run, and the image returns that status
#     without running its entry function;
#   - RunImageEntry: MODULE_ENTRY;
#   - RunLibraryDestructors: the destructors in the reverse order (an
#     application after its entry function returns; a driver when its entry
#     fails, or at unload);
#   - RunImageUnload and gImageHasUnload: UNLOAD (EFIAPI EFI_STATUS
#     (EFI_HANDLE)), which the driver entry point puts in the loaded image's
#     Unload.
# Constructors and destructors take (EFI_HANDLE ImageHandle,
# EFI_SYSTEM_TABLE *SystemTable) and return EFI_STATUS, with EFIAPI. They run
# by CONSTRUCTOR_ORDER, and for equal orders in link order (a library after
# the libraries it links, the image's LIBRARIES in the order given). The
# orders of the support libraries:
#    100 boot services table           500 DXE services table
#    200 runtime services table        600 ACPI timer (DXE form)
#    300 device path utilities         700 HOB list
#    400 HII services                 1000 everything else (the default)
#    450 PCI access (host bridge)
# Nothing runs before the entry point: there are no global constructors. The
# lists are written once every target of the tree is known (a call deferred
# to the end of the top-level directory), so an image may link libraries
# declared after it.
#   PEI modules take other arguments and have no entry point library here
#   yet: MODULE_ENTRY is refused for TYPE PEIM.
include_guard(GLOBAL)

set(UEFI_SYSTEM_FLAGS
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  -ffunction-sections -fdata-sections
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(FLAVOUR STREQUAL "firmware")
  list(APPEND UEFI_SYSTEM_FLAGS
    -ffreestanding -nostdlibinc
    -fno-ms-compatibility -fno-ms-extensions -fno-delayed-template-parsing
    -mgeneral-regs-only -mno-stack-arg-probe
    -Werror=global-constructors -Werror=exit-time-destructors)
  set(UEFI_FLAVOUR_DEFINE FLAVOUR_FIRMWARE=1)
else()
  list(APPEND UEFI_SYSTEM_FLAGS -fPIC -fvisibility=hidden -fvisibility-inlines-hidden)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND UEFI_SYSTEM_FLAGS -Werror=global-constructors -Werror=exit-time-destructors)
  endif()
  set(UEFI_FLAVOUR_DEFINE FLAVOUR_HOST=1)
endif()

# Include folders every piece of system code sees.
set(UEFI_INCLUDE_DIRS
  ${PROJECT_SOURCE_DIR}/BasePkg/Include
  ${PROJECT_SOURCE_DIR}/ModulePkg/Include
  ${PROJECT_SOURCE_DIR}/ZuvazOda/Include
  ${PROJECT_SOURCE_DIR}/SecurePkg/Include
  ${PROJECT_SOURCE_DIR}/CpuPkg/Include
  ${PROJECT_SOURCE_DIR}/ZoltPkg/Include)

function(_uefi_system_target Target)
  # Source paths in assertion reports are relative to the tree, so images do
  # not depend on where the tree was built.
  target_compile_options(${Target} PRIVATE ${UEFI_SYSTEM_FLAGS} -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  target_compile_definitions(${Target} PUBLIC ${UEFI_FLAVOUR_DEFINE})
  target_include_directories(${Target} PUBLIC ${UEFI_INCLUDE_DIRS})
  set_target_properties(${Target} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
                        CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ${UEFI_PIC})
endfunction()

function(uefi_library Name)
  cmake_parse_arguments(A "" "CONSTRUCTOR;CONSTRUCTOR_ORDER;DESTRUCTOR"
                        "SOURCES;HOST_SOURCES;FIRMWARE_SOURCES;LIBRARIES;INCLUDES" ${ARGN})
  set(Sources ${A_SOURCES})
  if(FLAVOUR STREQUAL "firmware")
    list(APPEND Sources ${A_FIRMWARE_SOURCES})
  else()
    list(APPEND Sources ${A_HOST_SOURCES})
  endif()
  if(Sources)
    add_library(${Name} STATIC ${Sources})
    _uefi_system_target(${Name})
    target_link_libraries(${Name} PUBLIC ${A_LIBRARIES})
    if(A_INCLUDES)
      target_include_directories(${Name} PUBLIC ${A_INCLUDES})
    endif()
  else()
    add_library(${Name} INTERFACE)
    target_link_libraries(${Name} INTERFACE ${A_LIBRARIES})
    target_include_directories(${Name} INTERFACE ${UEFI_INCLUDE_DIRS} ${A_INCLUDES})
    target_compile_definitions(${Name} INTERFACE ${UEFI_FLAVOUR_DEFINE})
  endif()
  if(A_CONSTRUCTOR OR A_DESTRUCTOR)
    if(NOT A_CONSTRUCTOR_ORDER)
      set(A_CONSTRUCTOR_ORDER ${UEFI_DEFAULT_CONSTRUCTOR_ORDER})
    endif()
    set_target_properties(${Name} PROPERTIES UEFI_CONSTRUCTOR "${A_CONSTRUCTOR}"
                          UEFI_DESTRUCTOR "${A_DESTRUCTOR}" UEFI_CONSTRUCTOR_ORDER ${A_CONSTRUCTOR_ORDER})
  endif()
endfunction()

set(UEFI_SUBSYSTEM_APPLICATION efi_application)
set(UEFI_SUBSYSTEM_DRIVER efi_boot_service_driver)
set(UEFI_SUBSYSTEM_RUNTIME_DRIVER efi_runtime_driver)
# A PEI module is known by its firmware file type; the boot-service driver
# subsystem is a fine value for its header.
set(UEFI_SUBSYSTEM_PEIM efi_boot_service_driver)
# The same subsystems as numbers, for the image checker.
set(UEFI_SUBSYSTEM_NUMBER_efi_application 10)
set(UEFI_SUBSYSTEM_NUMBER_efi_boot_service_driver 11)
set(UEFI_SUBSYSTEM_NUMBER_efi_runtime_driver 12)

set_property(GLOBAL PROPERTY UEFI_IMAGES "")

set(UEFI_DEFAULT_CONSTRUCTOR_ORDER 1000)
set(UEFI_DEFAULT_PRINT_BUFFER_SIZE 16002)
set(UEFI_ENTRY_LIBRARY_APPLICATION UefiApplicationEntryPoint)
set(UEFI_ENTRY_LIBRARY_DRIVER UefiDriverEntryPoint)
set(UEFI_ENTRY_LIBRARY_RUNTIME_DRIVER UefiDriverEntryPoint)
# The namespace of the file GUIDs derived from image names.
set(UEFI_IMAGE_GUID_NAMESPACE 5C1D6B7E-2F0A-4E83-9A61-3B7D0C44E915)

# The C initialiser of a GUID written 8-4-4-4-12.
function(_uefi_guid_initialiser Out Guid)
  string(TOUPPER "${Guid}" Guid)
  set(H "[0-9A-F]")
  set(Pattern "^(${H}${H}${H}${H}${H}${H}${H}${H})-(${H}${H}${H}${H})-(${H}${H}${H}${H})-(${H}${H})(${H}${H})-")
  string(APPEND Pattern "(${H}${H}${H}${H}${H}${H}${H}${H}${H}${H}${H}${H})$")
  if(NOT Guid MATCHES "${Pattern}")
    message(FATAL_ERROR "not a GUID: '${Guid}'")
  endif()
  set(Fields "0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}, 0x${CMAKE_MATCH_3}")
  set(Bytes "0x${CMAKE_MATCH_4}, 0x${CMAKE_MATCH_5}")
  string(REGEX MATCHALL ".." Tail "${CMAKE_MATCH_6}")
  foreach(Byte ${Tail})
    string(APPEND Bytes ", 0x${Byte}")
  endforeach()
  set(${Out} "{${Fields}, {${Bytes}}}" PARENT_SCOPE)
endfunction()

# Appends Target and the system-code libraries it links to the global
# property UEFI_LINK_ORDER, each once, every library after those it links.
function(_uefi_visit_links Target)
  get_property(Seen GLOBAL PROPERTY UEFI_LINK_SEEN)
  if(Target IN_LIST Seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY UEFI_LINK_SEEN ${Target})
  get_target_property(Type ${Target} TYPE)
  if(Type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(Links ${Target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(Links ${Target} LINK_LIBRARIES)
  endif()
  if(Links)
    foreach(Link ${Links})
      if(Link MATCHES "^\\$<LINK_ONLY:(.*)>$")
        set(Link ${CMAKE_MATCH_1})
      endif()
      if(NOT TARGET ${Link})
        continue()
      endif()
      get_target_property(Aliased ${Link} ALIASED_TARGET)
      if(Aliased)
        set(Link ${Aliased})
      endif()
      get_target_property(Imported ${Link} IMPORTED)
      if(NOT Imported)
        _uefi_visit_links(${Link})
      endif()
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY UEFI_LINK_ORDER ${Target})
endfunction()

# Writes the generated source of an image (see "Image start-up").
function(_uefi_write_image_lists Image)
  get_target_property(File ${Image} UEFI_IMAGE_LISTS_FILE)
  get_target_property(Guid ${Image} UEFI_IMAGE_FILE_GUID)
  get_target_property(PrintBufferSize ${Image} UEFI_PRINT_BUFFER_SIZE)
  get_target_property(Entry ${Image} UEFI_MODULE_ENTRY)
  get_target_property(Unload ${Image} UEFI_MODULE_UNLOAD)
  _uefi_guid_initialiser(GuidText "${Guid}")
  set(Text "// Generated by uefi_image() for the image ${Image}; do not edit.\n")
  string(APPEND Text "#include <Library/DebugLib.h>\n#include <Library/ImageEntryLib.h>\n")
  string(APPEND Text "#include <Library/UefiLib.h>\n\n")
  string(APPEND Text "constinit const EFI_GUID gImageFileGuid = ${GuidText};  // ${Guid}\n")
  string(APPEND Text "constinit const UINTN gConsolePrintBufferSize = ${PrintBufferSize};\n")

  if(Entry)
    set_property(GLOBAL PROPERTY UEFI_LINK_SEEN "")
    set_property(GLOBAL PROPERTY UEFI_LINK_ORDER "")
    _uefi_visit_links(${Image})
    get_property(Order GLOBAL PROPERTY UEFI_LINK_ORDER)
    # Sort keys "order;position;library" compare naturally: by order, then
    # by position in the link order.
    set(Keys "")
    set(Position 0)
    foreach(Library ${Order})
      get_target_property(LibraryOrder ${Library} UEFI_CONSTRUCTOR_ORDER)
      if(LibraryOrder)
        list(APPEND Keys "${LibraryOrder}:${Position}:${Library}")
      endif()
      math(EXPR Position "${Position} + 1")
    endforeach()
    list(SORT Keys COMPARE NATURAL)
    set(Declarations "")
    set(Constructors "")
    set(Destructors "")
    # What to undo when the constructor at hand fails: the destructors of
    # the libraries started before it, latest first.
    set(Undo "")
    foreach(Key ${Keys})
      string(REGEX REPLACE "^[0-9]+:[0-9]+:" "" Library "${Key}")
      get_target_property(Constructor ${Library} UEFI_CONSTRUCTOR)
      get_target_property(Destructor ${Library} UEFI_DESTRUCTOR)
      if(Constructor)
        string(APPEND Declarations "EFIAPI EFI_STATUS ${Constructor}(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);\n")
        string(APPEND Constructors "  // ${Library}\n  Status = ${Constructor}(ImageHandle, SystemTable);\n")
        string(APPEND Constructors "  ASSERT_EFI_ERROR (Status);\n  if (EFI_ERROR (Status)) {\n${Undo}    return Status;\n  }\n")
      endif()
      if(Destructor)
        string(APPEND Declarations "EFIAPI EFI_STATUS ${Destructor}(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);\n")
        set(Undo "    ${Destructor}(ImageHandle, SystemTable);\n${Undo}")
        set(Destructors "  // ${Library}\n  Status = ${Destructor}(ImageHandle, SystemTable);\n  ASSERT_EFI_ERROR (Status);\n${Destructors}")
      endif()
    endforeach()
    string(APPEND Declarations "EFIAPI EFI_STATUS ${Entry}(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);\n")
    if(Unload)
      string(APPEND Declarations "EFIAPI EFI_STATUS ${Unload}(EFI_HANDLE ImageHandle);\n")
    endif()
    string(APPEND Text "\n${Declarations}\n")
    string(APPEND Text "EFI_STATUS RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {\n")
    string(APPEND Text "  EFI_STATUS Status = EFI_SUCCESS;\n${Constructors}  return Status;\n}\n\n")
    string(APPEND Text "VOID RunLibraryDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {\n")
    string(APPEND Text "  EFI_STATUS Status = EFI_SUCCESS;\n${Destructors}  (VOID)Status;\n}\n\n")
    string(APPEND Text "EFI_STATUS RunImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {\n")
    string(APPEND Text "  return ${Entry}(ImageHandle, SystemTable);\n}\n\n")
    if(Unload)
      string(APPEND Text "constinit const BOOLEAN gImageHasUnload = TRUE;\n")
      string(APPEND Text "EFI_STATUS RunImageUnload(EFI_HANDLE ImageHandle) { return ${Unload}(ImageHandle); }\n")
    else()
      string(APPEND Text "constinit const BOOLEAN gImageHasUnload = FALSE;\n")
      string(APPEND Text "EFI_STATUS RunImageUnload(EFI_HANDLE ImageHandle) { return EFI_UNSUPPORTED; }\n")
    endif()
  endif()
  _uefi_write_if_changed(${File} "${Text}")
endfunction()

# Writes Text to File only when it differs from what the file holds, so that
# a new configure rebuilds nothing.
function(_uefi_write_if_changed File Text)
  set(Old "")
  if(EXISTS ${File})
    file(READ ${File} Old)
  endif()
  if(NOT Old STREQUAL Text)
    file(WRITE ${File} "${Text}")
  endif()
endfunction()

set(UEFI_ASSERT_POLICY_WAIT DebugAssertWaitLib)
set(UEFI_ASSERT_POLICY_SPIN DebugAssertSpinForeverLib)
set(UEFI_ASSERT_POLICY_BREAKPOINT DebugAssertBreakpointLib)

# The library that defines what follows a failed assertion, by policy name.
function(_uefi_assert_policy_library Out Who Policy)
  if(NOT Policy)
    set(Policy WAIT)
  endif()
  set(Library ${UEFI_ASSERT_POLICY_${Policy}})
  if(NOT Library)
    message(FATAL_ERROR "${Who}: unknown ASSERT_POLICY '${Policy}'")
  endif()
  set(${Out} ${Library} PARENT_SCOPE)
endfunction()

# Rewrites a host program or image after its link, in the large writes of a
# plain copy. The linker writes its output in small pieces, and the kernel
# keeps a file written so in page-sized blocks of its cache, which every run
# of the program then maps, and unmaps at its exit, one by one: a short
# hostvm run took a third longer from the linker's file than from a copy of
# it (or from the same file read back after it left the cache). Optimised
# builds only, where the time of a run is what is measured.
function(host_rewrite_after_link Target)
  if(NOT FLAVOUR STREQUAL "firmware" AND NOT SANITIZE)
    add_custom_command(TARGET ${Target} POST_BUILD
      COMMAND cp -- $<TARGET_FILE:${Target}> $<TARGET_FILE:${Target}>.copy
      COMMAND mv -f -- $<TARGET_FILE:${Target}>.copy $<TARGET_FILE:${Target}>
      VERBATIM)
  endif()
endfunction()

# Links a host program or image of an optimised build compactly: sections
# that nothing reaches are dropped, and the relative relocations are packed.
# A short hostvm run maps and relocates less of hostvm and of the Shell: the
# code it runs lies on fewer pages, and the relocation table shrinks from
# some hundred kilobytes to a few. Sanitizer builds link as they are.
function(host_compact_link Target)
  if(NOT FLAVOUR STREQUAL "firmware" AND NOT SANITIZE)
    target_link_options(${Target} PRIVATE -Wl,--gc-sections -Wl,-z,pack-relative-relocs)
  endif()
endfunction()

function(uefi_image Name)
  cmake_parse_arguments(A "" "TYPE;ENTRY;ASSERT_POLICY;MODULE_ENTRY;UNLOAD;FILE_GUID;PRINT_BUFFER_SIZE"
                        "SOURCES;LIBRARIES" ${ARGN})
  _uefi_assert_policy_library(AssertPolicy "uefi_image(${Name})" "${A_ASSERT_POLICY}")
  if(NOT A_ENTRY)
    set(A_ENTRY _ModuleEntryPoint)
  endif()
  set(Subsystem ${UEFI_SUBSYSTEM_${A_TYPE}})
  if(NOT Subsystem)
    message(FATAL_ERROR "uefi_image(${Name}): unknown TYPE '${A_TYPE}'")
  endif()
  # The generated source of "Image start-up", written by a deferred call.
  set(ListsFile ${CMAKE_CURRENT_BINARY_DIR}/${Name}.ImageLists.cpp)
  list(APPEND A_SOURCES ${ListsFile})
  if(A_MODULE_ENTRY)
    set(EntryLibrary ${UEFI_ENTRY_LIBRARY_${A_TYPE}})
    if(NOT EntryLibrary)
      message(FATAL_ERROR "uefi_image(${Name}): no entry point library for TYPE '${A_TYPE}'")
    endif()
    list(APPEND A_LIBRARIES ${EntryLibrary})
  elseif(A_UNLOAD)
    message(FATAL_ERROR "uefi_image(${Name}): UNLOAD needs MODULE_ENTRY")
  endif()
  if(NOT A_FILE_GUID)
    string(UUID A_FILE_GUID NAMESPACE ${UEFI_IMAGE_GUID_NAMESPACE} NAME ${Name} TYPE SHA1 UPPER)
  endif()
  if(NOT A_PRINT_BUFFER_SIZE)
    set(A_PRINT_BUFFER_SIZE ${UEFI_DEFAULT_PRINT_BUFFER_SIZE})
  endif()
  if(FLAVOUR STREQUAL "firmware")
    add_executable(${Name} ${A_SOURCES})
    _uefi_system_target(${Name})
    target_link_libraries(${Name} PRIVATE ${A_LIBRARIES} ${AssertPolicy} FirmwareRuntimeLib)
    set_target_properties(${Name} PROPERTIES SUFFIX ".efi")
    target_link_options(${Name} PRIVATE
      /nodefaultlib /entry:${A_ENTRY} /subsystem:${Subsystem}
      /opt:ref /opt:noicf /timestamp:0 /debug:none /WX)
  else()
    add_library(${Name} MODULE ${A_SOURCES})
    _uefi_system_target(${Name})
    target_link_libraries(${Name} PRIVATE ${A_LIBRARIES} ${AssertPolicy} MachineLib)
    set_target_properties(${Name} PROPERTIES PREFIX "")
    # A host image tells its loader its subsystem, as a PE32+ header would.
    set(SubsystemSource ${CMAKE_CURRENT_BINARY_DIR}/${Name}.subsystem.cpp)
    _uefi_write_if_changed(${SubsystemSource}
      "#include <Base.h>\nIMAGE_EXPORT const UINT16 _gImageSubsystem = ${UEFI_SUBSYSTEM_NUMBER_${Subsystem}};\n")
    target_sources(${Name} PRIVATE ${SubsystemSource})
    set(Exports "${A_ENTRY}; HostMachineBind; _gImageSubsystem;")
    if(NOT SANITIZE)
      # Without the sanitizers hostvm is one static program, which has no C
      # library to share with an image: the image needs none (the loader
      # hands it the block functions the compiler calls), and every symbol it
      # uses is checked at link time.
      target_link_libraries(${Name} PRIVATE HostImageRuntimeLib)
      target_link_options(${Name} PRIVATE -nostdlib -Wl,-z,defs -Wl,--undefined=HostImageRuntimeBind)
      string(APPEND Exports " HostImageRuntimeBind;")
      host_compact_link(${Name})
      host_rewrite_after_link(${Name})
    endif()
    set(Script ${CMAKE_CURRENT_BINARY_DIR}/${Name}.exports)
    _uefi_write_if_changed(${Script} "{ global: ${Exports} local: *; };\n")
    target_link_options(${Name} PRIVATE
      -Wl,--version-script=${Script} -Wl,-Bsymbolic
      -Wl,--undefined=${A_ENTRY} -Wl,--undefined=HostMachineBind)
  endif()
  set_target_properties(${Name} PROPERTIES UEFI_SUBSYSTEM_NUMBER ${UEFI_SUBSYSTEM_NUMBER_${Subsystem}})
  set_target_properties(${Name} PROPERTIES UEFI_IMAGE_LISTS_FILE ${ListsFile} UEFI_IMAGE_FILE_GUID ${A_FILE_GUID}
                        UEFI_PRINT_BUFFER_SIZE ${A_PRINT_BUFFER_SIZE} UEFI_MODULE_ENTRY "${A_MODULE_ENTRY}"
                        UEFI_MODULE_UNLOAD "${A_UNLOAD}")
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _uefi_write_image_lists [[${Name}]])")
  set_property(GLOBAL APPEND PROPERTY UEFI_IMAGES ${Name})
endfunction()

function(host_test Name)
  cmake_parse_arguments(A "" "ASSERT_POLICY" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT FLAVOUR STREQUAL "host")
    return()
  endif()
  _uefi_assert_policy_library(AssertPolicy "host_test(${Name})" "${A_ASSERT_POLICY}")
  add_executable(${Name} ${A_SOURCES})
  target_link_libraries(${Name} PRIVATE ${A_LIBRARIES} ${AssertPolicy} GTest::gtest GTest::gtest_main)
  target_include_directories(${Name} PRIVATE ${UEFI_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/HostPkg/Include)
  set_target_properties(${Name} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON)
  add_test(NAME ${Name} COMMAND ${Name})
endfunction()

set_property(GLOBAL PROPERTY FUZZ_TARGETS "")
if(FLAVOUR STREQUAL "host" AND FUZZ)
  # Every fuzz program with what it loads, and none of the tests: what CI's
  # fuzz step builds (cmake --build --preset fuzz --target fuzz-targets).
  add_custom_target(fuzz-targets)
endif()
set_property(GLOBAL PROPERTY BENCH_TARGETS "")

# A host program that calls system code: the include folders, the after-assert
# policy and the machine layer of a test, without GoogleTest.
function(_uefi_host_program Name Who)
  cmake_parse_arguments(A "" "" "SOURCES;LIBRARIES" ${ARGN})
  _uefi_assert_policy_library(AssertPolicy "${Who}" WAIT)
  add_executable(${Name} ${A_SOURCES})
  target_link_libraries(${Name} PRIVATE ${A_LIBRARIES} ${AssertPolicy} MachineLib HostMachine)
  target_include_directories(${Name} PRIVATE ${UEFI_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/HostPkg/Include)
  set_target_properties(${Name} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON)
endfunction()

function(fuzz_target Name)
  if(NOT FLAVOUR STREQUAL "host" OR NOT FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "fuzz_target(${Name}): libFuzzer needs clang (preset fuzz)")
  endif()
  _uefi_host_program(${Name} "fuzz_target(${Name})" ${ARGN})
  target_compile_options(${Name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${Name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY FUZZ_TARGETS ${Name})
  add_dependencies(fuzz-targets ${Name})
endfunction()

function(fuzz_untraced_comparisons)
  if(FLAVOUR STREQUAL "host" AND FUZZ)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
  endif()
endfunction()

function(fuzz_untraced_formatter Target)
  if(FLAVOUR STREQUAL "host" AND FUZZ AND TARGET ${Target})
    set(Sources ${PROJECT_SOURCE_DIR}/BasePkg/Library/BasePrintLib/PrintLib.cpp
                ${PROJECT_SOURCE_DIR}/BasePkg/Library/BasePrintLib/PrintLibInternal.cpp)
    target_sources(${Target} PRIVATE ${Sources})
    # Source properties set here are the calling folder's: the library's own
    # build of these files keeps its tracing.
    fuzz_untraced_comparisons(${Sources})
  endif()
endfunction()

function(fuzz_untraced_host_platform Name)
  if(NOT TARGET ${Name})
    return()
  endif()
  cmake_parse_arguments(A "" "" "TRACED" ${ARGN})
  # The host platform's folder is read after every other package: the
  # copies are made once the whole tree is known.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _fuzz_untraced_host_platform [[${Name}]] [[${A_TRACED}]])")
endfunction()

# Whether Target is a library of the host platform.
function(_fuzz_is_host_library Target Out)
  set(${Out} FALSE PARENT_SCOPE)
  if(TARGET ${Target})
    get_target_property(Dir ${Target} SOURCE_DIR)
    get_target_property(Type ${Target} TYPE)
    if(Type STREQUAL "STATIC_LIBRARY" AND Dir MATCHES "^${PROJECT_SOURCE_DIR}/HostPkg(/|$)")
      set(${Out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# A list of link items with every host platform library replaced by its
# untraced copy (made on first use).
function(_fuzz_untraced_links Items Traced Out)
  set(Mapped "")
  foreach(Item ${Items})
    set(Wrapped "")
    if(Item MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(Item ${CMAKE_MATCH_1})
      set(Wrapped LINK_ONLY)
    endif()
    _fuzz_is_host_library("${Item}" IsHost)
    if(IsHost)
      _fuzz_untraced_copy(${Item} "${Traced}")
      set(Item ${Item}-untraced)
    endif()
    if(Wrapped)
      set(Item "$<LINK_ONLY:${Item}>")
    endif()
    list(APPEND Mapped "${Item}")
  endforeach()
  set(${Out} "${Mapped}" PARENT_SCOPE)
endfunction()

# Lib-untraced: Lib's sources, include folders, definitions and options,
# compiled without the fuzzer's instrumentation, linked with the untraced
# copies of the platform libraries Lib links.
function(_fuzz_untraced_copy Lib Traced)
  if(TARGET ${Lib}-untraced)
    return()
  endif()
  get_target_property(Dir ${Lib} SOURCE_DIR)
  get_target_property(Sources ${Lib} SOURCES)
  set(Absolute "")
  foreach(Source ${Sources})
    if(NOT IS_ABSOLUTE ${Source})
      set(Source ${Dir}/${Source})
    endif()
    list(APPEND Absolute ${Source})
  endforeach()
  add_library(${Lib}-untraced STATIC ${Absolute})
  foreach(Property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                   INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS COMPILE_FEATURES
                   CXX_STANDARD CXX_STANDARD_REQUIRED POSITION_INDEPENDENT_CODE)
    get_target_property(Value ${Lib} ${Property})
    if(NOT Value STREQUAL "Value-NOTFOUND")
      set_property(TARGET ${Lib}-untraced PROPERTY ${Property} "${Value}")
    endif()
  endforeach()
  target_compile_options(${Lib}-untraced PRIVATE -fno-sanitize=fuzzer-no-link)
  foreach(Source ${Traced})
    if(Source IN_LIST Absolute)
      # Source properties set here are this folder's: the original
      # library's copy of the file keeps its own.
      set_source_files_properties(${Source} PROPERTIES COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  foreach(Property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(Value ${Lib} ${Property})
    if(NOT Value STREQUAL "Value-NOTFOUND")
      _fuzz_untraced_links("${Value}" "${Traced}" Mapped)
      set_property(TARGET ${Lib}-untraced PROPERTY ${Property} "${Mapped}")
    endif()
  endforeach()
endfunction()

# Fails when a library that stays as it is links a platform library: the
# program would hold the platform twice. Roots are Name's own link items.
function(_fuzz_check_no_host_below Name Roots)
  set(Queue "")
  foreach(Item ${Roots})
    _fuzz_is_host_library("${Item}" IsHost)
    if(TARGET ${Item} AND NOT IsHost)
      list(APPEND Queue ${Item})
    endif()
  endforeach()
  set(Seen ${Queue})
  while(Queue)
    list(POP_FRONT Queue Target)
    foreach(Property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(Items ${Target} ${Property})
      foreach(Item ${Items})
        if(Item MATCHES "^\\$<LINK_ONLY:(.*)>$")
          set(Item ${CMAKE_MATCH_1})
        endif()
        if(NOT TARGET ${Item} OR Item IN_LIST Seen)
          continue()
        endif()
        _fuzz_is_host_library(${Item} IsHost)
        if(IsHost)
          message(FATAL_ERROR "fuzz_untraced_host_platform(${Name}): ${Target} links the platform library ${Item}")
        endif()
        list(APPEND Seen ${Item})
        list(APPEND Queue ${Item})
      endforeach()
    endforeach()
  endwhile()
endfunction()

function(_fuzz_untraced_host_platform Name Traced)
  get_target_property(Items ${Name} LINK_LIBRARIES)
  _fuzz_check_no_host_below(${Name} "${Items}")
  _fuzz_untraced_links("${Items}" "${Traced}" Mapped)
  set_property(TARGET ${Name} PROPERTY LINK_LIBRARIES "${Mapped}")
endfunction()

function(fuzz_seeds Name)
  if(NOT TARGET ${Name})
    return()
  endif()
  cmake_parse_arguments(A "" "" "FILES" ${ARGN})
  set(Folder ${CMAKE_BINARY_DIR}/seeds/${Name})
  file(REMOVE_RECURSE ${Folder})
  foreach(File ${A_FILES})
    # One flat folder: the path below the source tree becomes the name.
    file(RELATIVE_PATH Relative ${PROJECT_SOURCE_DIR} ${File})
    string(REPLACE "/" "_" Flat ${Relative})
    configure_file(${File} ${Folder}/${Flat} COPYONLY)
  endforeach()
endfunction()

function(bench_target Name)
  if(NOT FLAVOUR STREQUAL "host" OR NOT BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  _uefi_host_program(${Name} "bench_target(${Name})" ${ARGN})
  target_link_libraries(${Name} PRIVATE benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY BENCH_TARGETS ${Name})
endfunction()

# Lists the fuzz and benchmark programs, one path a line, in fuzz-targets.txt
# and bench-targets.txt of the build folder, for the scripts that run them.
function(_uefi_write_program_lists)
  foreach(Kind FUZZ BENCH)
    get_property(Targets GLOBAL PROPERTY ${Kind}_TARGETS)
    if(Targets)
      set(Files "")
      foreach(Target ${Targets})
        list(APPEND Files $<TARGET_FILE:${Target}>)
      endforeach()
      string(TOLOWER ${Kind} Name)
      file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${Name}-targets.txt CONTENT "$<JOIN:${Files},\n>\n")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _uefi_write_program_lists)

# Adds every sub-folder of the current folder that has a CMakeLists.txt, so
# that a new module or library needs no edit of its parent.
function(add_all_subdirectories)
  file(GLOB Children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT Children)
  foreach(Child ${Children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${Child}/CMakeLists.txt)
      add_subdirectory(${Child})
    endif()
  endforeach()
endfunction()

# String packages built from string source files (uefi_strings).
include(${CMAKE_CURRENT_LIST_DIR}/Strings.cmake)
