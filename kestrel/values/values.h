// The whole value model: Variant, its containers and the error record.
#ifndef KESTREL_VALUES_VALUES_H
#define KESTREL_VALUES_VALUES_H

#include "bridge/error.h"
#include "values/containers.h"
#include "values/variant.h"

#endif
