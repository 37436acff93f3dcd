// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Feeds arbitrary bytes to the HTTP request head parser, as a client on the network can, and
// checks what its callers rely on: it never reads past the head, a verdict on the bytes received
// so far holds whatever follows them, and every accessor of a parsed head is safe to use.

#include "core/server/http_request_head.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

namespace {

using Status = HttpRequestHead::Status;

bool sameHead(const HttpRequestHead &a, const HttpRequestHead &b)
{
    return a.method == b.method && a.target == b.target && a.path == b.path &&
           a.query.query(QUrl::FullyEncoded) == b.query.query(QUrl::FullyEncoded) &&
           a.headers == b.headers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto result = HttpRequestHead::parse(bytes);

    switch (result.status) {
    case Status::Incomplete:
        // More bytes may still complete it, so it must still fit.
        FUZZ_CHECK(!result.head && size <= std::size_t(HttpRequestHead::maxSize));
        FUZZ_CHECK(!bytes.contains(QByteArrayView("\r\n\r\n")));
        break;
    case Status::TooLarge:
    case Status::Malformed:
        FUZZ_CHECK(!result.head);
        break;
    case Status::Complete: {
        FUZZ_CHECK(result.head);
        FUZZ_CHECK(result.length >= 4 && result.length <= bytes.size() &&
                   result.length <= HttpRequestHead::maxSize);
        FUZZ_CHECK(bytes.first(result.length).endsWith(QByteArrayView("\r\n\r\n")));
        const HttpRequestHead &head = *result.head;
        FUZZ_CHECK(!head.method.isEmpty() && head.target.startsWith('/'));

        // The server routes on these; none of them may trip over what the client chose to send.
        const QString role = head.query.queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded);
        const QString name = head.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        (void)role;
        (void)name;
        (void)head.header("Upgrade");
        (void)head.header("Sec-WebSocket-Key");
        for (const auto &[key, value] : head.headers)
            FUZZ_CHECK(head.header(key) == head.header(key.toLower()));

        // A body or the next pipelined request must not change how the head was read.
        const auto alone = HttpRequestHead::parse(bytes.first(result.length));
        FUZZ_CHECK(alone.status == Status::Complete && alone.length == result.length);
        FUZZ_CHECK(sameHead(*alone.head, head));
        break;
    }
    }

    // Bytes arrive in pieces and the server judges each growing prefix: a verdict reached on a
    // prefix must be the verdict on the whole, or a request would be refused (or read) by how the
    // network happened to split it.
    if (size > 1) {
        for (const std::size_t cut : {size / 2, std::size_t(data[0]) * size / 256}) {
            if (cut == 0)
                continue;
            const auto prefix = HttpRequestHead::parse(bytes.first(qsizetype(cut)));
            if (prefix.status != Status::Incomplete)
                FUZZ_CHECK(prefix.status == result.status);
            if (prefix.status == Status::Complete)
                FUZZ_CHECK(prefix.length == result.length);
        }
    }
    return 0;
}
