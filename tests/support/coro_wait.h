// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace coro_wait_detail {

template <typename T>
struct Outcome
{
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    QPointer<QEventLoop> loop;
};

// A free coroutine, not a capturing lambda: its frame owns the task and shares the outcome, so
// when the wait times out and the caller's stack is gone, a task that finishes later writes into
// memory that is still alive instead of into dead locals.
template <typename T>
QCoro::Task<> runToOutcome(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

} // namespace coro_wait_detail

// Runs `task` on a local event loop until it finishes or `limit` passes. Returns false on time-out
// (the test fails; the task runs on, harmlessly, if the loop ever resumes it). Rethrows what the
// task threw.
template <typename T>
bool waitFor(QCoro::Task<T> &&task, std::chrono::milliseconds limit, T *result = nullptr)
{
    QEventLoop loop;
    auto outcome = std::make_shared<coro_wait_detail::Outcome<T>>();
    outcome->loop = &loop;
    auto running = coro_wait_detail::runToOutcome<T>(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    outcome->loop = nullptr;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) {
        if (outcome->done && result)
            *result = std::move(*outcome->value);
    }
    return outcome->done;
}

inline bool waitFor(QCoro::Task<> &&task, std::chrono::milliseconds limit)
{
    return waitFor<void>(std::move(task), limit, nullptr);
}
