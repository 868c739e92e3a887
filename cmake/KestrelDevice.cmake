# The platform of the device builds: the three modules against OpenHarmony's own
# libraries, linked by their platform names, and nothing from platform/.
#
# KESTREL_PLATFORM picks where headers and libraries come from:
#   device  the OpenHarmony NDK (its toolchain file sets OHOS): headers and libraries
#           are the SDK's, found in the NDK's sysroot.
#   stubs   a cross build without the NDK, to keep the product portable: headers from
#           platform/include (which follows the platform's API) and from Node.js's
#           Node-API and libuv's own headers; libraries are link-only stubs with the
#           platform's names, made from those headers (KestrelPlatformStubs.cmake).
# Either way each module records the platform's library names as its needs
# (libace_napi.z.so, libjsvm.so, libhilog_ndk.z.so, libuv.so), and a symbol the
# platform does not declare fails the link.

find_package(Threads REQUIRED)

# Targets under the names the product's CMake files use for the platform.
add_library(platform_headers INTERFACE)
add_library(napi INTERFACE)
add_library(jsvm INTERFACE)
add_library(hilog_ndk INTERFACE)
add_library(libuv INTERFACE)
target_link_libraries(napi INTERFACE platform_headers libace_napi.z.so)
target_link_libraries(jsvm INTERFACE platform_headers libjsvm.so)
target_link_libraries(hilog_ndk INTERFACE platform_headers libhilog_ndk.z.so)
target_link_libraries(libuv INTERFACE platform_headers libuv.so)

if(KESTREL_PLATFORM STREQUAL "stubs")
  include(KestrelPlatformStubs)
  kestrel_stage_platform_headers(staged_include)
  target_include_directories(platform_headers SYSTEM INTERFACE
    ${CMAKE_SOURCE_DIR}/platform/include ${staged_include})
  kestrel_platform_stub(ace_napi.z "napi/native_api.h" "napi_;node_api_")
  kestrel_platform_stub(jsvm "ark_runtime/jsvm.h" "OH_JSVM_")
  kestrel_platform_stub(hilog_ndk.z "hilog/log.h" "OH_LOG_")
  kestrel_platform_stub(uv "uv.h" "uv_")
  # A search path, not a link directory: CMake would write those into the run path.
  target_link_options(platform_headers INTERFACE "-L${KESTREL_STUB_DIR}")
elseif(NOT KESTREL_PLATFORM STREQUAL "device")
  message(FATAL_ERROR "KESTREL_PLATFORM must be device or stubs here, not '${KESTREL_PLATFORM}'")
endif()

# Every symbol a module uses must come from a library it names.
add_link_options(-Wl,--no-undefined)
