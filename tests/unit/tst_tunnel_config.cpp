// The strict configuration reader every platform shares, as the client uses it: what it refuses
// and with which text, and the canonical text it hands on.
#include "core/errors.h"
#include "helper/config/wireguard_config.h"
#include "platform/tunnel_config.h"

#include <QStringDecoder>
#include <QTest>

using namespace norvane;

namespace {

// Expected text for every control-character row (CR alone or inside a line, NUL, escape, vertical
// tab, form feed, delete). Unlike most refusals below, it names no line, so one constant serves
// rows whose control character sits on different lines.
const QString kControl = QStringLiteral(
    "Exception: The tunnel configuration holds a control character, which this client does not "
    "allow");
const QString kHooks = QStringLiteral(
    "Exception: The tunnel configuration runs commands (PreUp/PostUp/PreDown/PostDown), which "
    "this client does not allow");

QString nonAscii(int line) {
    return QStringLiteral(
               "Exception: The tunnel configuration holds a character other than plain ASCII, "
               "which this client does not allow (line %1)")
        .arg(line);
}
QString invalid(const char* key, int line) {
    return QStringLiteral("Exception: The tunnel configuration has an invalid %1 (line %2)")
        .arg(QLatin1String(key))
        .arg(line);
}
QString refusal(const QString& what, int line) {
    return QStringLiteral("Exception: The tunnel configuration %1 (line %2)").arg(what).arg(line);
}

// Base64 text used as PrivateKey. The hostile-text test also checks that no refusal contains its
// first 12 characters.
const QByteArray kKey1 = "cGxhY2Vob2xkZXJwbGFjZWhvbGRlcnBsYWNlaG9sZGU=";
// Base64 text used as PublicKey. The duplicate-PrivateKey row reuses it, so the second value
// differs from the first.
const QByteArray kKey2 = "c2VydmVyc2VydmVyc2VydmVyc2VydmVyc2VydmVyc2U=";
// Base64 text used as PresharedKey, as the second peer's PublicKey, and as the input of the key
// round-trip check.
const QByteArray kKey3 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Every known key once; line n of the text is kLines[n - 1].
const QList<QByteArray> kLines = {
    "[Interface]",                         // 1
    "PrivateKey = " + kKey1,               // 2
    "Address = 10.0.0.2/32, fd00::2/128",  // 3
    "DNS = 10.0.0.1, corp.example",        // 4
    "MTU = 1420",                          // 5
    "ListenPort = 51820",                  // 6
    "",                                    // 7
    "[Peer]",                              // 8
    "PublicKey = " + kKey2,                // 9
    "PresharedKey = " + kKey3,             // 10
    "Endpoint = vpn.example.net:51820",    // 11
    "AllowedIPs = 0.0.0.0/0, ::/0",        // 12
    "PersistentKeepalive = 25",            // 13
};
const QByteArray kFull = kLines.join('\n') + '\n';

// kLines with line `number` replaced by `line`, or with `line` inserted before it.
QByteArray withLine(int number, const QByteArray& line, bool insert = false) {
    QList<QByteArray> lines = kLines;
    if (insert) {
        lines.insert(number - 1, line);
    } else {
        lines[number - 1] = line;
    }
    // Same layout as kFull, ending in LF, so unchanged lines only move where an insert or a
    // multi-line replacement comes before them.
    return lines.join('\n') + '\n';
}

// Folds both outcomes of the client reader into one string: canonical text on success and the
// error's text on failure. Each row then compares a single value whichever way it ends.
QString outcome(const QByteArray& config) {
    // Decoded keeping a leading byte order mark, which QString::fromUtf8() would drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // The decoder turns an invalid byte such as 0xFF into a replacement character, so such input
    // reaches the reader as a non-ASCII character rather than failing the decode.
    try {
        return canonicalTunnelConfig(decoder(config));
    } catch (const Error& error) {
        return error.text();
    }
}

// What the reader itself says of the bytes, as the helper and the Windows service see them.
QString readerOutcome(const QByteArray& config) {
    // Hands the raw bytes to the shared reader without decoding, so each row checks both the
    // byte-level reader and the client's string path against the same expected text.
    const auto result =
        wireguard::parseTunnelConfig(std::string_view(config.constData(), config.size()));
    // The reader's message lacks the client's "Exception: " prefix; adding it here lets one
    // expected string serve both paths.
    if (const auto* error = std::get_if<wireguard::ConfigError>(&result)) {
        return QStringLiteral("Exception: ") + QString::fromStdString(error->message);
    }
    // On success, the reader's canonical text, taken as UTF-8.
    return QString::fromStdString(std::get<wireguard::TunnelConfig>(result).text());
}

// For inputs that must be accepted. A refusal ends the whole run through qFatal with the reader's
// message instead of failing a single row; any other result is returned as the parsed value.
wireguard::TunnelConfig parsed(const QByteArray& text) {
    auto result = wireguard::parseTunnelConfig(std::string_view(text.constData(), text.size()));
    if (auto* error = std::get_if<wireguard::ConfigError>(&result)) {
        qFatal("refused: %s", error->message.c_str());
    }
    return std::get<wireguard::TunnelConfig>(result);
}

}  // namespace

