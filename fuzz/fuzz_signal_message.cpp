// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Feeds arbitrary text to SignalMessage::tryParse, as any WebSocket peer can, and checks that a
// message that parses survives the trip the server gives it: encoded, sent, and parsed again.

#include "core/protocol/signal_message.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        return 0;

    // JSON outside its strings is ASCII and a parsed string is valid UTF-8, so the text reaches
    // the QString overload unchanged and must be read the same way there.
    const auto viaQString =
        SignalMessage::tryParse(QString::fromUtf8(text.data(), qsizetype(size)));
    FUZZ_CHECK(viaQString && *viaQString == *message);

    const std::string encoded = message->encode();
    FUZZ_CHECK(message->toString() == QString::fromStdString(encoded));
    const auto again = SignalMessage::tryParse(encoded);
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == *message);
    FUZZ_CHECK(again->encode() == encoded);

    // The type is known exactly when its text is in the table, and stays what it was.
    const MessageType type = message->messageType();
    FUZZ_CHECK(type == messageTypeFromWire(message->type()));
    FUZZ_CHECK(type == MessageType::Unknown || wireName(type) == message->type());
    FUZZ_CHECK(again->messageType() == type);

    // What the server does with a relayed message: keep only type, a new "from", and the payload.
    const SignalMessage relayed(message->type(),
                                {.from = QStringLiteral("s1"), .payload = message->payload()});
    FUZZ_CHECK(SignalMessage::tryParse(relayed.encode()));
    // The server builds what it relays from the type as it knows it: the same message.
    if (type != MessageType::Unknown)
        FUZZ_CHECK(SignalMessage(type, {.from = QStringLiteral("s1"),
                                        .payload = message->payload()}) == relayed);
    (void)message->payloadText("proof");
    (void)message->payloadText("token");
    return 0;
}
