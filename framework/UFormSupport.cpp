#include "UFormSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPainterPath>
#include <QScreen>

void SetFormFont(QWidget* form, QLabel* boldLabel)
{
    QFont font = form->font();
    font.setPointSize(8);
    form->setFont(font);
    if (boldLabel) {
        QFont bold = font;
        bold.setBold(true);
        boldLabel->setFont(bold);
    }
}

void MakePanelWhite(QWidget* panel)
{
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    panel->setAutoFillBackground(true);
}

QPixmap OkGlyph()
{
    return GlyphWithTransparentColour(QColor(0, 255, 0), [](QPainter& p) {
        p.setPen(QPen(QColor(0, 110, 0), 2.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        QPainterPath tick;
        tick.moveTo(3, 8);
        tick.lineTo(6, 12);
        tick.lineTo(13, 4);
        p.drawPath(tick);
    });
}

void CentreOn(QWidget* form, const QWidget* over)
{
    QRect area;
    if (over) area = over->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    else return;
    // move() places the frame, so the frame's size is what is centred.
    const QSize frame = form->frameGeometry().size();
    form->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void CentreOnMainWindow(QWidget* form)
{
    const QWidget* host = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != form && w->isVisible() && qobject_cast<QMainWindow*>(w)) {
            host = w;
            break;
        }
    }
    if (!host && QApplication::activeWindow() != form) host = QApplication::activeWindow();
    CentreOn(form, host);
}

void FitLabelToWidth(QLabel* label, int width)
{
    if (!label) return;
    QFont font = label->font();
    for (int stretch = 95; stretch >= 70 && QFontMetrics(font).horizontalAdvance(label->text()) > width; stretch -= 5)
        font.setStretch(stretch);
    label->setFont(font);
}
