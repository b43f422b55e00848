#pragma once
// Export of a circuit (methods of ReactiveCircuit): its DOT text, and SVG
// rendered by the Graphviz programs dot and gvpack.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vemra::py {

PyMethodDef to_dot_method();
PyMethodDef to_svg_method();
PyMethodDef to_combined_svg_method();

}  // namespace vemra::py
