// quorvane._quorvane: the extension module under the quorvane package.
#include "module.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "errors.h"

PYBIND11_MODULE(_quorvane, module) {
    module.doc() = "Quorvane's spectrum engines over numpy arrays (the extension module of the quorvane package).";
    // Importing numpy first makes a missing numpy fail the import of this module, rather than a
    // later call. The exception translators follow, before the classes whose methods rely on them.
    pybind11::module_::import("numpy");
    QuorvanePython::RegisterErrors(module);
    QuorvanePython::BindCalculator(module);
    QuorvanePython::BindRealSpectrum(module);
    QuorvanePython::BindAnalyser(module);
    QuorvanePython::BindPlanning(module);
    QuorvanePython::BindSignal(module);
}
