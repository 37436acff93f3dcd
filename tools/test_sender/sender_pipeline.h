#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

// The benchmark's sending side: a live test picture with a stamp painted into every frame,
// encoded to H.264 the way the application's sender does, plus an Opus tone, offered through one
// webrtcbin. Everything GStreamer reports from its own threads is handed to the Qt loop first.
class SenderPipeline : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        int width = 1280;
        int height = 720;
        int fps = 30;
        int bitrateKbps = 4000;
        bool audio = true;
        QString pattern = QStringLiteral("smpte");
        int scrollSpeed = 4; // pixels per frame, so that every frame has real motion to encode
        QString iceAddress;  // when set, the only local address ICE gathers on
        // Capture the X screen instead of making a test picture; the stamp is then whatever a
        // window on that screen painted (glimmora-stamp-window), and none is added here.
        bool captureScreen = false;
    };

    explicit SenderPipeline(Settings settings, QObject *parent = nullptr);
    ~SenderPipeline() override;

    // Builds the pipeline and starts it; the offer follows as localDescription(). False, with
    // errorString() set, when it cannot be built or started.
    bool start();
    QString errorString() const { return _errorString; }
    void stop();

    void setRemoteDescription(const QString &type, const QString &sdp);
    void addRemoteCandidate(int sdpMLineIndex, const QString &candidate);

    quint32 framesStamped() const { return _counter.load(); }

Q_SIGNALS:
    void localDescription(const QString &type, const QString &sdp);
    void localCandidate(const QString &sdpMid, int sdpMLineIndex, const QString &candidate);
    void failed(const QString &reason);

private:
    struct Gst;
    friend struct Gst;

    void _offerCreated(const QString &sdp);
    QString _midOf(int sdpMLineIndex) const;

    Settings _settings;
    std::unique_ptr<Gst> _gst;
    std::atomic<quint32> _counter{0};
    QString _localSdp;
    QString _errorString;
};
