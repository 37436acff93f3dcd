// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The translations against the code. lupdate reads the texts that the code hands to tr(),
// QT_TR_NOOP, QCoreApplication::translate and qsTr today; each must have a finished English
// translation in the committed i18n/glimmora_en.ts (not unfinished, not marked gone while the code
// still uses it), with the placeholders and symbols of its Turkish text, and the catalogue built
// into the program must hold it. Also: the language chosen from the user's languages.
#include "ui/glimmora_app.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

const QString committedTs = QStringLiteral(GLIMMORA_SOURCE_DIR "/i18n/glimmora_en.ts");

struct Message
{
    QString context;
    QString source;
    QString disambiguation;
    QString translation;
    QString type; // "", "unfinished", "vanished", "obsolete"
    bool numerus = false;

    QString name() const
    {
        return context + u" / \"" + source + u'"' +
               (disambiguation.isEmpty() ? QString() : u" (" + disambiguation + u')');
    }
    bool used() const { return type != u"vanished" && type != u"obsolete"; }
};

QList<Message> readTs(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return {};
    }
    QList<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            message = Message{};
            message.context = context;
            message.numerus = xml.attributes().value(QLatin1String("numerus")) == u"yes";
        } else if (xml.name() == u"source") {
            message.source = xml.readElementText();
        } else if (xml.name() == u"comment") {
            message.disambiguation = xml.readElementText();
        } else if (xml.name() == u"translation") {
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            // Plural forms are <numerusform>s; their texts together count as the translation.
            message.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            messages << message;
        }
    }
    if (xml.hasError())
        error = xml.errorString();
    return messages;
}

// Placeholders (%1 to %99, %n; not "%200", a percentage) as a sorted list: a translation uses each of its source's.
QStringList placeholders(const QString &text)
{
    QStringList found;
    static const QRegularExpression pattern(QStringLiteral("%([1-9][0-9]?(?![0-9])|n)"));
    for (const auto &match : pattern.globalMatch(text))
        found << match.captured();
    found.sort();
    return found;
}

// The emoji and other pictures in a text (Unicode's "other symbol"), in order.
QList<char32_t> symbols(const QString &text)
{
    QList<char32_t> found;
    for (char32_t c : text.toUcs4())
        if (QChar::category(c) == QChar::Symbol_Other)
            found << c;
    return found;
}

} // namespace

class TranslationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first of the user's languages that the screens speak wins; a system without a chosen
    // language keeps the screens' own Turkish, other languages get English.
    void languageFromTheUsersLanguages_data()
    {
        using L = GlimmoraApp::Language;
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<L>("expected");
        QTest::addRow("LANGUAGE=en") << QStringList{u"en"_qs, u"en-Latn-US"_qs} << L::English;
        QTest::addRow("LANG=en_GB") << QStringList{u"en-GB"_qs, u"en-Latn-GB"_qs} << L::English;
        QTest::addRow("LANGUAGE=tr") << QStringList{u"tr"_qs, u"tr-Latn-TR"_qs} << L::Turkish;
        QTest::addRow("LANG=tr_TR") << QStringList{u"tr-TR"_qs, u"tr"_qs} << L::Turkish;
        QTest::addRow("C locale") << QStringList{u"C"_qs} << L::Turkish;
        QTest::addRow("nothing") << QStringList{} << L::Turkish;
        QTest::addRow("German only") << QStringList{u"de-DE"_qs, u"de"_qs} << L::English;
        QTest::addRow("German, then Turkish")
            << QStringList{u"de"_qs, u"de-DE"_qs, u"tr"_qs, u"tr-TR"_qs} << L::Turkish;
        QTest::addRow("Turkish before English")
            << QStringList{u"tr-TR"_qs, u"en-US"_qs} << L::Turkish;
        QTest::addRow("English before Turkish")
            << QStringList{u"en-US"_qs, u"tr-TR"_qs} << L::English;
        QTest::addRow("underscore form") << QStringList{u"en_US"_qs} << L::English;
    }
    void languageFromTheUsersLanguages()
    {
        QFETCH(QStringList, uiLanguages);
        QFETCH(GlimmoraApp::Language, expected);
        QCOMPARE(GlimmoraApp::chooseLanguage(uiLanguages), expected);
    }

    // Every text in use has a finished translation in the committed file. lupdate works on a
    // copy: what it finds in the code is what is used, whatever the committed file says.
    void everyTextInUseIsTranslated()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString scanned = dir.filePath(u"glimmora_en.ts"_qs);
        QVERIFY(QFile::copy(committedTs, scanned));
        QFile::setPermissions(scanned, QFile::ReadOwner | QFile::WriteOwner);
        QProcess lupdate;
        lupdate.setWorkingDirectory(QStringLiteral(GLIMMORA_SOURCE_DIR));
        lupdate.start(QStringLiteral(GLIMMORA_LUPDATE),
                      {u"-locations"_qs, u"none"_qs, u"-extensions"_qs, u"cpp,h,qml"_qs, u"src"_qs,
                       u"-ts"_qs, scanned});
        if (!lupdate.waitForStarted(10000))
            QSKIP("lupdate (qt6-l10n-tools) is not installed");
        QVERIFY(lupdate.waitForFinished(60000));
        QVERIFY2(lupdate.exitCode() == 0, lupdate.readAllStandardError().constData());

        QString error;
        const QList<Message> inCode = readTs(scanned, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QList<Message> committed = readTs(committedTs, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QHash<QString, Message> byName;
        for (const Message &m : committed)
            byName.insert(m.name(), m);

        QStringList missing;
        int used = 0;
        for (const Message &m : inCode) {
            if (!m.used())
                continue;
            ++used;
            const auto it = byName.constFind(m.name());
            if (it == byName.constEnd())
                missing << m.name() + u" (not in the file)";
            else if (!it->used())
                missing << m.name() + u" (marked " + it->type + u" but in use)";
            else if (it->type == u"unfinished")
                missing << m.name() + u" (unfinished)";
            else if (it->translation.trimmed().isEmpty())
                missing << m.name() + u" (empty)";
        }
        QVERIFY2(used > 50, qPrintable(QString::number(used))); // lupdate read the code
        QVERIFY2(missing.isEmpty(),
                 qPrintable(u"Run scripts/update-translations.sh and translate:\n"_qs +
                            missing.join(u'\n')));
    }

    // A translation shows what its text shows: the same placeholders (a missing %1 would drop
    // the value), the same emoji in the same order, as many lines.
    void translationsKeepPlaceholdersAndSymbols()
    {
        QString error;
        const QList<Message> committed = readTs(committedTs, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList wrong;
        for (const Message &m : committed) {
            if (!m.used() || m.type == u"unfinished" || m.numerus)
                continue;
            if (placeholders(m.source) != placeholders(m.translation))
                wrong << m.name() + u": placeholders in \"" + m.translation + u'"';
            if (symbols(m.source) != symbols(m.translation))
                wrong << m.name() + u": symbols in \"" + m.translation + u'"';
            if (m.source.count(u'\n') != m.translation.count(u'\n'))
                wrong << m.name() + u": lines in \"" + m.translation + u'"';
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    }

    // The catalogue in the program's resources is the committed file, compiled: every finished
    // translation comes out of it.
    void builtCatalogueHoldsEveryTranslation()
    {
        QTranslator translator;
        QVERIFY(translator.load(u"glimmora_en"_qs, u":/i18n"_qs));
        QString error;
        const QList<Message> committed = readTs(committedTs, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList stale;
        for (const Message &m : committed) {
            if (!m.used() || m.type == u"unfinished" || m.numerus)
                continue;
            const QString shown = translator.translate(
                m.context.toUtf8().constData(), m.source.toUtf8().constData(),
                m.disambiguation.isEmpty() ? nullptr : m.disambiguation.toUtf8().constData());
            if (shown != m.translation)
                stale << m.name() + u" gives \"" + shown + u'"';
        }
        QVERIFY2(stale.isEmpty(), qPrintable(stale.join(u'\n')));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TranslationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translations.moc"
