// What the forms of both plug-ins share: the form font, the white title panel, glyphs drawn on a
// transparent colour, and placing a form over the host's main window. [UI thread]
#pragma once

#include <QColor>
#include <QPainter>
#include <QPixmap>

class QLabel;
class QWidget;

// The forms' font: the default sans-serif UI font at 8 points, `boldLabel` (the title) in bold.
void SetFormFont(QWidget* form, QLabel* boldLabel);

// The title panel at the top of a page: white, no bevel.
void MakePanelWhite(QWidget* panel);

// A 16 x 16 glyph drawn on its transparent colour, with that colour masked out as a flat button
// shows it. Drawn without anti-aliasing: a blended edge would not match the mask colour.
template <class Draw>
QPixmap GlyphWithTransparentColour(const QColor& transparent, Draw draw)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing, false);
        draw(p);
    }
    pixmap.setMask(pixmap.createMaskFromColor(transparent, Qt::MaskInColor));
    return pixmap;
}

// "OK": a green tick on lime (red 0, green 255, blue 0), its transparent colour.
QPixmap OkGlyph();

// Centres the form's frame over `over` (its frame), or over the primary screen when `over` is
// null.
void CentreOn(QWidget* form, const QWidget* over);
// Centres the form over the host's main window, else the active window, else the screen.
void CentreOnMainWindow(QWidget* form);

// Narrows the label's font (down to 70 % width) until its text fits `width` pixels: the default
// font runs wider than the one the forms were laid out for.
void FitLabelToWidth(QLabel* label, int width);
