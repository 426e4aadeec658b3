// The suite's secret scan: fails when a password, a session token, a configuration token or a
// tunnel private key appears in clear in what the tests wrote (their log lines and copies of
// their files, see support/test_environment.cpp) or in CTest's own log of their output.
//
//   scan_secrets <known secrets file> <demo data file> <directory or file>...
//
// Literal secrets come from the known-secrets file and the demo data's "config_token" and
// "password" values; private keys and bearer tokens are found by their form. A finding names
// the file and the kind of secret, never the secret itself.
#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringDecoder>

#include <cstdio>

namespace {

struct Secret {
    QString text;
    QString kind;
};

void collectFromJson(const QJsonValue& value, QList<Secret>* secrets) {
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) collectFromJson(element, secrets);
        return;
    }
    if (!value.isObject()) return;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if ((it.key() == u"config_token" || it.key() == u"password") && it->isString()) {
            secrets->append({it->toString(), QStringLiteral("demo data's %1").arg(it.key())});
        }
        collectFromJson(*it, secrets);
    }
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString decoded(const QByteArray& bytes, QStringConverter::Encoding encoding) {
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

// What the file shows in clear, as "kind (encoding)" findings, each kind once (UTF-16 read one
// byte off is the other byte order).
QStringList findingsIn(const QByteArray& bytes, const QList<Secret>& secrets) {
    static const QRegularExpression privateKey(
        QStringLiteral("PrivateKey\\s*=\\s*[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]="));
    static const QRegularExpression bearer(
        QStringLiteral("Bearer (?!null\\b)[A-Za-z0-9._~+/=-]{8,}"));
    QStringList findings;
    QSet<QString> kinds;
    const auto found = [&](const QString& kind, const char* encoding) {
        if (kinds.contains(kind)) return;
        kinds.insert(kind);
        findings.append(kind + QStringLiteral(" (") + QLatin1String(encoding) + u')');
    };
    const struct {
        QStringConverter::Encoding encoding;
        const char* name;
    } encodings[] = {{QStringConverter::Utf8, "UTF-8"},
                     {QStringConverter::Utf16LE, "UTF-16LE"},
                     {QStringConverter::Utf16BE, "UTF-16BE"}};
    for (const auto& [encoding, name] : encodings) {
        // UTF-16 text may start at an odd byte inside a binary file: both alignments are read.
        for (int offset = 0; offset < (encoding == QStringConverter::Utf8 ? 1 : 2); ++offset) {
            const QString text = decoded(bytes.mid(offset), encoding);
            for (const Secret& secret : secrets) {
                if (text.contains(secret.text)) found(secret.kind, name);
            }
            if (privateKey.match(text).hasMatch())
                found(QStringLiteral("a tunnel private key"), name);
            if (bearer.match(text).hasMatch()) found(QStringLiteral("a bearer token"), name);
        }
    }
    return findings;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: scan_secrets <known secrets> <demo data> <path>...\n");
        return 2;
    }
    QList<Secret> secrets;
    int line = 0;
    for (const QByteArray& raw : readAll(QFile::decodeName(argv[1])).split('\n')) {
        ++line;
        const QString text = QString::fromUtf8(raw).trimmed();
        if (text.isEmpty() || text.startsWith(u'#')) continue;
        secrets.append({text, QStringLiteral("known secret on line %1 of %2")
                                  .arg(line)
                                  .arg(QFileInfo(QFile::decodeName(argv[1])).fileName())});
    }
    collectFromJson(QJsonDocument::fromJson(readAll(QFile::decodeName(argv[2]))).object(),
                    &secrets);
    if (secrets.isEmpty()) {
        std::fprintf(stderr, "no known secrets: the scan would prove nothing\n");
        return 2;
    }

    int scanned = 0;
    int found = 0;
    const auto scan = [&](const QString& path) {
        ++scanned;
        for (const QString& finding : findingsIn(readAll(path), secrets)) {
            std::printf("%s: %s\n", qPrintable(path), qPrintable(finding));
            ++found;
        }
    };
    for (int i = 3; i < argc; ++i) {
        const QString path = QFile::decodeName(argv[i]);
        if (QFileInfo(path).isFile()) {
            scan(path);
            continue;
        }
        QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) scan(it.next());
    }
    std::printf("%d files scanned for %lld known secrets and key forms, %d findings\n", scanned,
                static_cast<long long>(secrets.size()), found);
    if (scanned == 0) return 2;
    return found == 0 ? 0 : 1;
}