// Each test runs a data table. Refusals and canonical text are checked through outcome() and
// readerOutcome(), and value-level checks through parsed().
class TunnelConfigTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs input bytes with the exact expected text; rows added with addRow get their
    // names from printf-style formatting of the loop variables.
    void refusesHostileTexts_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("expected");

        // Blanks that a Unicode-aware trim drops and the tools' C-locale reading does not.
        const QList<std::pair<const char*, QByteArray>> blanks = {
            {"U+00A0", "\xc2\xa0"},     {"U+2007", "\xe2\x80\x87"}, {"U+202F", "\xe2\x80\xaf"},
            {"U+2003", "\xe2\x80\x83"}, {"U+3000", "\xe3\x80\x80"}, {"U+FEFF", "\xef\xbb\xbf"},
        };
        // Ten rows per blank over six blanks, sixty rows in all. Each expects the non-ASCII
        // refusal at the line holding the blank, and a comment line is checked too.
        for (const auto& [name, blank] : blanks) {
            const auto row = [&](const char* where, const QByteArray& config, int line) {
                QTest::addRow("%s %s", name, where) << config << nonAscii(line);
            };
            row("before a section header", withLine(8, blank + "[Peer]"), 8);
            row("inside a section header", withLine(8, "[Pe" + blank + "er]"), 8);
            row("after a section header", withLine(8, "[Peer]" + blank), 8);
            row("before the header then a hook", withLine(14, blank + "[Peer]\nPreUp = id", true),
                14);
            row("before a key", withLine(5, blank + "MTU = 1420"), 5);
            row("inside a key", withLine(5, "M" + blank + "TU = 1420"), 5);
            row("after a key", withLine(5, "MTU" + blank + " = 1420"), 5);
            row("inside a value", withLine(3, "Address = 10.0.0.2/32," + blank + "fd00::2/128"), 3);
            row("at the start of the text", blank + kFull, 1);
            row("in a comment", withLine(7, "# " + blank), 7);
        }
        QTest::newRow("byte that is not UTF-8") << withLine(13, "# \xff") << nonAscii(13);

        // Script hooks wherever and however they are written.
        for (const char* hook : {"PreUp", "PostUp", "PreDown", "PostDown"}) {
            // For each of the four hooks: seven spellings in four positions plus one CRLF row, so
            // 29 rows per hook and 116 in all. "blanks inside" splits the name after three
            // characters, so PreUp becomes "Pre Up". "without a value" is refused as a hook, not
            // as a key without a value.
            const QByteArray name(hook);
            const QList<std::pair<const char*, QByteArray>> spellings = {
                {"as documented", name + " = id"},
                {"lower case", name.toLower() + " = id"},
                {"upper case", name.toUpper() + "=id"},
                {"blanks around", " \t" + name + "\t = id \t"},
                {"blanks inside", name.left(3) + " " + name.mid(3) + " = id"},
                {"without a value", name},
                {"with a comment", name + " = id # note"},
            };
            for (const auto& [spelling, line] : spellings) {
                QTest::addRow("%s %s before any section", hook, spelling)
                    << withLine(1, line, true) << kHooks;
                QTest::addRow("%s %s in the interface", hook, spelling)
                    << withLine(3, line, true) << kHooks;
                QTest::addRow("%s %s in a peer", hook, spelling)
                    << withLine(10, line, true) << kHooks;
                QTest::addRow("%s %s at the end", hook, spelling) << kFull + line << kHooks;
            }
            // Every LF, the last one included, becomes CRLF. CRLF line ends are accepted in the
            // canonical-text rows, so this row shows the hook is still found when lines end in CR
            // LF.
            QTest::addRow("%s with CRLF line ends", hook)
                << withLine(3, name + " = id", true).replace("\n", "\r\n") << kHooks;
        }

        // Keys other than the known ones.
        QTest::newRow("Table") << withLine(6, "Table = off")
                               << refusal("sets Table, which this client does not allow", 6);
        // The input spells it "fwmark" but the message names "FwMark": refusals use the key's
        // documented spelling, not the text's.
        QTest::newRow("FwMark") << withLine(6, "fwmark = 0x1")
                                << refusal("sets FwMark, which this client does not allow", 6);
        QTest::newRow("SaveConfig")
            << withLine(6, "SaveConfig = true")
            << refusal("sets SaveConfig, which this client does not allow", 6);
        // Each shape below (an unknown name, a blank inside a known name, a suffix, no '=', no
        // key) gets this same message at its line.
        const QString unknown = QStringLiteral("has a line this client does not know");
        QTest::newRow("unknown key") << withLine(6, "Foo = bar") << refusal(unknown, 6);
        QTest::newRow("blank inside a known key")
            << withLine(6, "Listen Port = 1") << refusal(unknown, 6);
        QTest::newRow("key with a suffix") << withLine(6, "ListenPort2 = 1") << refusal(unknown, 6);
        QTest::newRow("line without an equals sign") << withLine(6, "51820") << refusal(unknown, 6);
        QTest::newRow("value without a key") << withLine(6, "= 51820") << refusal(unknown, 6);
        // A known key with nothing after it gets a message naming the key, unlike the hook rows,
        // where the same shape is refused as a hook.
        QTest::newRow("known key without a value")
            << withLine(6, "ListenPort") << refusal("names ListenPort without a value", 6);

        // Globs and shell characters in every value, after a good value and in place of it.
        const QList<std::pair<const char*, int>> keys = {
            {"PrivateKey", 2},    {"Address", 3},
            {"DNS", 4},           {"MTU", 5},
            {"ListenPort", 6},    {"PublicKey", 9},
            {"PresharedKey", 10}, {"Endpoint", 11},
            {"AllowedIPs", 12},   {"PersistentKeepalive", 13},
        };
        // For each key and each of the nine special strings there are two rows: the string
        // appended to the good value (for MTU, "MTU = 1420*"), and the value replaced by "/root/"
        // plus the string. One more row has an empty value. That makes 19 rows per key and 190 for
        // the ten keys, each expecting invalid(key, line).
        for (const auto& [key, line] : keys) {
            for (const char* special :
                 {"*", "?", "[", "$(id)", "`id`", ";id", "|id", "&id", ">x"}) {
                QTest::addRow("%s followed by %s", key, special)
                    << withLine(line, kLines[line - 1] + special) << invalid(key, line);
                QTest::addRow("%s as %s", key, special)
                    << withLine(line, QByteArray(key) + " = /root/" + special)
                    << invalid(key, line);
            }
            QTest::addRow("%s empty", key)
                << withLine(line, QByteArray(key) + " =") << invalid(key, line);
        }

        // Line ends and control characters.
        QTest::newRow("CR-only line ends") << QByteArray(kFull).replace('\n', '\r') << kControl;
        // A CR not followed by LF counts as a control character, even though CRLF is accepted. So
        // does a lone CR at the very end, and a text using CR as its only line end.
        QTest::newRow("CR inside a line") << withLine(5, "MTU\r= 1420") << kControl;
        QTest::newRow("CR at the very end") << kFull + "\r" << kControl;
        // The length 12 keeps the NUL; built from a plain C string, the bytes would stop at
        // "Post". The row expects the control refusal, not the hook refusal the rest of the line
        // would bring.
        QTest::newRow("NUL inside a hook key")
            << withLine(3, QByteArray("Post\0Up = id", 12), true) << kControl;
        QTest::newRow("NUL at the end") << kFull + QByteArray(1, '\0') << kControl;
        QTest::newRow("escape") << withLine(7, "# \x1b[2J") << kControl;
        // A vertical tab ahead of a hook is likewise reported as a control character, not as a
        // hook.
        QTest::newRow("vertical tab") << withLine(7, "\vPostUp = id") << kControl;
        QTest::newRow("form feed") << withLine(7, "\f") << kControl;
        QTest::newRow("delete") << withLine(7, "#\x7f") << kControl;
        // 64 × 1024 = 65536 '#' bytes are appended to the last line; this refusal names no line.
        QTest::newRow("too large")
            << kFull + QByteArray(64 * 1024, '#')
            << QStringLiteral("Exception: The tunnel configuration is too large");

        // Sections and repeated keys.
        QTest::newRow("key before any section")
            << withLine(1, "MTU = 1420", true) << refusal("sets MTU before any section", 1);
        QTest::newRow("interface key in a peer")
            << withLine(13, "MTU = 1420")
            << refusal("sets MTU outside its [Interface] section", 13);
        QTest::newRow("peer key in the interface")
            << withLine(6, "Endpoint = a.example:1")
            << refusal("sets Endpoint outside its [Peer] section", 6);
        QTest::newRow("second interface") << kFull + "[Interface]\n"
                                          << refusal("has a second [Interface] section", 14);
        QTest::newRow("peer before the interface")
            << withLine(1, "[Peer]", true)
            << refusal("has a [Peer] section before its [Interface] section", 1);
        QTest::newRow("unknown section")
            << withLine(8, "[Peers]") << refusal("has a section this client does not know", 8);
        // A header followed by "= 1", or holding blanks inside its brackets, is refused as an
        // unknown section, the same as a misspelled name.
        QTest::newRow("header with a value")
            << withLine(8, "[Peer] = 1") << refusal("has a section this client does not know", 8);
        QTest::newRow("blanks inside a header")
            << withLine(8, "[ Peer ]") << refusal("has a section this client does not know", 8);
        QTest::newRow("second PrivateKey") << withLine(6, "privatekey = " + kKey2)
                                           << refusal("sets PrivateKey twice in one section", 6);
        QTest::newRow("second Endpoint") << kFull + "Endpoint = 192.0.2.1:1\n"
                                         << refusal("sets Endpoint twice in one section", 14);
        QTest::newRow("peer without PublicKey")
            << kFull + "[Peer]\nAllowedIPs = 10.0.0.0/8\n"
            << refusal("has a [Peer] section without PublicKey", 14);
        QTest::newRow("empty peer before another")
            << withLine(8, "[Peer]\n[Peer]")
            << refusal("has a [Peer] section without PublicKey", 8);
        QTest::newRow("no PrivateKey") << withLine(2, "")
                                       << QStringLiteral(
                                              "Exception: The tunnel configuration has no "
                                              "PrivateKey in its [Interface] section");
        QTest::newRow("no peer")
            << kLines.mid(0, 6).join('\n')
            << QStringLiteral("Exception: The tunnel configuration has no [Peer] section");
        QTest::newRow("only a peer")
            << kLines.mid(7).join('\n')
            << refusal("has a [Peer] section before its [Interface] section", 1);
        // With no text at all, the row expects the missing [Interface] section to be reported
        // first.
        QTest::newRow("empty text")
            << QByteArray()
            << QStringLiteral("Exception: The tunnel configuration has no [Interface] section");

        // Values of the wrong form.
        const auto value = [](const char* name, int line, const QByteArray& text, const char* key) {
            // Replaces one line of kLines and expects the invalid-value refusal naming `key` at
            // that line.
            QTest::newRow(name) << withLine(line, text) << invalid(key, line);
        };
        value("key of 31 bytes", 2,
              "PrivateKey = AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", "PrivateKey");
        // Same text as kKey2 except the last character before '='.
        value("key with padding bits set", 9,
              "PublicKey = c2VydmVyc2VydmVyc2VydmVyc2VydmVyc2VydmVyc2V=", "PublicKey");
        // kKey2 with its trailing '=' dropped.
        value("key without padding", 9, "PublicKey = c2VydmVyc2VydmVyc2VydmVyc2VydmVyc2VydmVyc2U",
              "PublicKey");
        // kKey3 with its last character before '=' replaced by '-', which only the URL-safe base64
        // alphabet uses.
        value("key in URL-safe base64", 10,
              "PresharedKey = AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-=", "PresharedKey");
        value("IPv4 with a leading zero", 3, "Address = 10.0.0.02/32", "Address");
        value("IPv4 with three parts", 3, "Address = 10.0.2/32", "Address");
        value("IPv4 part above 255", 3, "Address = 10.0.0.256", "Address");
        value("prefix above 32", 3, "Address = 10.0.0.2/33", "Address");
        value("prefix with a sign", 12, "AllowedIPs = 0.0.0.0/+0", "AllowedIPs");
        value("IPv6 with two gaps", 12, "AllowedIPs = 1::2::3/128", "AllowedIPs");
        value("IPv6 with nine groups", 12, "AllowedIPs = 1:2:3:4:5:6:7:8:9/128", "AllowedIPs");
        value("IPv6 group of five digits", 12, "AllowedIPs = 12345::/16", "AllowedIPs");
        value("IPv6 with a zone", 3, "Address = fe80::1%eth0/64", "Address");
        value("prefix above 128", 12, "AllowedIPs = ::/129", "AllowedIPs");
        value("empty list item", 12, "AllowedIPs = 0.0.0.0/0,, ::/0", "AllowedIPs");
        value("trailing comma", 12, "AllowedIPs = 0.0.0.0/0,", "AllowedIPs");
        value("list without commas", 12, "AllowedIPs = 0.0.0.0/0 ::/0", "AllowedIPs");
        value("DNS name with a leading hyphen", 4, "DNS = -corp.example", "DNS");
        value("DNS name with an empty label", 4, "DNS = corp..example", "DNS");
        // Four dotted numbers that form no IPv4 address are refused as a DNS entry, not taken as a
        // host name.
        value("DNS name that looks numeric", 4, "DNS = 10.0.0.256", "DNS");
        value("DNS name with an underscore", 4, "DNS = corp_example", "DNS");
        value("DNS label of 64 characters", 4, "DNS = " + QByteArray(64, 'a') + ".example", "DNS");
        // Three labels of 63 characters, each followed by a dot, give 192 characters, and 62 more
        // make 254. The 253-character name, with 61 final characters, is accepted in the
        // canonical-text rows.
        value("DNS name of 254 characters", 4,
              "DNS = " + (QByteArray(63, 'a') + '.').repeated(3) + QByteArray(62, 'b'), "DNS");
        // 575 and 9001 are refused while 1420 is accepted.
        value("MTU below range", 5, "MTU = 575", "MTU");
        value("MTU above range", 5, "MTU = 9001", "MTU");
        value("MTU with a leading zero", 5, "MTU = 01420", "MTU");
        value("MTU in hex", 5, "MTU = 0x58c", "MTU");
        // 65536 is one above the largest 16-bit value; "-1" is refused for its sign.
        value("ListenPort above range", 6, "ListenPort = 65536", "ListenPort");
        value("ListenPort with a sign", 6, "ListenPort = -1", "ListenPort");
        value("Endpoint without a port", 11, "Endpoint = vpn.example.net", "Endpoint");
        // Port 0 is refused even though a port is present.
        value("Endpoint port 0", 11, "Endpoint = vpn.example.net:0", "Endpoint");
        // An IPv6 endpoint must be bracketed; the canonical-text rows accept
        // "[2001:db8::0:1]:51820".
        value("Endpoint with an unbracketed IPv6", 11, "Endpoint = 2001:db8::1:51820", "Endpoint");
        value("Endpoint with a numeric name", 11, "Endpoint = 0x7f.1:51820", "Endpoint");
        value("Endpoint with blanks inside", 11, "Endpoint = vpn.example.net :51820", "Endpoint");
        value("Endpoint with a trailing dot", 11, "Endpoint = vpn.example.net.:51820", "Endpoint");
        value("Endpoint with a user", 11, "Endpoint = me@vpn.example.net:51820", "Endpoint");
        value("keepalive above range", 13, "PersistentKeepalive = 65536", "PersistentKeepalive");
    }
    // The client path and the reader path must both give the row's exact text.
    void refusesHostileTexts() {
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);
        const QString result = outcome(config);
        QCOMPARE(result, expected);
        QCOMPARE(readerOutcome(config), expected);
        // The messages name keys, never the values that may be secrets.
        QVERIFY(!result.contains(QLatin1String(kKey1.left(12))));
    }

    // The canonical form as these rows expect it: keys in a fixed order with their documented
    // spelling, " = " between key and value, list items joined by ", ", a blank line before each
    // [Peer], and an LF after every line.
    void writesTheCanonicalText_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray canonical =
            "[Interface]\nPrivateKey = " + kKey1 +
            "\nAddress = 10.0.0.2/32, fd00::2/128\nDNS = 10.0.0.1, corp.example\nMTU = 1420\n"
            "ListenPort = 51820\n\n[Peer]\nPublicKey = " +
            kKey2 + "\nPresharedKey = " + kKey3 +
            "\nEndpoint = vpn.example.net:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n"
            "PersistentKeepalive = 25\n";
        QTest::newRow("every key") << kFull << canonical;
        QTest::newRow("canonical text is its own") << canonical << canonical;
        QTest::newRow("CRLF, comments, case, blanks and tabs")
            << "# exported\r\n  [INTERFACE]  # the client\r\n\tprivatekey\t=\t" + kKey1 +
                   " \r\naddress=10.0.0.2/32 ,fd00::2/128\r\ndns = 10.0.0.1 , corp.example\r\n"
                   "mtu = 1420\r\nLISTENPORT = 51820\r\n\r\n[peer]\r\npublickey = " +
                   kKey2 + "\r\npresharedkey = " + kKey3 +
                   "\r\nENDPOINT = vpn.example.net:51820 # primary\r\nallowedips = 0.0.0.0/0\r\n"
                   "AllowedIPs = ::/0\r\npersistentkeepalive = 25"
            << canonical;
        // Only PrivateKey and PublicKey; the row expects it back unchanged.
        const QByteArray minimal =
            "[Interface]\nPrivateKey = " + kKey1 + "\n\n[Peer]\nPublicKey = " + kKey2 + "\n";
        QTest::newRow("least a configuration holds") << minimal << minimal;
        QTest::newRow("addresses in other forms")
            << "[Interface]\nPrivateKey = " + kKey1 +
                   "\nAddress = 10.0.0.2, FD00:0:0:0:0:0:0:2, 2001:DB8:0:0:1:0:0:1/64\n"
                   "DNS = ::FFFF:192.0.2.53, 0:0:0:0:0:0:0:1, search\n[Peer]\nPublicKey = " +
                   kKey2 +
                   "\nEndpoint = [2001:db8::0:1]:51820\nAllowedIPs = 1:0:0:2:0:0:0:3/128, "
                   "::1.2.3.4/128\n"
                   "PersistentKeepalive = off\n"
            << "[Interface]\nPrivateKey = " + kKey1 +
                   "\nAddress = 10.0.0.2/32, fd00::2/128, 2001:db8::1:0:0:1/64\n"
                   "DNS = ::ffff:192.0.2.53, ::1, search\n\n[Peer]\nPublicKey = " +
                   kKey2 +
                   "\nEndpoint = [2001:db8::1]:51820\nAllowedIPs = 1:0:0:2::3/128, ::102:304/128\n"
                   "PersistentKeepalive = 0\n";
        // The second [Peer] gains a blank line before it; an Endpoint given as an IPv4 address
        // passes through unchanged.
        QTest::newRow("two peers, endpoint by address")
            << minimal + "Endpoint = 192.0.2.10:1\n[Peer]\nPublicKey = " + kKey3 +
                   "\nAllowedIPs = 10.0.0.0/8\n"
            << minimal + "Endpoint = 192.0.2.10:1\n\n[Peer]\nPublicKey = " + kKey3 +
                   "\nAllowedIPs = 10.0.0.0/8\n";
        // 192 + 61 = 253 characters, with the largest port, 65535; one more character is refused
        // in the hostile-text rows.
        const QByteArray longest = (QByteArray(63, 'a') + '.').repeated(3) + QByteArray(61, 'b');
        QTest::newRow("host name of 253 characters")
            << minimal + "Endpoint = " + longest + ":65535\n"
            << minimal + "Endpoint = " + longest + ":65535\n";
    }
    // Besides the text, checks that reading the written text again gives a value equal to the
    // first read, by the reader's own equality.
    void writesTheCanonicalText() {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, expected);
        QCOMPARE(outcome(config), QString::fromLatin1(expected));
        // The text written holds the same value it was written from.
        const wireguard::TunnelConfig value = parsed(config);
        const std::string text = value.text();
        QVERIFY(parsed(QByteArray::fromStdString(text)) == value);
    }

    void tellsAFullTunnel_data() {
        QTest::addColumn<QByteArray>("allowedIps");
        QTest::addColumn<bool>("full");
        QTest::newRow("IPv4 default route") << QByteArray("0.0.0.0/0") << true;
        QTest::newRow("IPv6 default route") << QByteArray("10.0.0.0/8, ::/0") << true;
        QTest::newRow("halves of the address space")
            << QByteArray("0.0.0.0/1, 128.0.0.0/1") << false;
        QTest::newRow("one host") << QByteArray("0.0.0.0") << false;
        QTest::newRow("none") << QByteArray() << false;
    }
    void tellsAFullTunnel() {
        QFETCH(QByteArray, allowedIps);
        QFETCH(bool, full);
        QByteArray config =
            "[Interface]\nPrivateKey = " + kKey1 + "\n[Peer]\nPublicKey = " + kKey2 + "\n";
        // An empty row leaves the first peer without AllowedIPs.
        if (!allowedIps.isEmpty()) config += "AllowedIPs = " + allowedIps + "\n";
        config += "[Peer]\nPublicKey = " + kKey3 + "\nAllowedIPs = 10.1.0.0/16\n";
        QCOMPARE(parsed(config).isFullTunnel(), full);
    }

    // Each byte is 255 - 7 × i cut to 8 bits (255, 248, 241 and so on). Encoding must give 44
    // characters and decode back to the same bytes.
    void keysReadBackAsWritten() {
        wireguard::Key key{};
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(255 - 7 * i);
        const std::string text = wireguard::keyToBase64(key);
        QCOMPARE(text.size(), std::size_t(44));
        QVERIFY(wireguard::keyFromBase64(text) == key);
        // Decoding then encoding kKey3 must reproduce its text; the dereference relies on the
        // decode succeeding for this key.
        QCOMPARE(wireguard::keyToBase64(*wireguard::keyFromBase64(kKey3.toStdString())),
                 kKey3.toStdString());
    }
};

QTEST_MAIN(TunnelConfigTest)
#include "tst_tunnel_config.moc"
