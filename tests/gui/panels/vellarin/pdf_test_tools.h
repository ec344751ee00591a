/*
 * Runs poppler's command-line programs on a PDF file and parses what they print, so that tests can
 * check page text, page count, embedded images and rendered pixels. The text, page-count and
 * image-list helpers go through run(), which hands back standard output as text; page_image starts
 * its program itself because it needs raw PNG bytes. No state is kept between calls, so a file
 * must be fully written before it is read here. Page numbers count from 1.
 */
#pragma once
// Reading exported PDF files back with poppler's command-line tools.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <optional>

namespace pdf_test {

inline bool have_poppler() {
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdfimages")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty();
}

// Blocks for up to 60 seconds. A program that cannot be started gives an empty string, which
// callers then see as no text, -1 pages or no images.
inline QString run(const QString& prog, const QStringList& args) {
    QProcess p;
    p.start(prog, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of the whole file, or of one page (from 1).
inline QString text(const QString& path, int page = 0) {
    // The closing "-" sends the text to standard output instead of a file beside the PDF.
    QStringList args;
    if (page > 0) args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    args << path << QStringLiteral("-");
    return run(QStringLiteral("pdftotext"), args);
}

inline int pages(const QString& path) {
    for (const QString& line : run(QStringLiteral("pdfinfo"), {path}).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
    // With -1 the loop in pages_with does not run, so an unreadable file gives an empty list.
    return -1;
}

// (width, height) of every embedded image, in order.
inline QList<QSize> images(const QString& path) {
    QList<QSize> out;
    const QStringList lines = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path}).split(QLatin1Char('\n'));
    // The listing opens with a title row and a dashed rule, so data starts at index 2. Column 2 is
    // the type; mask rows such as "smask" are skipped.
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() > 4 && f[2] == QLatin1String("image")) out << QSize(f[3].toInt(), f[4].toInt());
    }
    return out;
}

// Page `page` (from 1) rendered at `dpi`; a null image without pdftoppm.
inline QImage page_image(const QString& path, int page, int dpi = 60) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty()) return {};
    QProcess p;
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                         QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                         QString::number(page), QStringLiteral("-singlefile"), path});
    p.waitForFinished(60000);
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

// The pages (from 1) whose text holds `needle`.
inline QList<int> pages_with(const QString& path, const QString& needle) {
    QList<int> out;
    for (int page = 1; page <= pages(path); ++page)
        if (text(path, page).contains(needle)) out << page;
    return out;
}

// Pixels within `tolerance` of `colour` in each channel.
inline int pixels_of(const QImage& image, const QColor& colour, int tolerance = 24) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    return n;
}

// Also removes the line breaks that pdftotext puts where a long value wraps.
inline QString squeeze(QString s) {
    s.remove(QRegularExpression(QStringLiteral("\\s")));
    return s;
}

// The same size and colour give the same bytes, so tests can compare a stored image with a newly
// made one.
inline QByteArray png(int w, int h, QColor c = QColor(40, 90, 200)) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return bytes;
}

}  // namespace pdf_test
