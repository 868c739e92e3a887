// KESTREL_EXPORT marks a name of a module's interface: its constructor and, in
// libkestrel, the process-wide globals. The library's version script keeps only those
// names in its dynamic symbol table, and the library binds its own uses of them to its
// own definitions (-Bsymbolic), whatever else the process loads (common/CMakeLists.txt).
#ifndef COMMON_EXPORT_H
#define COMMON_EXPORT_H

#define KESTREL_EXPORT __attribute__((visibility("default")))

#endif
