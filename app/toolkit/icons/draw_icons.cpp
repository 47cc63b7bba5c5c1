// Draws the six 45 x 45 file-list icons into PNG files. Run once when the
// drawings change; the PNGs are committed next to this file.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>
#include <functional>

namespace {

constexpr int kSize = 45;

// A sheet of paper with a folded corner, the base of every file icon.
void DrawPage(QPainter& p, QColor edge) {
    QPainterPath page;
    page.moveTo(9, 3);
    page.lineTo(28, 3);
    page.lineTo(37, 12);
    page.lineTo(37, 42);
    page.lineTo(9, 42);
    page.closeSubpath();
    p.setPen(QPen(edge, 1.5));
    p.setBrush(QColor(250, 250, 250));
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(28, 3);
    fold.lineTo(28, 12);
    fold.lineTo(37, 12);
    fold.closeSubpath();
    p.setBrush(QColor(215, 215, 215));
    p.drawPath(fold);
}

void DrawOther(QPainter& p) {
    DrawPage(p, QColor(120, 120, 120));
}

void DrawText(QPainter& p) {
    DrawPage(p, QColor(40, 90, 170));
    p.setPen(QPen(QColor(40, 90, 170), 2));
    for (int y = 18; y <= 36; y += 6) p.drawLine(14, y, y == 36 ? 24 : 32, y);
}

void DrawPicture(QPainter& p) {
    DrawPage(p, QColor(40, 130, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 180, 30));
    p.drawEllipse(QPointF(27, 20), 4, 4);
    QPainterPath hill;
    hill.moveTo(11, 38);
    hill.lineTo(20, 24);
    hill.lineTo(26, 32);
    hill.lineTo(30, 28);
    hill.lineTo(35, 38);
    hill.closeSubpath();
    p.setBrush(QColor(50, 150, 70));
    p.drawPath(hill);
}

void DrawProgram(QPainter& p) {
    p.setPen(QPen(QColor(90, 50, 140), 1.5));
    p.setBrush(QColor(245, 245, 250));
    p.drawRoundedRect(QRectF(4, 8, 37, 30), 3, 3);
    p.setBrush(QColor(110, 70, 170));
    p.drawRect(QRectF(4, 8, 37, 7));
    p.setPen(QPen(QColor(90, 50, 140), 2));
    p.drawLine(11, 22, 16, 26);
    p.drawLine(16, 26, 11, 30);
    p.drawLine(19, 31, 27, 31);
}

void DrawFolder(QPainter& p) {
    p.setPen(QPen(QColor(170, 120, 20), 1.5));
    p.setBrush(QColor(230, 170, 40));
    QPainterPath tab;
    tab.moveTo(4, 10);
    tab.lineTo(17, 10);
    tab.lineTo(21, 14);
    tab.lineTo(41, 14);
    tab.lineTo(41, 37);
    tab.lineTo(4, 37);
    tab.closeSubpath();
    p.drawPath(tab);
    p.setBrush(QColor(250, 200, 70));
    p.drawRect(QRectF(4, 18, 37, 19));
}

void DrawArchive(QPainter& p) {
    DrawPage(p, QColor(150, 80, 30));
    p.setPen(Qt::NoPen);
    for (int y = 6; y < 30; y += 4) {
        p.setBrush(QColor(150, 80, 30));
        p.drawRect(QRectF(y % 8 == 6 ? 21 : 24, y, 3, 2));
    }
    p.setPen(QPen(QColor(150, 80, 30), 1.5));
    p.setBrush(QColor(230, 200, 150));
    p.drawRect(QRectF(19, 30, 8, 8));
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const std::function<void(QPainter&)> drawings[] = {DrawOther,   DrawText,   DrawPicture,
                                                       DrawProgram, DrawFolder, DrawArchive};
    const char* names[] = {"file", "text", "picture", "program", "folder", "archive"};
    for (int i = 0; i < 6; ++i) {
        QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        drawings[i](painter);
        painter.end();
        const QString path = dir + "/" + names[i] + ".png";
        if (!image.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
