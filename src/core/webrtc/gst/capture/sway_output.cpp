// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/sway_output.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/capture/portal_screen_cast.h"
#include "core/webrtc/webrtc_log.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace gstx {

using rtc::WebRtcError;

namespace {

constexpr char ipcMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr int headerSize = sizeof(ipcMagic) + 2 * sizeof(quint32);
// sway answers at once; this only keeps a hung compositor from hanging the share with it.
constexpr int timeoutMs = 5000;
// A tree of thousands of windows is still far below this.
constexpr quint32 largestAnswer = 64 << 20;
// Between the outputs and a parked one: wider than the pointer ever moves in one step, so that
// it cannot land on a screen nobody sees.
constexpr int parkingGap = 4096;
// The workspace that a parked output keeps (sway leaves every output one): not a number, so that
// switching to workspace N never lands on a screen nobody sees.
const QString parkedWorkspace = QStringLiteral("TV");

// A name as one argument of a sway command.
QString quoted(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

class Socket
{
public:
    explicit Socket(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.isEmpty() || size_t(name.size()) >= sizeof(address.sun_path))
            throw WebRtcError("sway's IPC socket path is unusable: " + path.toStdString());
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0 || ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw WebRtcError("sway does not answer on " + path.toStdString() + ": " +
                              std::strerror(errno));
    }
    ~Socket()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    void write(const QByteArray &data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            wait(POLLOUT);
            const ssize_t n =
                ::send(_fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw WebRtcError(std::string("sway's IPC connection broke: ") +
                                  std::strerror(errno));
            done += n;
        }
    }

    QByteArray read(qsizetype size)
    {
        QByteArray data(size, Qt::Uninitialized);
        qsizetype done = 0;
        while (done < size) {
            wait(POLLIN);
            const ssize_t n = ::recv(_fd, data.data() + done, size_t(size - done), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw WebRtcError("sway closed its IPC connection before answering");
            done += n;
        }
        return data;
    }

private:
    void wait(short events)
    {
        pollfd p{_fd, events, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            throw WebRtcError("sway did not answer on its IPC socket in time");
    }

    int _fd = -1;
};

QByteArray ipcHeader(quint32 length, quint32 type)
{
    QByteArray data(ipcMagic, sizeof ipcMagic);
    data.append(reinterpret_cast<const char *>(&length), sizeof length);
    data.append(reinterpret_cast<const char *>(&type), sizeof type);
    return data;
}

// Only names that sway gives the outputs it makes: whatever the record says is put into sway
// commands, and a real monitor of the user's must never be moved or turned off by a share.
bool isHeadlessName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^HEADLESS-[0-9]{1,6}$"));
    return pattern.match(name).hasMatch();
}

const SwayIpc::Output *outputNamed(const std::vector<SwayIpc::Output> &outputs, const QString &name)
{
    for (const auto &output : outputs) {
        if (output.name == name)
            return &output;
    }
    return nullptr;
}

// The outputs that a share of this process shows right now, by sway socket and name: a second
// share at the same time makes an output of its own rather than taking this one away.
std::mutex inUseMutex;
std::set<std::pair<QString, QString>> inUse;

// Every window (view) under a node of sway's tree.
void collectViews(const QJsonObject &node, QList<qint64> &views)
{
    const bool isView = node.contains(QStringLiteral("pid")) &&
                        !node.value(QStringLiteral("pid")).isNull() &&
                        node.value(QStringLiteral("nodes")).toArray().isEmpty();
    if (isView)
        views << node.value(QStringLiteral("id")).toInteger();
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collectViews(child.toObject(), views);
    }
}

} // namespace

QString SwayIpc::socketPath()
{
    const QString socket = qEnvironmentVariable("SWAYSOCK");
    if (!socket.isEmpty())
        return socket;
    if (!qEnvironmentVariable("XDG_CURRENT_DESKTOP")
             .contains(QLatin1String("sway"), Qt::CaseInsensitive))
        return {};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QDir dir(runtime);
    // sway-ipc.<uid>.<pid>.sock; with several, which one is this session's cannot be told.
    const QStringList found =
        dir.entryList({QStringLiteral("sway-ipc.%1.*.sock").arg(::getuid())}, QDir::System);
    return found.size() == 1 ? dir.filePath(found.front()) : QString();
}

