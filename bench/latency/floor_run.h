// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "latency_run.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <vector>

// The floor under the application's path: the same screen capture and the same encoder settings,
// decoded at once in the same pipeline, with no RTP, no network and no WebRTC. A private Xvfb of
// the run's size shows glimmora-stamp-window; every decoded picture's stamp is read against the
// clock.
class FloorRun : public QObject
{
    Q_OBJECT

public:
    explicit FloorRun(RunConfig config, QObject *parent = nullptr);
    ~FloorRun() override;

    void start();

Q_SIGNALS:
    void finished(const RunResult &result);

private:
    struct Pipeline;
    void _startPipeline(const QString &display);
    void _beginMeasuring();
    void _finish(const QString &error = {});

    RunConfig _config;
    std::vector<QPointer<QProcess>> _processes;
    std::unique_ptr<Pipeline> _pipeline;
    QTimer _phaseTimer;
    RunResult _result;
    bool _done = false;
};
