// Opening a library on first use: dlopen by soname or path, as the dynamic loader would have opened it at start.
#include "loading/LazyLibrary.h"

#include <cstdio>
#include <dlfcn.h>

void* LazyLibrary::symbol(const char* name) const {
    std::call_once(m_opening, [this] {
        // Its functions bound when first called, as in a program linked with it; its names kept to itself.
        m_handle = dlopen(m_file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!m_handle) {
            const std::lock_guard lock(m_problemGuard);
            m_problem = dlerror();
            std::fprintf(stderr, "zabrell: cannot open %s (%s)\n", m_file.c_str(), m_problem.c_str());
        }
    });
    if (!m_handle)
        return nullptr;
    void* found = dlsym(m_handle, name);
    if (!found) {
        const std::lock_guard lock(m_problemGuard);
        m_problem = m_file + " has no function " + name;
        std::fprintf(stderr, "zabrell: %s\n", m_problem.c_str());
    }
    return found;
}

std::string LazyLibrary::problem() const {
    const std::lock_guard lock(m_problemGuard);
    return m_problem;
}