QJsonValue SwayIpc::request(Type type, const QByteArray &payload) const
{
    Socket socket(_socketPath);
    socket.write(ipcHeader(quint32(payload.size()), type) + payload);
    const QByteArray head = socket.read(headerSize);
    quint32 length = 0, answerType = 0;
    std::memcpy(&length, head.constData() + sizeof ipcMagic, sizeof length);
    std::memcpy(&answerType, head.constData() + sizeof ipcMagic + sizeof length, sizeof answerType);
    if (std::memcmp(head.constData(), ipcMagic, sizeof ipcMagic) != 0 || answerType != type ||
        length > largestAnswer)
        throw WebRtcError("sway answered its IPC request with something else");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(socket.read(length), &error);
    if (error.error != QJsonParseError::NoError)
        throw WebRtcError("sway's IPC answer is not JSON: " + error.errorString().toStdString());
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

void SwayIpc::command(const QString &commands) const
{
    const QJsonValue answer = request(RunCommand, commands.toUtf8());
    for (const QJsonValue &result : answer.toArray()) {
        if (!result.toObject().value(QStringLiteral("success")).toBool()) {
            throw WebRtcError(
                "sway refused \"" + commands.toStdString() +
                "\": " + result.toObject().value(QStringLiteral("error")).toString().toStdString());
        }
    }
}

std::vector<SwayIpc::Output> SwayIpc::outputs() const
{
    std::vector<Output> outputs;
    for (const QJsonValue &value : request(GetOutputs).toArray()) {
        const QJsonObject o = value.toObject();
        const QJsonObject rect = o.value(QStringLiteral("rect")).toObject();
        const QJsonObject mode = o.value(QStringLiteral("current_mode")).toObject();
        outputs.push_back(
            {o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("active")).toBool(),
             QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                   rect.value(QStringLiteral("width")).toInt(),
                   rect.value(QStringLiteral("height")).toInt()),
             QSize(mode.value(QStringLiteral("width")).toInt(),
                   mode.value(QStringLiteral("height")).toInt())});
    }
    return outputs;
}

bool SwayIpc::reachable() const
{
    try {
        return request(GetVersion).toObject().contains(QStringLiteral("major"));
    } catch (const WebRtcError &error) {
        qCDebug(lcWebRtc) << "sway IPC:" << error.what();
        return false;
    }
}

QString SwayOutput::recordPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/glimmora-sway-output");
}

SwayOutput::SwayOutput(SwayIpc ipc, QString name, bool created)
    : _ipc(std::move(ipc)), _name(std::move(name)), _created(created)
{
    const std::lock_guard lock(inUseMutex);
    inUse.insert({_ipc.path(), _name});
}

std::unique_ptr<SwayOutput> SwayOutput::make(const QString &socketPath, QSize size)
{
    size = boundedSize(size); // a mode sway takes, whoever asked
    SwayIpc ipc(socketPath);
    const auto before = ipc.outputs();

    // The record names the output and the sway it belongs to (by its socket, which carries the
    // compositor's process id): a record of an earlier sway names nothing of this one. Then the
    // portal's grant of that output, where it gave one.
    QString name, restoreToken;
    QFile record(recordPath());
    if (record.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(record.read(4096)).split(QLatin1Char('\n'));
        const std::lock_guard lock(inUseMutex);
        if (lines.size() >= 2 && lines[1] == socketPath && isHeadlessName(lines[0]) &&
            outputNamed(before, lines[0]) && !inUse.count({socketPath, lines[0]})) {
            name = lines[0];
            restoreToken = lines.value(2);
        }
    }
    const bool created = name.isEmpty();
    if (created) {
        ipc.command(QStringLiteral("create_output"));
        for (const auto &output : ipc.outputs()) {
            if (!outputNamed(before, output.name) && isHeadlessName(output.name))
                name = output.name;
        }
        if (name.isEmpty())
            throw WebRtcError("sway made no new output (create_output)", WebRtcError::Unavailable);
    }
    // From here on the output is put back as it was when anything fails.
    std::unique_ptr<SwayOutput> output(new SwayOutput(std::move(ipc), name, created));
    output->_restoreToken = restoreToken;
    if (created)
        output->_writeRecord();

    // To the right of every enabled output, level with the top of the rightmost one.
    int right = 0, top = 0;
    for (const auto &other : before) {
        if (!other.active || other.name == name || other.rect.isEmpty())
            continue;
        if (output->_beside.isEmpty() || other.rect.x() + other.rect.width() > right) {
            right = other.rect.x() + other.rect.width();
            top = other.rect.y();
            output->_beside = other.name;
        }
    }
    output->_ipc.command(QStringLiteral("output %1 enable mode %2x%3 position %4 %5")
                             .arg(name)
                             .arg(size.width())
                             .arg(size.height())
                             .arg(right)
                             .arg(top));
    output->_readGeometry();
    qCInfo(lcWebRtc) << (created ? "Made" : "Took again") << "the sway output" << name << "at"
                     << output->_geometry;
    return output;
}

