// Build tool: writes an image's pixels as a C++ array of 0xAARRGGBB words.
// The window sets its icon from them, since decoding a PNG at start loads
// and scans every image plugin Qt has.
#include <QImage>
#include <QString>

#include <cstdio>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: icon_pixels IMAGE HEADER\n", stderr);
        return 2;
    }
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) {
        std::fprintf(stderr, "icon_pixels: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ofstream header(argv[2]);
    header << "// Made from " << QString::fromLocal8Bit(argv[1]).section(QLatin1Char('/'), -1).toStdString()
           << " by icon_pixels.\n#pragma once\n\n#include <QtGlobal>\n\n"
           << "constexpr int IconWidth = " << image.width() << ";\nconstexpr int IconHeight = " << image.height()
           << ";\nconstexpr quint32 IconPixels[] = {";
    for (int y = 0; y < image.height(); ++y) {
        header << "\n   ";
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            header << " 0x" << std::hex << row[x] << std::dec << ",";
    }
    header << "\n};\n";
    header.close();
    if (!header) {
        std::fprintf(stderr, "icon_pixels: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
