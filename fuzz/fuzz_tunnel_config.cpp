// The configuration check before a tunnel starts with administrator rights. Invariant: a text
// that passes holds no script hook as the tunnel tools' shell reader would see it. Input: the
// configuration text as UTF-8.
#include "core/errors.h"
#include "fuzz_support.h"
#include "platform/tunnel_config.h"

#include <QList>

using namespace norvane;

namespace {

// White space as the shell's [[:space:]] takes it in a UTF-8 locale.
bool isShellSpace(char32_t c) {
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) ||
           (c >= 0x2008 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x205f || c == 0x3000;
}

QString shellTrimmed(const QString& text) {
    const QList<uint> points = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = points.size();
    while (begin < end && isShellSpace(points[begin])) ++begin;
    while (end > begin && isShellSpace(points[end - 1])) --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + begin,
                             end - begin);
}

// The hook keys of the [Interface] section as the tool's reader finds them: the shell's read
// drops NUL bytes and splits at line feeds; a "#" starts a comment; the key is the text before
// the first "=", white space around it dropped, compared in lower case; only the exact header
// "[Interface]" opens the section and any other header closes it.
bool shellSeesAHook(const QByteArray& bytes) {
    QByteArray withoutNul = bytes;
    withoutNul.replace('\0', QByteArray());
    bool inInterface = false;
    for (const QByteArray& rawLine : withoutNul.split('\n')) {
        const QString line = QString::fromUtf8(rawLine);
        const QString stripped =
            line.left(line.indexOf(u'#') < 0 ? line.size() : line.indexOf(u'#'));
        const QString key = shellTrimmed(
            stripped.left(stripped.indexOf(u'=') < 0 ? stripped.size() : stripped.indexOf(u'=')));
        if (key.startsWith(u'[')) inInterface = false;
        if (key == u"[Interface]") inInterface = true;
        if (!inInterface) continue;
        const QString lower = key.toLower();
        if (lower == u"preup" || lower == u"postup" || lower == u"predown" ||
            lower == u"postdown") {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString config = QString::fromUtf8(fuzz::bytesOf(data, size));
    try {
        refuseScriptHooks(config);
    } catch (const Error&) {
        return 0;
    }
    // What reaches the tools is the text written out again as UTF-8.
    if (shellSeesAHook(config.toUtf8())) fuzz::violated();
    return 0;
}
