// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/peer/gst_promise_reply.h"

#include "core/webrtc/engine/webrtc_error.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <atomic>

namespace gstx {

namespace {

// The result carried from webrtcbin's thread to the waiting coroutine; a non-empty error means
// failure, otherwise the structure is the reply.
struct Reply
{
    StructurePtr structure;
    QString error;
};

struct Pending
{
    QPromise<Reply> promise;
    std::atomic_bool done{false};

    // Both onReplied and onPromiseFreed call this, and a promise that replied is still freed
    // later; the exchange lets only the first call add a result and finish.
    void finish(Reply reply)
    {
        if (done.exchange(true))
            return;
        promise.addResult(std::move(reply));
        promise.finish();
    }
};

// Runs once the promise has left the pending state, so the wait returns its outcome without
// blocking, and each outcome is turned into a Reply.
void onReplied(GstPromise *promise, gpointer data)
{
    auto *pending = static_cast<Pending *>(data);
    Reply reply;
    switch (gst_promise_wait(promise)) {
    case GST_PROMISE_RESULT_REPLIED: {
        const GstStructure *s = gst_promise_get_reply(promise);
        // A reply holding an "error" field of GError type is a reported failure: its message
        // becomes the error text and ErrorPtr frees the GError.
        if (s && gst_structure_has_field_typed(s, "error", G_TYPE_ERROR)) {
            GError *error = nullptr;
            gst_structure_get(s, "error", G_TYPE_ERROR, &error, nullptr);
            ErrorPtr owned(error);
            reply.error = QString::fromUtf8(owned ? owned->message : "unknown error");
        } else {
            reply.structure = copyStructure(s);
        }
        break;
    }
    case GST_PROMISE_RESULT_INTERRUPTED:
        reply.error = QStringLiteral("interrupted");
        break;
    case GST_PROMISE_RESULT_EXPIRED:
        reply.error = QStringLiteral("expired");
        break;
    default:
        reply.error = QStringLiteral("no reply");
        break;
    }
    pending->finish(std::move(reply));
}

// Runs when the last reference goes, so a waiter never hangs on a promise dropped without a reply.
// Pending is deleted only here, which keeps it valid for onReplied.
void onPromiseFreed(gpointer data)
{
    auto *pending = static_cast<Pending *>(data);
    pending->finish({nullptr, QStringLiteral("the connection closed before it replied")});
    delete pending;
}

} // namespace

QCoro::Task<StructurePtr> awaitPromise(std::function<void(GstPromise *)> start)
{
    auto *pending = new Pending;
    pending->promise.start();
    // The future shares the result, so it stays readable after onPromiseFreed deletes Pending.
    QFuture<Reply> future = pending->promise.future();
    GstPromise *promise = gst_promise_new_with_change_func(onReplied, pending, onPromiseFreed);
    start(promise);
    // If `start` kept no reference, the promise is freed by this call and the waiter gets the
    // closed-connection error.
    gst_promise_unref(promise);
    const Reply reply = co_await future;
    if (!reply.error.isEmpty())
        throw rtc::WebRtcError(reply.error.toStdString());
    co_return reply.structure;
}

} // namespace gstx
