// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/http_request_head.h"

#include <QUrl>

namespace {

bool isTokenChar(char c)
{
    // RFC 9110 tchar
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// An empty name is never a token, so a buffer that begins with a space, or a header line that
// begins with ':', cannot pass this check.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Tab is allowed because field values may contain it. Any other byte below 0x20, and DEL, counts
// as a control character; bytes at 0x80 and above do not.
bool hasControlChars(QByteArrayView text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return true;
    }
    return false;
}

} // namespace

// For example, "a+b%2Bc" becomes "a%20b%2Bc", which QUrlQuery decodes to "a b+c".
QUrlQuery HttpRequestHead::formQuery(QString encodedQuery)
{
    // Form encoding writes a space as '+'; a literal plus arrives as %2B, so this is lossless.
    return QUrlQuery(encodedQuery.replace(QLatin1Char('+'), QLatin1String("%20")));
}

// Scans the fields in arrival order, so a repeated field yields its first value. An absent field
// gives an empty array, the same result as a field sent empty.
QByteArray HttpRequestHead::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpRequestHead::ParseResult HttpRequestHead::parse(QByteArrayView data)
{
    const qsizetype end = data.indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0) {
        // Bytes that cannot begin a request (a TLS hello, binary noise) are refused at once
        // instead of waiting for a blank line that will never come.
        const qsizetype space = data.indexOf(' ');
        // With no space yet, the whole buffer is checked: a partial "GE" is still a token and
        // waits, while a first byte outside tchar fails at once. An empty buffer stays Incomplete.
        if (!isToken(data.first(space < 0 ? data.size() : space)) && !data.isEmpty())
            return {Status::Malformed, {}, 0};
        return {data.size() > maxSize ? Status::TooLarge : Status::Incomplete, {}, 0};
    }
    // The length includes the final CRLFCRLF, so the caller can drop exactly the head and keep any
    // bytes that followed it.
    const qsizetype length = end + 4;
    if (length > maxSize)
        return {Status::TooLarge, {}, 0};

    const ParseResult malformed{Status::Malformed, {}, 0};
    const QByteArrayView headText = data.first(end);
    qsizetype lineEnd = headText.indexOf(QByteArrayView("\r\n"));
    // A head with no header fields has no CRLF inside headText, so the request line is then the
    // whole head.
    if (lineEnd < 0)
        lineEnd = headText.size();
    const QByteArrayView requestLine = headText.first(lineEnd);

    // method SP request-target SP HTTP-version
    const qsizetype sp1 = requestLine.indexOf(' ');
    const qsizetype sp2 = sp1 < 0 ? -1 : requestLine.indexOf(' ', sp1 + 1);
    // The request line must have exactly two spaces, with a non-empty method and target. An empty
    // target ("GET  / HTTP/1.1") or a third space makes the request Malformed.
    if (sp1 <= 0 || sp2 <= sp1 + 1 || requestLine.indexOf(' ', sp2 + 1) >= 0)
        return malformed;
    HttpRequestHead head;
    head.method = requestLine.first(sp1).toByteArray();
    head.target = requestLine.sliced(sp1 + 1, sp2 - sp1 - 1).toByteArray();
    const QByteArrayView version = requestLine.sliced(sp2 + 1);
    // The version must be "HTTP/1." followed by exactly one byte. Only targets starting with '/'
    // are accepted, which refuses absolute URLs and "*".
    if (!isToken(head.method) || !version.startsWith("HTTP/1.") || version.size() != 8 ||
        !head.target.startsWith('/') || hasControlChars(head.target))
        return malformed;

    // Latin-1 maps each byte to one character. StrictMode then makes QUrl reject stray characters
    // instead of correcting them.
    const QUrl url(QString::fromLatin1(head.target), QUrl::StrictMode);
    if (!url.isValid())
        return malformed;
    head.path = url.path(QUrl::FullyEncoded);
    head.query = formQuery(url.query(QUrl::FullyEncoded));

    // The last field line has no CRLF of its own, because the blank line was cut off with the end
    // of headText.
    qsizetype pos = lineEnd + 2;
    while (pos < headText.size()) {
        qsizetype next = headText.indexOf(QByteArrayView("\r\n"), pos);
        if (next < 0)
            next = headText.size();
        const QByteArrayView line = headText.sliced(pos, next - pos);
        pos = next + 2;
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or a name that is not a token (including folded continuation
        // lines, which start with a space), makes the whole head Malformed.
        if (colon <= 0 || !isToken(line.first(colon)) || hasControlChars(line.sliced(colon + 1)))
            return malformed;
        // Fields keep their order, duplicates included. Each value is trimmed of the whitespace
        // around it.
        head.headers.append(
            {line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    return {Status::Complete, std::move(head), length};
}
