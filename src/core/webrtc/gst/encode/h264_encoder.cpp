// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/encode/h264_encoder.h"

#include "core/webrtc/gst/encode/openh264_encoder.h"
#include "core/webrtc/gst/encode/va_h264_encoder.h"
#include "core/webrtc/gst/encode/x264_encoder.h"
#include "core/webrtc/webrtc_log.h"

#include <QPromise>
#include <QThreadPool>

namespace gstx {

namespace {

// Tried in this order, and the first one that passes VaH264Encoder::works() is chosen, so an
// earlier entry wins over a later one even when both work.
const char *const hardwareFactories[] = {"vah264enc", "vah264lpenc", "vaapih264enc"};

// Hardware is tested with a real encode, but x264enc and openh264enc are taken as soon as their
// factory exists, without a test. Returns an empty string when none is found.
QString choose()
{
    for (const char *factory : hardwareFactories) {
        if (VaH264Encoder::works(factory)) {
            qCInfo(lcWebRtc) << "H.264 encoder:" << factory << "(VA-API hardware encoding works)";
            return QString::fromLatin1(factory);
        }
    }
    auto has = [](const char *name) {
        ObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
        return factory != nullptr;
    };
    if (has("x264enc")) {
        qCInfo(lcWebRtc) << "H.264 encoder: x264enc (no working VA-API encoder)";
        return QStringLiteral("x264enc");
    }
    if (has("openh264enc")) {
        qCInfo(lcWebRtc) << "H.264 encoder: openh264enc (no VA-API encoder, no x264)";
        return QStringLiteral("openh264enc");
    }
    qCWarning(lcWebRtc) << "No H.264 encoder is installed";
    return {};
}

} // namespace

QFuture<QString> H264Encoder::probe()
{
    // A function-local static is initialised once, and thread-safely, so the worker starts only on
    // the first call. Every later call returns the same future.
    static const QFuture<QString> choice = [] {
        auto promise = std::make_shared<QPromise<QString>>();
        promise->start();
        QFuture<QString> future = promise->future();
        // The lambda holds a shared_ptr to the promise, so the promise outlives this scope until
        // the worker has finished it.
        QThreadPool::globalInstance()->start([promise] {
            const QString chosen = choose();
            // The plug-ins of a sending branch are loaded here too: loading one takes the
            // dynamic loader for a while, which the first share would otherwise wait for.
            const QByteArray encoder = chosen.toLatin1();
            loadPlugins({encoder.constData(), "videoconvert", "videoscale", "rtph264pay", "opusenc",
                         "rtpopuspay", "audioconvert", "audioresample"});
            // The result is added before finish(), so anyone woken by the finished future can read
            // the chosen name.
            promise->addResult(chosen);
            promise->finish();
        });
        return future;
    }();
    return choice;
}

QString H264Encoder::chosenFactory()
{
    // Blocks the calling thread until the worker is done, which may be seconds while hardware
    // encoders are tried.
    return probe().result();
}

std::unique_ptr<H264Encoder> H264Encoder::create(int frameRate, int bitrate)
{
    const QString factory = chosenFactory();
    // Any other non-empty name can only have come from hardwareFactories, so it goes to
    // VaH264Encoder.
    if (factory == QLatin1String("x264enc"))
        return X264Encoder::create(frameRate, bitrate);
    if (factory == QLatin1String("openh264enc"))
        return OpenH264Encoder::create(frameRate, bitrate);
    if (!factory.isEmpty())
        return VaH264Encoder::create(factory.toLatin1().constData(), frameRate, bitrate);
    return nullptr;
}

bool H264Encoder::hasProperty(const char *name) const
{
    // Looks the name up on the element's class, so this asks whether the element type has the
    // property at all, not what its value is.
    return g_object_class_find_property(G_OBJECT_GET_CLASS(_element.get()), name) != nullptr;
}

} // namespace gstx
