# The pieces of the platform that the aarch64 cross build needs when the OpenHarmony
# NDK is not at hand, made from headers only:
#  - the platform headers that platform/include does not hold itself, staged alone so
#    that nothing else from their folders (V8, Node.js internals) can be included:
#    Node-API's four headers from the unpacked Node.js (scripts/bootstrap), and libuv's
#    uv.h with uv/ (the same on every architecture);
#  - link-only stub libraries with the platform's file names and sonames, each
#    defining exactly the functions its header declares. They exist so the modules
#    link with --no-undefined and record the platform names as their needs; they are
#    never loaded and never shipped.

set(KESTREL_NODE_ROOT "${CMAKE_SOURCE_DIR}/build/deps/node18" CACHE PATH
    "Root of the unpacked libnode108 and libnode-dev packages")
set(KESTREL_UV_INCLUDE_DIR "/usr/include" CACHE PATH "Folder holding libuv's uv.h and uv/")
set(KESTREL_STUB_DIR "${CMAKE_BINARY_DIR}/platform-stubs")

function(kestrel_stage_platform_headers out)
  set(dest "${CMAKE_BINARY_DIR}/platform-include")
  set(node_include "${KESTREL_NODE_ROOT}/usr/include/node")
  foreach(header node_api.h node_api_types.h js_native_api.h js_native_api_types.h)
    if(NOT EXISTS "${node_include}/${header}")
      message(FATAL_ERROR "${node_include}/${header} not found: run scripts/bootstrap")
    endif()
    configure_file("${node_include}/${header}" "${dest}/${header}" COPYONLY)
  endforeach()
  if(NOT EXISTS "${KESTREL_UV_INCLUDE_DIR}/uv.h")
    message(FATAL_ERROR "uv.h not found in ${KESTREL_UV_INCLUDE_DIR}: run scripts/bootstrap (libuv1-dev)")
  endif()
  configure_file("${KESTREL_UV_INCLUDE_DIR}/uv.h" "${dest}/uv.h" COPYONLY)
  file(GLOB uv_headers "${KESTREL_UV_INCLUDE_DIR}/uv/*.h")
  foreach(header ${uv_headers})
    get_filename_component(name "${header}" NAME)
    configure_file("${header}" "${dest}/uv/${name}" COPYONLY)
  endforeach()
  set(${out} "${dest}" PARENT_SCOPE)
endfunction()

# kestrel_platform_stub(<name> <header> <prefixes>) makes lib<name>.so in
# KESTREL_STUB_DIR, defining every function whose name starts with one of
# <prefixes> and that <header> declares.
function(kestrel_platform_stub name header prefixes)
  set(work "${KESTREL_STUB_DIR}/src")
  set(include_flags "-I${CMAKE_SOURCE_DIR}/platform/include" "-I${CMAKE_BINARY_DIR}/platform-include")
  file(WRITE "${work}/${name}.include.c" "#include <${header}>\n")
  execute_process(
    COMMAND ${CMAKE_C_COMPILER} -E -P ${include_flags} "${work}/${name}.include.c"
    OUTPUT_VARIABLE declarations ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot preprocess <${header}> for the ${name} stub:\n${errors}")
  endif()

  # A declaration is a name followed by its parameter list. "(*" after a name is a
  # function pointer's declarator, and a name followed by ")" is one's name: skip both.
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*\\([^*]" candidates "${declarations}")
  set(functions "")
  foreach(candidate ${candidates})
    string(REGEX REPLACE "^([A-Za-z_][A-Za-z0-9_]*).*" "\\1" function "${candidate}")
    foreach(prefix ${prefixes})
      string(FIND "${function}" "${prefix}" at)
      if(at EQUAL 0)
        list(APPEND functions "${function}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES functions)
  list(SORT functions)
  list(LENGTH functions count)
  if(count EQUAL 0)
    message(FATAL_ERROR "<${header}> declares no function starting with ${prefixes}")
  endif()

  set(source "/* Link-only stub of lib${name}.so, generated from <${header}>. */\n")
  foreach(function ${functions})
    string(APPEND source "void ${function}(void) {}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${work}/${name}.stub.c" CONTENT "${source}" @ONLY)

  set(library "${KESTREL_STUB_DIR}/lib${name}.so")
  if(NOT EXISTS "${library}" OR "${work}/${name}.stub.c" IS_NEWER_THAN "${library}")
    execute_process(
      COMMAND ${CMAKE_C_COMPILER} -shared -fPIC -nostdlib "-Wl,-soname,lib${name}.so"
              -o "${library}" "${work}/${name}.stub.c"
      ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot build the ${name} stub:\n${errors}")
    endif()
  endif()
  message(STATUS "Link-only stub lib${name}.so: ${count} functions of <${header}>")
endfunction()
