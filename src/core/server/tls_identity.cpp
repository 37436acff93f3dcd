// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/tls_identity.h"

#include "core/server/server_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Counted as 365-day years, so leap days are left out and the end falls a day or two before five
// calendar years.
constexpr int validityDays = 5 * 365;
// A pair this close to its end is replaced at start rather than let lapse while running.
constexpr int renewBeforeDays = 30;

// Lets std::unique_ptr free an OpenSSL object with that type's own free function. The function is
// a template argument, so each pointer alias carries no extra state.
template <auto Free> struct Deleter
{
    template <typename T> void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Copies the bytes written to a memory BIO so far into a QByteArray. The buffer itself stays owned
// by the BIO and goes away with it.
QByteArray bioContents(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

// The names a browser on the LAN may use for this machine: its IPv4 addresses and host name.
QString subjectAltNames()
{
    // Loopback and localhost come first, so the certificate also fits a browser on this same
    // machine.
    QStringList names = {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            names << QStringLiteral("IP:") + address.toString();
    }
    // Only a plain DNS label list can go into the extension's text form.
    static const QRegularExpression hostName(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    const QString host = QHostInfo::localHostName();
    // A name like "desk" adds both "DNS:desk" and "DNS:desk.local", while "desk.lan" is added only
    // as it is. A name the pattern rejects, for example one with an underscore, is left out
    // entirely.
    if (hostName.match(host).hasMatch() && host != QLatin1String("localhost")) {
        names << QStringLiteral("DNS:") + host;
        if (!host.contains(QLatin1Char('.')))
            names << QStringLiteral("DNS:") + host + QStringLiteral(".local");
    }
    // An address reported by more than one interface would otherwise appear twice.
    names.removeDuplicates();
    return names.join(QLatin1Char(','));
}

// Builds an extension from its text form, with no configuration database. The certificate is set
// as both issuer and subject because it signs itself. True only when the text parses and the
// extension is added; the local copy is freed either way.
bool addExtension(X509 *cert, int nid, const QString &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.toUtf8().constData()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// True when the key is the certificate's own.
bool pairMatches(const QByteArray &certificate, const QByteArray &privateKey)
{
    BioPtr certBio(BIO_new_mem_buf(certificate.constData(), int(certificate.size())));
    BioPtr keyBio(BIO_new_mem_buf(privateKey.constData(), int(privateKey.size())));
    if (!certBio || !keyBio)
        return false;
    CertPtr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

// Read and write for the owner alone.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

// Makes a new P-256 key and a certificate signed with it. pem is assigned only when every step
// succeeds, so on failure it keeps whatever it held before.
bool TlsIdentity::_makeSelfSigned(Pem &pem)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert)
        return _fail(QStringLiteral("cannot make a key pair"));
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return _fail(QStringLiteral("no random source"));
    // Clearing the top bit keeps the DER integer positive, and setting the low bit makes the first
    // byte nonzero, so no leading byte is stripped. For example, a first byte of 0xFE becomes 0x7F
    // and 0x00 becomes 0x01.
    serial[0] = (serial[0] & 0x7f) | 0x01; // positive and of full length
    BignumPtr serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));

    // X.509 allows at most 64 characters in a common name, so a long host name is cut rather than
    // rejected.
    const QByteArray commonName =
        QString(QStringLiteral("Glimmora ") + QHostInfo::localHostName()).left(64).toUtf8();
    X509_NAME *name = X509_get_subject_name(cert.get());
    // The steps are chained with &&, so the first failure skips the rest, including a null
    // serialNumber. The start is set an hour in the past so that a client whose clock runs
    // slightly behind does not see the certificate as not yet valid.
    const bool ok =
        X509_set_version(cert.get(), X509_VERSION_3) == 1 && serialNumber &&
        BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert.get())) &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(validityDays) * 24 * 3600) &&
        X509_set_pubkey(cert.get(), key.get()) == 1 &&
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("Glimmora"), -1, -1,
                                   0) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(commonName.constData()),
                                   -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 &&
        addExtension(cert.get(), NID_basic_constraints, QStringLiteral("critical,CA:FALSE")) &&
        addExtension(cert.get(), NID_key_usage, QStringLiteral("critical,digitalSignature")) &&
        addExtension(cert.get(), NID_ext_key_usage, QStringLiteral("serverAuth")) &&
        addExtension(cert.get(), NID_subject_key_identifier, QStringLiteral("hash")) &&
        addExtension(cert.get(), NID_subject_alt_name, subjectAltNames()) &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok)
        return _fail(QStringLiteral("cannot make the certificate"));

    // Both PEM texts are built in memory and nothing is written to disk here. The private key is
    // encoded without a cipher or passphrase, which is why its file is kept owner-only.
    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        return _fail(QStringLiteral("cannot encode the certificate"));
    pem = {bioContents(certBio.get()), bioContents(keyBio.get())};
    return true;
}

