# Third-party dependencies. scripts/bootstrap installs the Debian packages and unpacks
# Node.js 18 (shared library and headers) into build/deps/node18.

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
# libuv under the name the product links, as on the device builds.
add_library(libuv INTERFACE)
target_link_libraries(libuv INTERFACE PkgConfig::LIBUV)
find_package(LibArchive REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

set(KESTREL_NODE_ROOT "${CMAKE_SOURCE_DIR}/build/deps/node18" CACHE PATH
    "Root of the unpacked libnode108 and libnode-dev packages")
set(KESTREL_NODE_LIBDIR "${KESTREL_NODE_ROOT}/usr/lib/x86_64-linux-gnu")
if(NOT EXISTS "${KESTREL_NODE_LIBDIR}/libnode.so.108")
  message(FATAL_ERROR "Node.js 18 not found under ${KESTREL_NODE_ROOT}: run scripts/bootstrap")
endif()

# Node.js 18 with its V8: the Node-API host and the engine behind the JSVM-API stand-in.
add_library(node18 SHARED IMPORTED GLOBAL)
set_target_properties(node18 PROPERTIES
  IMPORTED_LOCATION "${KESTREL_NODE_LIBDIR}/libnode.so.108"
  IMPORTED_SONAME "libnode.so.108")
target_include_directories(node18 SYSTEM INTERFACE "${KESTREL_NODE_ROOT}/usr/include/node")

# V8's full public headers, inspector included (libnode-dev keeps them apart).
add_library(v8_full_headers INTERFACE IMPORTED GLOBAL)
target_include_directories(v8_full_headers SYSTEM INTERFACE
  "${KESTREL_NODE_ROOT}/usr/include/nodejs/deps/v8/include")

# Everything that loads libnode finds it without LD_LIBRARY_PATH.
set(KESTREL_NODE_RPATH "${KESTREL_NODE_LIBDIR}")
