#include "core/webrtc/engine/engine.h"

namespace rtc {

namespace {
std::unique_ptr<Engine> &installed()
{
    static std::unique_ptr<Engine> engine;
    return engine;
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

EngineOptions EngineOptions::fromFlags(const QStringList &flags)
{
    EngineOptions options;
    options.zeroPlayoutDelay = flags.contains(QStringLiteral("zeroPlayoutDelay"));
    return options;
}

} // namespace rtc
