#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <optional>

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
    // Nothing on failure, with the reason in error.
    static std::optional<TlsIdentity> loadOrCreate(const QString &directory,
                                                   QString *error = nullptr);

    const QSslCertificate &certificate() const { return _certificate; }
    const QSslKey &privateKey() const { return _privateKey; }
    bool isNew() const { return _new; } // made by this call rather than loaded

    // Server side settings: this certificate, TLS 1.2 or later, no client certificates.
    QSslConfiguration serverConfiguration() const;

private:
    QSslCertificate _certificate;
    QSslKey _privateKey;
    bool _new = false;
};
