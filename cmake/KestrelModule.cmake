# The dynamic interface of a module library.
#   kestrel_module_interface(<target> <symbol>...)
# The version script keeps the named symbols and nothing else in the library's dynamic
# symbol table: -fvisibility=hidden does not hide what the C++ runtime's headers declare
# with default visibility (template instantiations of std, typeinfo, vtables).
# -Bsymbolic binds the library's own references to its own definitions when it is
# linked, so a library loaded earlier that defines the same names (an app process loads
# dozens) cannot take them over. Protected visibility would not do for data: GCC still
# reaches protected data through the GOT, and musl's loader binds by name.
function(kestrel_module_interface target)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN ARGN ";\n    " globals)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${globals};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,-Bsymbolic)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
