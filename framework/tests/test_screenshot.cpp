// A picture of the debug window as a user sees it during one reading: header and three entries,
// under the caption. The offscreen platform has no window manager, so the caption bar is drawn by
// the widget style above the grabbed form. Saved as build/screenshots/framework-debug-window.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include "FDebugWindow.h"
#include "FakeKernel.h"

TEST(FrameworkScreenshot, DebugWindowWithEntries)
{
    fake::FakeKernel kernel;
    kernel.instanceControl.AddInstance(12345, "Kitchen");
    {
        TfrmDebug window(&kernel, 12345);
        window.show();
        for (const char* entry : {"Requesting Session...", "Got Session!", "Send Ready Signal!"}) window.AddLine(entry);
        QApplication::processEvents();

        const QPixmap form = window.grab();
        ASSERT_FALSE(form.isNull());
        EXPECT_EQ(form.size(), QSize(317, 386) * form.devicePixelRatio());

        QStyleOptionTitleBar caption;
        caption.initFrom(&window);
        caption.text = window.windowTitle();
        caption.icon = window.windowIcon();
        caption.titleBarFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        caption.titleBarState = Qt::WindowActive;
        caption.state |= QStyle::State_Active;
        caption.subControls = QStyle::SC_TitleBarLabel | QStyle::SC_TitleBarCloseButton;
        const int captionHeight = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, &caption, &window);
        caption.rect = QRect(0, 0, form.width(), captionHeight);

        QPixmap picture(form.width(), captionHeight + form.height());
        picture.fill(window.palette().color(QPalette::Window));
        {
            QPainter painter(&picture);
            window.style()->drawComplexControl(QStyle::CC_TitleBar, &caption, &painter, &window);
            painter.drawPixmap(0, captionHeight, form);
        }
        ASSERT_TRUE(QDir().mkpath(QStringLiteral(FRAMEWORK_SCREENSHOT_DIR)));
        const QString file = QStringLiteral(FRAMEWORK_SCREENSHOT_DIR "/framework-debug-window.png");
        ASSERT_TRUE(picture.save(file, "PNG")) << file.toStdString();

        // Text was drawn: the memo area holds more than its background colour.
        const QImage image = picture.toImage();
        QSet<QRgb> colours;
        for (int y = captionHeight + 40; y < captionHeight + 100; ++y)
            for (int x = 0; x < 200; ++x) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 2);
    }
    EXPECT_EQ(kernel.AllRefs(), 0);
}
