// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/json.h"
#include "core/webrtc/engine/media_stream.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;
class SignalMessage;
class WebRtcManager;
namespace rtc {
class Engine;
class VideoRenderer;
} // namespace rtc

// The receiver's side of the conversation with its own signaling server: the PIN it shows, the
// senders that join and leave, and each sender's offer answered through a receiving end that its
// owner makes (a screen's tile, a benchmark's sink). Candidates that come before the answer wait
// for it; a sender that leaves keeps its slot for a while; an offer that gets no answer is refused
// to its sender. Everything runs on the main thread; nothing here is shown to anyone as text.
class ReceiverSession : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,       // not opened yet
        Connecting, // opened, the server has not accepted it yet
        Connected,
        Closed, // ended; see Reason
    };
    Q_ENUM(State)

    // What happened, for the owner to tell apart: why the connection closed, why an offer got no
    // stream, why a stream ended.
    enum class Reason {
        None,
        ServerUnreachable, // the connection to the server could not be opened
        ServerClosed,      // the server ended an open connection (it stopped)
        ClosedByOwner,     // close() was called
        OfferMalformed,    // an offer whose payload is no description: refused to its sender
        OfferDeclined,     // the owner made no receiving end for it: refused to its sender
        OfferFailed,       // the receiving end could not answer it: refused to its sender
        OfferReplaced,     // the same sender offered again before it was answered
        SenderLeft,        // the sender left the server
        StreamDropped,     // the owner let the stream go (dropStream)
        ConnectionEnded,   // the session's connection closed: every offer and stream goes
    };
    Q_ENUM(Reason)

    // What the listener set for a sender's sound: it comes back with a sender that returns.
    struct Sound
    {
        double volume = 1.0;
        bool muted = false;
    };

    // One sender's receiving end, made by the owner for each offer: the connection that answers
    // it and the renderer (if any) that shows it. The session holds it from the offer on; when
    // the offer or the stream ends it calls dispose() and then deletes it.
    class Stream
    {
    public:
        virtual ~Stream() = default;
        // Null once its media was let go.
        virtual WebRtcManager *manager() const = 0;
        virtual rtc::VideoRenderer *renderer() const = 0;
        // The sender's stream arrived, or came again with another track. By default it goes to
        // the renderer.
        virtual void show(const rtc::MediaStreamPtr &stream);
        virtual Sound sound() const { return {}; }
        virtual void setSound(const Sound &) {}
        // Lets go of the connection and the renderer; completes when they are down.
        virtual QCoro::Task<> dispose() = 0;
    };
    // Called at each offer; null declines the offer.
    using StreamFactory = std::function<std::unique_ptr<Stream>(const QString &senderId)>;

    struct Settings
    {
        // Makes the receiving ends; unless set, engineStreams(engine).
        StreamFactory makeStream;
        rtc::Engine *engine = nullptr; // the process's engine unless set
        // How long a sender that left keeps its slot and sound for its return.
        std::chrono::milliseconds returnWindow = std::chrono::seconds(30);
        // Candidates kept for one sender while its offer is answered; a flood beyond is dropped.
        int maxHeldCandidates = 256;
    };

    // A renderer and a connection of `engine` (the process's when null) for each offer.
    static StreamFactory engineStreams(rtc::Engine *engine = nullptr);

    explicit ReceiverSession(QObject *parent = nullptr);
    explicit ReceiverSession(Settings settings, QObject *parent = nullptr);
    ~ReceiverSession() override;

    // Joins the signaling server on this machine's loopback at `port` as its receiver.
    void open(quint16 port);
    // Ends the connection and every offer and stream; completes when their media is let go.
    QCoro::Task<> close();

    State state() const { return _state; }
    Reason closeReason() const { return _closeReason; }
    // The PIN the server gave; empty until it gave one.
    QString pin() const { return _pin; }
    QString roomId() const { return _roomId; }
    // Asks the server for a new PIN; nothing without a connection.
    void regeneratePin();
    // The size of the screen that shows the senders (in its own pixels), told to each sender in
    // the answer to its offer; invalid tells nothing.
    void setScreenSize(QSize size) { _screenSize = size; }

    // The senders whose offer was answered, in their slots' order, and their streams.
    QStringList senders() const;
    Stream *stream(const QString &senderId) const;
    // Lets a sender's stream go (its picture was lost long enough); its slot is not kept.
    void dropStream(const QString &senderId);

    // Candidates that came before their offer's answer and waited for it, since the start.
    quint64 heldCandidateCount() const { return _heldCandidateCount; }

    // One message from the server. Runs detached from the socket, so several interleave; public
    // so that tests can feed messages without a server.
    QCoro::Task<> handleMessage(QString text);

Q_SIGNALS:
    void stateChanged(ReceiverSession::State state, ReceiverSession::Reason reason);
    // The PIN was given or changed.
    void pinChanged(const QString &pin);
    // A sender paired; `name` is the one it declares (null when it declared none).
    void senderJoined(const QString &senderId, const QString &name);
    // A sender's offer was answered: its stream is in slot `row` of senders(). A sender that
    // offers again keeps its slot, with the new stream; a returning one gets its old slot back.
    void streamStarted(const QString &senderId, int row);
    // A sender's answered stream is gone from senders(); its Stream is disposed right after.
    void streamEnded(const QString &senderId, ReceiverSession::Reason reason);
    // An offer that got no stream.
    void offerUnanswered(const QString &senderId, ReceiverSession::Reason reason);

private:
    struct Answered
    {
        QString senderId;
        std::unique_ptr<Stream> stream;
    };
    struct Pending
    {
        quint64 attempt = 0;
        std::unique_ptr<Stream> stream;
        QList<glimmora::Json> heldCandidates;
    };
    struct Departed
    {
        QString key;
        int row = -1;
        Sound sound;
        QDeadlineTimer until;
    };

    QCoro::Task<> _handleOffer(QString from, glimmora::Json payload);
    QCoro::Task<> _handleCandidate(QString from, glimmora::Json payload);
    void _handleLeft(const QString &from);
    void _onConnected();
    void _onDisconnected();
    void _setState(State state, Reason reason);
    void _send(const SignalMessage &message);
    void _refuseOffer(const QString &from, Reason reason);
    // Ends the sender's offer under way, if any; `reason` is told to the owner.
    void _dropPending(const QString &from, Reason reason);
    void _endAll(Reason reason);
    // A copy of the id: the entry it may come from goes.
    std::unique_ptr<Stream> _takeAnswered(QString senderId, Reason reason);
    int _row(const QString &senderId) const;
    std::optional<Departed> _takeDeparted(const QString &key);
    static void _releaseDetached(std::unique_ptr<Stream> stream);

    Settings _settings;
    State _state = State::Idle;
    Reason _closeReason = Reason::None;
    QPointer<QWebSocket> _socket;
    QString _pin;
    QString _roomId;
    QSize _screenSize;
    std::map<QString, Pending> _pending; // the offer under way of each sender
    std::vector<Answered> _answered;     // in their slots' order
    quint64 _offerCounter = 0;
    quint64 _heldCandidateCount = 0;
    QHash<QString, QString> _senderKeys; // sender id -> the key it joined with, if any
    QList<Departed> _departed;
};
