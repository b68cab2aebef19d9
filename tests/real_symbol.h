// For link-time seams: a test executable that defines an FFTW function itself reaches the real
// one, further down the link order, through RTLD_NEXT.
#ifndef QUORVANE_TESTS_REAL_SYMBOL_H
#define QUORVANE_TESTS_REAL_SYMBOL_H

#include <dlfcn.h>

#include <stdexcept>
#include <string>

template <typename F>
F Real(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("cannot find the real ") + name);
    }
    return reinterpret_cast<F>(symbol);
}

#endif
