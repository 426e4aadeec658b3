// Renders the vector application icon to one square PNG for the hicolor icon theme:
//   norvane_render_icon <icon.svg> <size> <out.png>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    bool sizeOk = false;
    // The size is read only when exactly three arguments follow the program name; otherwise sizeOk
    // stays false and the usage path runs, as it does for "abc", "0" or a negative size.
    const int size = arguments.size() == 4 ? arguments.at(2).toInt(&sizeOk) : 0;
    if (!sizeOk || size <= 0) {
        std::fputs("usage: norvane_render_icon <icon.svg> <size> <out.png>\n", stderr);
        return 2;
    }
    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    // The premultiplied ARGB image starts fully transparent, so whatever the SVG leaves undrawn
    // stays clear in the PNG.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    const QString out = arguments.at(3);
    // mkpath creates any missing parent folders of the output; a failure there or in the save ends
    // with status 1.
    if (!QDir().mkpath(QFileInfo(out).absolutePath()) || !image.save(out, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
