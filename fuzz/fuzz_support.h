#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

// Shared by the fuzz targets, in both of their builds: under libFuzzer (clang) and as the
// regression replay that CTest runs (any compiler).
namespace norvane::fuzz {

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A failed invariant: stops the run where a fuzzer and a debugger both see it.
[[noreturn]] inline void violated() { __builtin_trap(); }

// Runs a task that never waits on the event loop (a fake store, a pure function) to its end
// and answers its result, rethrowing its failure. A task that does wait is a fault of the
// target.
template <class T>
T runNow(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto running = runner();
    if (!done) violated();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace norvane::fuzz
