// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// The receiver's own TLS certificate, so that a browser on another computer can open the page over
// https: browsers allow screen capture and WebCrypto only in secure contexts. The certificate is
// self-signed (the user accepts it once in the browser), made at the first start and reused
// afterwards from the user's data directory, its private key readable by the user alone.
class TlsIdentity
{
public:
    static constexpr auto certificateFileName = "server-cert.pem";
    static constexpr auto keyFileName = "server-key.pem";

    // The user's data directory for the application, "tls" below it.
    static QString defaultDirectory();

    // Loads the pair kept in directory; when there is none, or it cannot be used (unreadable,
    // mismatched, expired or about to expire), makes a new one and stores it there.
    // False, with errorString() set and the identity null, when neither works.
    bool loadOrCreate(const QString &directory);
    // No certificate yet, or the last loadOrCreate() failed.
    bool isNull() const { return _certificate.isNull() || _privateKey.isNull(); }
    QString errorString() const { return _errorString; }

    const QSslCertificate &certificate() const { return _certificate; }
    const QSslKey &privateKey() const { return _privateKey; }
    bool isNew() const { return _new; } // made by this call rather than loaded

    // Server side settings: this certificate, TLS 1.2 or later, no client certificates.
    QSslConfiguration serverConfiguration() const;

private:
    struct Pem
    {
        QByteArray certificate;
        QByteArray key;
    };
    // Both false with _errorString set on failure.
    bool _makeSelfSigned(Pem &pem);
    bool _writeAtomically(const QString &path, const QByteArray &data);
    bool _fail(const QString &why);

    QSslCertificate _certificate;
    QSslKey _privateKey;
    bool _new = false;
    QString _errorString;
};
