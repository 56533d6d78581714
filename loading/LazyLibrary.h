// LazyLibrary: a shared library opened when one of its functions is first called, not when the program starts.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

// The program links only what its first frame or an idle service needs; a library that only some uses need (the
// router's, the desktop's credential store) is opened by its soname or path on first use instead. A function is
// called with its type from the library's own header (`decltype(::name)`), so a call is checked as a linked one is.
// A library that cannot be opened (told once on standard error), or a function it lacks (told at each call), gives
// what the library itself gives on a failure, which the caller handles already. Safe to use from any thread; never
// closed.
class LazyLibrary {
public:
    explicit LazyLibrary(std::string file)
        : m_file(std::move(file)) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The function `name` of the type `Function` called with `arguments`, or `failure` when it cannot be called.
    template <typename Function, typename... Arguments>
    std::invoke_result_t<Function*, Arguments...>
    call(const char* name, std::invoke_result_t<Function*, Arguments...> failure, Arguments&&... arguments) const {
        if (const auto function = reinterpret_cast<Function*>(symbol(name)))
            return function(std::forward<Arguments>(arguments)...);
        return failure;
    }

    // The same for a function that returns nothing: it does nothing when it cannot be called.
    template <typename Function, typename... Arguments> void run(const char* name, Arguments&&... arguments) const {
        static_assert(std::is_void_v<std::invoke_result_t<Function*, Arguments...>>);
        if (const auto function = reinterpret_cast<Function*>(symbol(name)))
            function(std::forward<Arguments>(arguments)...);
    }

    // Why a call could not be made, the latest such reason in the dynamic loader's words; empty while none failed.
    std::string problem() const;

private:
    void* symbol(const char* name) const;

    const std::string m_file;
    mutable std::once_flag m_opening;
    mutable void* m_handle = nullptr;
    mutable std::mutex m_problemGuard;
    mutable std::string m_problem;
};
