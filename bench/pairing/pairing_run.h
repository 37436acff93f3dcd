// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

// Senders pairing with receivers on a running signaling server, each then going through one
// offer/answer/ICE round and leaving, with every step timed on one process clock.
//
// A room holds at most 4 senders, so senders take turns: each receiver has at most `parallel`
// (1 to 4) of its senders in flight, and a sender's place is handed on only once its receiver has
// been told that it left.
class PairingRun : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        quint16 port = 0;
        int senders = 100;
        int receivers = 1;
        int parallel = 4;      // per receiver, at most the room's 4 places
        int iceCandidates = 2; // each way, per sender
        // 1: the PIN proof over ws (the browser page's pairing); 2: SPAKE2 over wss, as the
        // application's sender pairs (its scalar of the PIN included).
        int pairingVersion = 1;
    };

    struct Results
    {
        std::vector<double> challengeMs; // sender socket opened -> "challenge"
        std::vector<double> pairingMs;   // sender socket opened -> "paired"
        std::vector<double> offerMs;     // sender sends "offer" -> receiver has it
        std::vector<double> senderIceMs; // sender sends "ice" -> receiver has it
        std::vector<double> answerMs;    // receiver sends "answer" -> sender has it
        std::vector<double> receiverIceMs;
        int completed = 0;
        std::map<QString, int> failures; // what went wrong -> how many senders
        double wallMs = 0;               // first sender opened -> last sender gone
    };

    explicit PairingRun(Options options, QObject *parent = nullptr);
    ~PairingRun() override;

    // Connects the receivers and waits for each one's PIN.
    bool connectReceivers(std::chrono::milliseconds timeout);
    // Runs every sender through; false on time-out or when a receiver connection was lost.
    bool run(std::chrono::milliseconds timeout);
    const Results &results() const { return _results; }
    QString errorString() const { return _error; }

private:
    struct Receiver;
    struct Sender;

    void _startNext(Receiver &receiver);
    void _onReceiverMessage(Receiver &receiver, const QString &text);
    void _onSenderMessage(Sender &sender, const QString &text);
    void _checkComplete(Sender &sender);
    void _fail(Sender &sender, const QString &what);
    void _done(Sender &sender);

    Options _options;
    std::vector<std::unique_ptr<Receiver>> _receivers;
    std::vector<std::unique_ptr<Sender>> _senders;
    int _finished = 0;
    double _startedAt = 0;
    Results _results;
    QString _error;
};