SwayOutput::~SwayOutput()
{
    _remove();
    const std::lock_guard lock(inUseMutex);
    inUse.erase({_ipc.path(), _name});
}

void SwayOutput::holdCast(std::unique_ptr<PortalScreenCast> cast)
{
    _cast = std::move(cast);
}

void SwayOutput::keepRestoreToken(const QString &token)
{
    if (token == _restoreToken)
        return;
    _restoreToken = token;
    _writeRecord();
}

void SwayOutput::_writeRecord() const
{
    const QString path = recordPath();
    QSaveFile file(path);
    const QString record = _name + QLatin1Char('\n') + _ipc.path() + QLatin1Char('\n') +
                           _restoreToken + QLatin1Char('\n');
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(record.toUtf8()) < 0 ||
        !file.commit())
        qCWarning(lcWebRtc) << "Cannot keep the name of the sway output" << _name << "in" << path
                            << "- the next share makes another one";
}

void SwayOutput::_readGeometry()
{
    const auto outputs = _ipc.outputs();
    const SwayIpc::Output *output = outputNamed(outputs, _name);
    if (!output || !output->active)
        throw WebRtcError("sway did not turn on its output " + _name.toStdString());
    _geometry = output->rect;
}

void SwayOutput::resize(QSize)
{
    // sway changes a headless output's mode at once (`output NAME mode WxH`), and
    // xdg-desktop-portal-wlr 0.7 renegotiates its stream to the new size; but GStreamer's
    // pipewiresrc of PipeWire 0.3.65 (Debian 12) goes on with the first size's caps, so the
    // picture would no longer be what the caps say. The output keeps its size instead; a share
    // started again makes it at the new one.
    throw WebRtcError("sway's screen cast cannot follow a new size of its output; share again to "
                      "change it");
}

void SwayOutput::_remove()
{
    // The stream ends first: nothing should be cast from an output that is going.
    _cast.reset();
    try {
        // sway answers "success" even where its headless outputs cannot be turned off (1.7):
        // whether it went is read back.
        _ipc.command(QStringLiteral("output %1 disable").arg(_name));
        auto outputs = _ipc.outputs();
        const SwayIpc::Output *output = outputNamed(outputs, _name);
        if (!output || !output->active) {
            qCInfo(lcWebRtc) << "Turned the sway output" << _name << "off";
            return;
        }

        // Still on: its windows go back where the user sees them, to the output it was put
        // beside (or any other that is on).
        QString back;
        int right = 0;
        for (const auto &other : outputs) {
            if (!other.active || other.name == _name)
                continue;
            if (back.isEmpty() || other.name == _beside)
                back = other.name;
            right = std::max(right, other.rect.x() + other.rect.width());
        }
        if (back.isEmpty())
            return; // the only output there is: nowhere to move anything
        for (const QJsonValue &node :
             _ipc.request(SwayIpc::GetTree).toObject().value(QStringLiteral("nodes")).toArray()) {
            if (node.toObject().value(QStringLiteral("name")).toString() != _name)
                continue;
            QList<qint64> views;
            collectViews(node.toObject(), views);
            for (const qint64 view : views)
                _ipc.command(
                    QStringLiteral("[con_id=%1] move container to output %2").arg(view).arg(back));
        }
        // Its workspace is named so that no "workspace N" leads there.
        for (const QJsonValue &value : _ipc.request(SwayIpc::GetWorkspaces).toArray()) {
            const QJsonObject workspace = value.toObject();
            const QString name = workspace.value(QStringLiteral("name")).toString();
            if (workspace.value(QStringLiteral("output")).toString() != _name ||
                name == parkedWorkspace)
                continue;
            try {
                _ipc.command(QStringLiteral("rename workspace %1 to %2")
                                 .arg(quoted(name), quoted(parkedWorkspace)));
            } catch (const WebRtcError &error) {
                qCWarning(lcWebRtc)
                    << "Cannot rename the parked output's workspace" << name << ":" << error.what();
            }
        }
        // And the output itself out of the pointer's reach. "enable" again: sway keeps the
        // "disable" above in the output's configuration, and would try it again with the move.
        _ipc.command(QStringLiteral("output %1 enable position %2 %3")
                         .arg(_name)
                         .arg(right + parkingGap)
                         .arg(output->rect.y()));
        qCInfo(lcWebRtc) << "sway cannot turn its output" << _name
                         << "off: its windows went back to" << back << "and it is parked";
    } catch (const WebRtcError &error) {
        qCWarning(lcWebRtc) << "Cannot take the sway output" << _name << "away:" << error.what();
    }
}

} // namespace gstx
