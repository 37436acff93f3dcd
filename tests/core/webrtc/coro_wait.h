#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>

// Runs `task` on a local event loop until it finishes or `limit` passes. Returns false on time-out
// (the task keeps its frame; the test fails). Rethrows what the task threw.
template <typename T>
bool waitFor(QCoro::Task<T> &&task, std::chrono::milliseconds limit, T *result = nullptr)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                T value = co_await std::move(task);
                if (result)
                    *result = std::move(value);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (error)
        std::rethrow_exception(error);
    return done;
}

inline bool waitFor(QCoro::Task<> &&task, std::chrono::milliseconds limit)
{
    return waitFor<void>(std::move(task), limit, nullptr);
}