// Replaces the file in one step: a crash leaves the old file or the new one, never a torn one.
bool TlsIdentity::_writeAtomically(const QString &path, const QByteArray &data)
{
    // If the object goes out of scope without commit(), the temporary file is discarded, so any
    // failed step leaves the existing file at path untouched.
    QSaveFile file(path);
    // The temporary file gets the owner-only mode before a byte of the key is in it.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly) ||
        file.write(data) != data.size() || !file.commit())
        return _fail(path + QStringLiteral(": ") + file.errorString());
    return true;
}

// Leaves the identity null so that isNull() reports the failure. Always returns false, so a caller
// can return its result directly.
bool TlsIdentity::_fail(const QString &why)
{
    _certificate = QSslCertificate();
    _privateKey = QSslKey();
    _new = false;
    _errorString = why;
    return false;
}

QString TlsIdentity::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/tls");
}

// Every call starts from a null identity, so an earlier success does not survive a failed reload.
bool TlsIdentity::loadOrCreate(const QString &directory)
{
    _certificate = QSslCertificate();
    _privateKey = QSslKey();
    _new = false;
    _errorString.clear();
    const QDir dir(directory);
    const QString certPath = dir.filePath(QLatin1String(certificateFileName));
    const QString keyPath = dir.filePath(QLatin1String(keyFileName));

    QFile certFile(certPath);
    QFile keyFile(keyPath);
    // Both files must open. If only one of them does, a new pair replaces both.
    if (certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly)) {
        const QByteArray certificate = certFile.readAll();
        const QByteArray key = keyFile.readAll();
        _certificate = QSslCertificate(certificate, QSsl::Pem);
        // Read as an EC key, the only kind _makeSelfSigned makes. A stored key of any other kind
        // stays null, so the pair is made again.
        _privateKey = QSslKey(key, QSsl::Ec, QSsl::Pem);
        // For example, a certificate that ends in 20 days expires before now plus 30 days, so it
        // is replaced at this start.
        const QDateTime renewAt = QDateTime::currentDateTimeUtc().addDays(renewBeforeDays);
        if (!isNull() && _certificate.expiryDate() > renewAt && pairMatches(certificate, key)) {
            constexpr QFileDevice::Permissions others =
                QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
            // A key that group or others can access is still used, but narrowed to owner-only.
            // Whether setPermissions succeeds is not checked and does not affect the result.
            if (keyFile.permissions() & others)
                keyFile.setPermissions(ownerOnly);
            return true;
        }
        qCInfo(lcServer) << "Replacing the unusable TLS certificate in" << directory;
    }
    // The read handles on these paths are released before new files are written over them.
    certFile.close();
    keyFile.close();

    Pem pem;
    if (!_makeSelfSigned(pem))
        return false;
    if (!QDir().mkpath(directory))
        return _fail(directory + QStringLiteral(": cannot create the directory"));
    // The owner keeps the execute bit so the directory can still be entered. A failure here is
    // ignored.
    QFile::setPermissions(directory, ownerOnly | QFileDevice::ExeOwner);
    // The key goes first: a certificate without its key is never left behind as if usable.
    if (!_writeAtomically(keyPath, pem.key) || !_writeAtomically(certPath, pem.certificate))
        return false;

    // The new texts are parsed again by Qt's TLS backend. If that backend cannot read them, the
    // call fails even though the files are already on disk.
    _certificate = QSslCertificate(pem.certificate, QSsl::Pem);
    _privateKey = QSslKey(pem.key, QSsl::Ec, QSsl::Pem);
    if (isNull())
        return _fail(QStringLiteral("the TLS backend cannot read the new certificate"));
    // The only place that sets _new, so isNew() is true only right after a pair was made and
    // stored.
    _new = true;
    qCInfo(lcServer) << "Made a new TLS certificate in" << directory;
    return true;
}

// Starts from the default configuration. Clients are not asked for certificates. On a null
// identity this returns a configuration with no certificate.
QSslConfiguration TlsIdentity::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(_certificate);
    configuration.setPrivateKey(_privateKey);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
