// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/engine/engine.h"

namespace rtc {

namespace {
// A function-local static, so the slot is created on first use and does not depend on the order in
// which globals of other files are initialised; install() and instance() both go through it.
std::unique_ptr<Engine> &installed()
{
    static std::unique_ptr<Engine> engine;
    return engine;
}

// Kept apart from the engine slot, so a start failure stays readable when no engine is installed.
std::optional<EngineStartFailure> &recordedStartFailure()
{
    static std::optional<EngineStartFailure> failure;
    return failure;
}
} // namespace

Engine *Engine::instance()
{
    return installed().get();
}

void Engine::install(std::unique_ptr<Engine> engine)
{
    installed() = std::move(engine);
}

const std::optional<EngineStartFailure> &Engine::startFailure()
{
    return recordedStartFailure();
}

void Engine::setStartFailure(std::optional<EngineStartFailure> failure)
{
    recordedStartFailure() = std::move(failure);
}

EngineOptions EngineOptions::fromFlags(const QStringList &flags)
{
    EngineOptions options;
    // Only the exact, case-sensitive flag text counts, and unknown flags are ignored:
    // {"zeroPlayoutDelay", "x"} sets just this option, and the rest keep their defaults.
    options.zeroPlayoutDelay = flags.contains(QStringLiteral("zeroPlayoutDelay"));
    return options;
}

} // namespace rtc
