# Declares libraries, images and tests once for both flavours.
#
#   uefi_library(Name SOURCES ... [HOST_SOURCES ...] [FIRMWARE_SOURCES ...]
#                [LIBRARIES ...] [INCLUDES ...])
#       A static library of system code, built with the freestanding rules.
#   uefi_image(Name TYPE APPLICATION|DRIVER|RUNTIME_DRIVER|PEIM SOURCES ...
#              [LIBRARIES ...] [ENTRY symbol] [ASSERT_POLICY WAIT|SPIN|BREAKPOINT])
#       firmware: Name.efi, a PE32+ image; host: Name.so, a loadable module
#       that exports only its entry point and the machine binding.
#       ASSERT_POLICY is what follows a failed assertion: an inline wait for a
#       debugger (the default), SpinForever, or a breakpoint trap.
#   host_test(Name SOURCES ... [LIBRARIES ...] [ASSERT_POLICY ...])
#       A GoogleTest program run by ctest (host flavour only); it links an
#       after-assert policy like an image does (WAIT unless told otherwise).
#   fuzz_target(Name SOURCES ... [LIBRARIES ...])
#       A libFuzzer program (host flavour with FUZZ on, clang), listed in the
#       global property FUZZ_TARGETS.
#   bench_target(Name SOURCES ... [LIBRARIES ...])
#       A Google Benchmark program (host flavour with BENCH on), listed in
#       the global property BENCH_TARGETS.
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
  cmake_parse_arguments(A "" "" "SOURCES;HOST_SOURCES;FIRMWARE_SOURCES;LIBRARIES;INCLUDES" ${ARGN})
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

function(uefi_image Name)
  cmake_parse_arguments(A "" "TYPE;ENTRY;ASSERT_POLICY" "SOURCES;LIBRARIES" ${ARGN})
  _uefi_assert_policy_library(AssertPolicy "uefi_image(${Name})" "${A_ASSERT_POLICY}")
  if(NOT A_ENTRY)
    set(A_ENTRY _ModuleEntryPoint)
  endif()
  set(Subsystem ${UEFI_SUBSYSTEM_${A_TYPE}})
  if(NOT Subsystem)
    message(FATAL_ERROR "uefi_image(${Name}): unknown TYPE '${A_TYPE}'")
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
    set(Script ${CMAKE_CURRENT_BINARY_DIR}/${Name}.exports)
    file(WRITE ${Script} "{ global: ${A_ENTRY}; HostMachineBind; local: *; };\n")
    target_link_options(${Name} PRIVATE
      -Wl,--version-script=${Script} -Wl,-Bsymbolic
      -Wl,--undefined=${A_ENTRY} -Wl,--undefined=HostMachineBind)
  endif()
  set_target_properties(${Name} PROPERTIES UEFI_SUBSYSTEM_NUMBER ${UEFI_SUBSYSTEM_NUMBER_${Subsystem}})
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
