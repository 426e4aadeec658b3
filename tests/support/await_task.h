#pragma once

#include "core/errors.h"

#include <QEventLoop>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace norvane::test {

// Runs a task to its end in a nested event loop and answers its result, rethrowing its failure.
// (QCoro::waitFor loses a failure and never returns.)
template <class T>
T awaitTask(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) loop.exec();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs `call()`'s task and answers the text of the Error it throws ("" when it succeeds).
template <class Call>
QString failureOf(Call call) {
    try {
        awaitTask(call());
    } catch (const Error& error) {
        return error.text();
    }
    return {};
}

}  // namespace norvane::test
