# OpenSSL for the firmware flavour: the few sources of its crypto library
# that the Secure Boot pages call (SHA-256, SHA-384 and SHA-512, and the DER
# object-header parser), compiled freestanding for the PE32+ target from the
# distribution's OpenSSL source package.
#
# The package's upstream tarball is fetched once with apt-get source into the
# build folder (a private apt configuration with the distribution's source
# index, so the machine's own apt setup is left alone; apt checks the
# tarball against the signed index), and only the files needed are
# unpacked. The headers OpenSSL generates at its own configure step come
# from the distribution's development package (libssl-dev), except
# configuration.h, which the shim writes for this target; the shim also
# gives the few C library functions those sources call
# (SecurePkg/Library/BaseCryptLib/FirmwareShim).
include_guard(GLOBAL)

set(OPENSSL_FIRMWARE_SUITE "bookworm" CACHE STRING "The distribution release whose OpenSSL source package is built")
set(OpenSslCache ${CMAKE_BINARY_DIR}/openssl-source)
set(OpenSslSources crypto/sha/sha256.c crypto/sha/sha512.c crypto/asn1/asn1_lib.c)
set(OpenSslUnpacked crypto/sha crypto/asn1/asn1_lib.c crypto/asn1/asn1_local.h include)

file(GLOB OpenSslTree LIST_DIRECTORIES true ${OpenSslCache}/openssl-*/.complete)
if(NOT OpenSslTree)
  message(STATUS "OpenSSL: fetching the ${OPENSSL_FIRMWARE_SUITE} source package into ${OpenSslCache}")
  set(Apt ${OpenSslCache}/apt)
  file(MAKE_DIRECTORY ${Apt}/lists/partial ${Apt}/cache/archives/partial ${OpenSslCache}/download)
  file(WRITE ${Apt}/sources.list
       "deb-src http://deb.debian.org/debian ${OPENSSL_FIRMWARE_SUITE} main\n"
       "deb-src http://deb.debian.org/debian-security ${OPENSSL_FIRMWARE_SUITE}-security main\n")
  set(AptOptions -q -o Dir::Etc::SourceList=${Apt}/sources.list -o Dir::Etc::SourceParts=/nonexistent
      -o Dir::State::Lists=${Apt}/lists -o Dir::Cache=${Apt}/cache)
  # As root, apt would hand the download to its own user, who cannot write
  # into the build folder.
  execute_process(COMMAND id -u OUTPUT_VARIABLE User OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(User STREQUAL "0")
    list(APPEND AptOptions -o APT::Sandbox::User=root)
  endif()
  execute_process(COMMAND apt-get ${AptOptions} update RESULT_VARIABLE UpdateStatus OUTPUT_VARIABLE AptLog
                  ERROR_VARIABLE AptLog)
  if(UpdateStatus EQUAL 0)
    execute_process(COMMAND apt-get ${AptOptions} source --download-only openssl/${OPENSSL_FIRMWARE_SUITE}
                    WORKING_DIRECTORY ${OpenSslCache}/download RESULT_VARIABLE SourceStatus
                    OUTPUT_VARIABLE AptLog ERROR_VARIABLE AptLog)
  endif()
  file(GLOB Tarball ${OpenSslCache}/download/openssl_*.orig.tar.gz)
  if(NOT Tarball)
    message(FATAL_ERROR "OpenSSL: the firmware flavour builds SHA-2 and the DER parser from the "
            "distribution's OpenSSL source package, and apt-get could not fetch it (no network?):\n${AptLog}")
  endif()
  list(GET Tarball 0 Tarball)
  string(REGEX REPLACE ".*/openssl_([^/]*)\\.orig\\.tar\\.gz$" "\\1" Version "${Tarball}")
  set(Members "")
  foreach(Member ${OpenSslUnpacked})
    list(APPEND Members openssl-${Version}/${Member})
  endforeach()
  execute_process(COMMAND tar xzf ${Tarball} ${Members} WORKING_DIRECTORY ${OpenSslCache}
                  RESULT_VARIABLE TarStatus ERROR_VARIABLE TarLog)
  if(NOT TarStatus EQUAL 0)
    message(FATAL_ERROR "OpenSSL: could not unpack ${Tarball}: ${TarLog}")
  endif()
  file(WRITE ${OpenSslCache}/openssl-${Version}/.complete "${Tarball}\n")
  file(GLOB OpenSslTree LIST_DIRECTORIES true ${OpenSslCache}/openssl-*/.complete)
endif()
list(GET OpenSslTree 0 OpenSslTree)
get_filename_component(OpenSslTree ${OpenSslTree} DIRECTORY)

# The generated headers of the distribution's build, without the rest of
# the host's include folder (which must stay out of freestanding code).
set(OpenSslGenerated ${CMAKE_BINARY_DIR}/openssl-generated)
file(GLOB HostOpenSslHeaders /usr/include/openssl/*.h)
if(NOT HostOpenSslHeaders)
  message(FATAL_ERROR "OpenSSL: the generated headers come from libssl-dev (Tools/install-deps.sh installs it)")
endif()
file(COPY ${HostOpenSslHeaders} DESTINATION ${OpenSslGenerated}/openssl)

set(Shim ${PROJECT_SOURCE_DIR}/SecurePkg/Library/BaseCryptLib/FirmwareShim)
set(Sources "")
foreach(Source ${OpenSslSources})
  list(APPEND Sources ${OpenSslTree}/${Source})
endforeach()
add_library(OpenSslFirmware STATIC ${Sources} ${Shim}/OpenSslShim.cpp)
# The shim's folder first (its configuration.h and C headers), then the
# package's own headers, then the generated ones. The target's Windows
# macros are removed so that OpenSSL takes its plain C paths.
# The same folders and macros serve the sources that call it
# (OPENSSL_FIRMWARE_INCLUDES and OPENSSL_FIRMWARE_OPTIONS, given to them
# privately so that nothing else sees the shim's C headers).
set(OPENSSL_FIRMWARE_INCLUDES ${Shim}/Include ${OpenSslTree}/include)
set(OPENSSL_FIRMWARE_OPTIONS -U_WIN32 -U_WIN64 -idirafter ${OpenSslGenerated})
target_include_directories(OpenSslFirmware SYSTEM PRIVATE ${OPENSSL_FIRMWARE_INCLUDES} ${OpenSslTree})
target_compile_options(OpenSslFirmware PRIVATE ${OPENSSL_FIRMWARE_OPTIONS})
target_compile_options(OpenSslFirmware PRIVATE
  -ffreestanding -nostdlibinc -fno-ms-compatibility -fno-ms-extensions -mgeneral-regs-only -mno-stack-arg-probe
  -fno-stack-protector -ffunction-sections -fdata-sections -w)
set_source_files_properties(${Shim}/OpenSslShim.cpp PROPERTIES COMPILE_OPTIONS
  "-fno-exceptions;-fno-rtti;-fno-threadsafe-statics;-std=c++20")
target_link_libraries(OpenSslFirmware PUBLIC UefiMemoryAllocationLib BaseMemoryLibRepStr)
target_include_directories(OpenSslFirmware PRIVATE ${UEFI_INCLUDE_DIRS})
