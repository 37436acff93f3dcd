// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/stream/h264_decoder.h"

#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/base/trial_pipeline.h"
#include "core/webrtc/webrtc_log.h"

#include <QMutex>
#include <QThreadPool>

namespace gstx {

namespace {

// The probe keeps this order when it builds its list, so if several of these decoders work, the
// first one listed here is chosen.
const char *const hardwareDecoders[] = {"vah264dec", "nvh264dec", "d3d11h264dec", "vtdec_hw"};

bool installed(const QString &name)
{
    // The lookup returns null when no element of that name is registered, so a null result means
    // the decoder is not installed.
    ObjectPtr<GstElementFactory> factory(gst_element_factory_find(name.toLatin1().constData()));
    return factory != nullptr;
}

// A driver may be present and still fail to decode (or decode only some profiles): the test
// stream is the constrained baseline every sender here sends.
bool decodes(const QString &decoder, const char *encoder)
{
    // `encoder` encodes three 320x240 I420 frames, the caps after h264parse require constrained
    // baseline, and `decoder` decodes them into fakesink, which discards them.
    const QByteArray description =
        "videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 "
        "! " +
        QByteArray(encoder) +
        " ! h264parse ! video/x-h264,profile=constrained-baseline ! " + decoder.toLatin1() +
        " ! fakesink";
    return runsToTheEnd(description, 3 * GST_SECOND);
}

QMutex chosenLock;
QString chosenHardware; // guarded by chosenLock

} // namespace

QString H264Decoder::firstWorking(const QStringList &candidates)
{
    // x264enc is tried first, then openh264enc. Without either, no test stream can be made, so no
    // candidate counts as working.
    const char *encoder = installed(QStringLiteral("x264enc"))       ? "x264enc"
                          : installed(QStringLiteral("openh264enc")) ? "openh264enc"
                                                                     : nullptr;
    if (!encoder)
        return {};
    for (const QString &candidate : candidates) {
        // The install check comes first, so a missing element costs no pipeline run. The first
        // candidate that decodes wins.
        if (installed(candidate) && decodes(candidate, encoder))
            return candidate;
    }
    return {};
}

void H264Decoder::probe()
{
    // A function-local static is initialised once, so repeated or concurrent probe() calls start
    // only one search.
    static const bool started = [] {
        QStringList present;
        for (const char *name : hardwareDecoders) {
            if (installed(QString::fromLatin1(name)))
                present << QString::fromLatin1(name);
        }
        if (present.isEmpty()) {
            qCInfo(lcWebRtc) << "H.264 decoder: software (no hardware decoder installed)";
            return true;
        }
        // The search runs on the global pool, so probe() returns at once. `present` is captured by
        // value.
        QThreadPool::globalInstance()->start([present] {
            const QString found = firstWorking(present);
            if (found.isEmpty()) {
                qCInfo(lcWebRtc) << "H.264 decoder: software (" << present
                                 << "installed, none decodes)";
                return;
            }
            qCInfo(lcWebRtc) << "H.264 decoder:" << found << "(hardware decoding works)";
            // chosenHardware is written only on success. Otherwise it stays empty, and preferred()
            // offers only the software decoders.
            const QMutexLocker locker(&chosenLock);
            chosenHardware = found;
        });
        return true;
    }();
    Q_UNUSED(started);
}

QStringList H264Decoder::preferred()
{
    QStringList decoders;
    {
        // A call made before the worker stores its result gets no hardware entry.
        const QMutexLocker locker(&chosenLock);
        if (!chosenHardware.isEmpty())
            decoders << chosenHardware;
    }
    decoders << QStringLiteral("avdec_h264") << QStringLiteral("openh264dec");
    return decoders;
}

} // namespace gstx
