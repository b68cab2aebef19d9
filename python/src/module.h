// The parts of the quorvane extension module, each added to it by module.cpp.
#ifndef QUORVANE_PYTHON_MODULE_H
#define QUORVANE_PYTHON_MODULE_H

#include <pybind11/pybind11.h>

namespace QuorvanePython {

void BindCalculator(pybind11::module_& module);
void BindRealSpectrum(pybind11::module_& module);
void BindAnalyser(pybind11::module_& module);
void BindPlanning(pybind11::module_& module);
void BindSignal(pybind11::module_& module);

}  // namespace QuorvanePython

#endif
