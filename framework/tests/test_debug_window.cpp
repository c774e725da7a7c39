// The debug window: caption and header, entries, the four buttons, and the files it writes.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QToolButton>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "FDebugWindow.h"
#include "FakeKernel.h"
#include "TempFolder.h"
#include "TestSupport.h"
#include "UUtils.h"
#include "UserDialogs.h"

namespace {

// How many of this process's open files are `path`.
int OpenCount(const QString& path)
{
    // Canonical because the link targets under /proc/self/fd are resolved paths. A file that does
    // not exist gives an empty string, which the loop refuses to match, so the count is then 0.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    int n = 0;
    // QDir::System is needed as well as Files, since descriptors may also point at things that are
    // not regular files, such as devices.
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (!wanted.isEmpty() && fd.symLinkTarget() == wanted) ++n;
    return n;
}

// The texts an entry made between `before` and `after` can carry as its time.
QStringList TimesBetween(const QDateTime& before, const QDateTime& after)
{
    QStringList times;
    // Starting from the whole second catches every second the span touches. From 10:00:00.900 to
    // 10:00:01.100 the loop visits 10:00:00 and 10:00:01; starting at .900 its next step would be
    // 10:00:01.900, past the end, and the second text would be missed.
    for (QDateTime t = before.addMSecs(-before.time().msec()); t <= after; t = t.addSecs(1)) times << LongTimeText(t);
    return times;
}

// Runs the window against a fake kernel, with both user dialogs replaced by handlers, so no test
// waits for a person. A test sets `answer`, clicks a button, then looks at the text, the files and
// the recorded captions and messages.
class FrameworkDebugWindow : public testing::Test {
protected:
    void SetUp() override
    {
        kernel.instanceControl.AddInstance(12345, "Kitchen");
        // The handler reads `answer` when the dialog is asked for, so a test must set it before
        // the click and may change it between clicks.
        UserDialogs::SetSaveFileHandler([this](QWidget*, const QString& caption) {
            dialogCaptions << caption;
            return answer;
        });
        UserDialogs::SetMessageHandler([this](QWidget*, UserDialogs::MessageKind kind, const QString& text) {
            EXPECT_EQ(kind, UserDialogs::MessageKind::Error);
            messages << text;
        });
    }

    // The window goes first, because it must give back its kernel references before they are
    // counted. The handlers captured this fixture and outlive it unless they are cleared here.
    void TearDown() override
    {
        window.reset();
        UserDialogs::SetSaveFileHandler({});
        UserDialogs::SetMessageHandler({});
        EXPECT_EQ(kernel.AllRefs(), 0);
    }

    // Brackets the construction with two clock readings, so the start time in the header can be
    // checked without knowing it exactly. A second call builds the new window before the old one
    // is destroyed.
    TfrmDebug& Create(uint16_t id = 12345)
    {
        before = QDateTime::currentDateTime();
        window = std::make_unique<TfrmDebug>(&kernel, id);
        after = QDateTime::currentDateTime();
        return *window;
    }

    QPlainTextEdit* Memo() const { return window->findChild<QPlainTextEdit*>(QStringLiteral("mmDebug")); }
    QString Text() const { return Memo()->toPlainText(); }
    // Splitting an empty text gives one empty line, not an empty list, so the result has at least
    // one element and last() is valid.
    QStringList Lines() const { return Text().split(QLatin1Char('\n')); }
    QToolButton* Button(const char* name) const { return window->findChild<QToolButton*>(QLatin1String(name)); }
    QString Path(const char* name) const { return QString::fromStdString(dir.file(name)); }

    // Adds an entry and returns the line it must have made.
    QString Add(const char* text)
    {
        const QDateTime t0 = QDateTime::currentDateTime();
        window->AddLine(text);
        const QDateTime t1 = QDateTime::currentDateTime();
        const QString line = Lines().last();
        // The time is cut out from between the brackets: in "[12:34:56] Got" the closing bracket
        // is at index 9, so mid(1, 8) yields "12:34:56". A line without this shape fails here,
        // which checks the entry format in each test that adds one.
        EXPECT_TRUE(TimesBetween(t0, t1).contains(line.mid(1, line.indexOf(QLatin1Char(']')) - 1))) << line.toStdString();
        return line;
    }

    fake::FakeKernel kernel;
    zultest::TempFolder dir;
    std::unique_ptr<TfrmDebug> window;
    QDateTime before, after;
    QString answer; // what the save dialog answers; empty: cancelled
    QStringList dialogCaptions;
    QStringList messages;
};

} // namespace

TEST_F(FrameworkDebugWindow, CaptionAndHeader)
{
    Create();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Debug Window - #12345 - Kitchen"));
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 3) << Text().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("~InstanceID        : #12345"));
    EXPECT_EQ(lines[1], QStringLiteral("~Instance Name     : Kitchen"));
    // The labels are padded to one width so that the values line up: "~InstanceID" has 11
    // characters and 8 spaces follow, which puts the colon at index 19.
    for (const QString& line : lines) EXPECT_EQ(line.indexOf(QLatin1Char(':')), 19) << line.toStdString();

    ASSERT_TRUE(lines[2].startsWith(QStringLiteral("~Debug Log started : ")));
    QStringList stamps;
    for (const QString& time : TimesBetween(before, after)) stamps << ShortDateText(before) + QLatin1Char(' ') + time;
    // The value starts at index 21, after the 19 characters of label, the colon and one space.
    EXPECT_TRUE(stamps.contains(lines[2].mid(21))) << lines[2].toStdString();
    // An entry brings its line break in front of it, so the text must not end with one; otherwise
    // an empty line would stand before the first entry.
    EXPECT_FALSE(Text().endsWith(QLatin1Char('\n')));
}

TEST_F(FrameworkDebugWindow, UnknownInstance)
{
    // Two ways to have no name: first the service is there but does not know 4711, then the
    // service itself is refused. The results must be the same.
    for (bool refuseControl : {false, true}) {
        kernel.refuseInstanceControl = refuseControl;
        Create(4711); // not known to the host
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Debug Window - #4711 - Unknown"));
        EXPECT_EQ(Lines().value(0), QStringLiteral("~InstanceID        : #4711"));
        EXPECT_EQ(Lines().value(1), QStringLiteral("~Instance Name     : Unknown"));
    }
}

TEST_F(FrameworkDebugWindow, EntriesStandOnLinesOfTheirOwn)
{
    Create();
    const QRegularExpression format(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] Got Session!$"));
    Add("Requesting Session...");
    const QString line = Add("Got Session!");
    EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
    const QStringList lines = Lines();
    // Three header lines and two entries; an extra or missing line break would change the count.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("~Debug Log started : ")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("] Requesting Session...")));
    EXPECT_FALSE(Text().endsWith(QLatin1Char('\n')));
}

TEST_F(FrameworkDebugWindow, ClearEmptiesTheWindowOnly)
{
    Create();
    answer = Path("redirect.log");
    // Redirecting comes before the clear, so that file and window hold the same text and the clear
    // can be seen to touch just one of them.
    Button("btnRedirect")->click();
    ASSERT_TRUE(window->Redirecting());
    Add("Got Session!");
    const std::string written = test::ReadFile(answer);

    Button("btnClear")->click();
    EXPECT_EQ(Text(), QString());
    EXPECT_EQ(test::ReadFile(answer), written);
    EXPECT_TRUE(window->Redirecting());

    const QString line = Add("Send Ready Signal!");
    // The cleared window still gets the line break that precedes an entry, so the text is "\n"
    // plus the entry and splits into an empty line and the entry. The file gets the same break as
    // CR LF.
    EXPECT_EQ(Lines(), (QStringList{QString(), line}));
    EXPECT_EQ(test::ReadFile(answer), written + "\r\n" + line.toStdString());
}

TEST_F(FrameworkDebugWindow, SaveEndsEveryLineWithCrLf)
{
    Create();
    Add("Requesting Session...");
    Add("Got Session!");
    answer = Path("saved.log");
    // 5000 bytes are far more than the five lines to be saved, so any part of the old content left
    // behind would show in the comparison.
    test::WriteFile(answer, std::string(5000, '#')); // replaced, not added to
    Button("btnSave")->click();
    EXPECT_EQ(dialogCaptions, QStringList{QStringLiteral("Save To File")});
    // Unlike a redirect file, a saved file also has a line end after its last line: five lines,
    // five CR LF pairs.
    EXPECT_EQ(test::ReadFile(answer), (Lines().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toStdString());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files), QStringList{QStringLiteral("saved.log")});
}

TEST_F(FrameworkDebugWindow, SaveCancelledOrImpossible)
{
    Create();
    const QString text = Text();
    // A cancelled dialog is not an error: no file appears and the user gets no message.
    answer.clear();
    Button("btnSave")->click();
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(messages.isEmpty());

    // The folder "missing" does not exist, so creating the file fails. The message must name the
    // path, and the log must survive.
    answer = Path("missing/saved.log");
    Button("btnSave")->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(answer)) << messages[0].toStdString();
    EXPECT_EQ(Text(), text);
}

TEST_F(FrameworkDebugWindow, RedirectOnOffOn)
{
    Create();
    Add("Requesting Session...");
    answer = Path("redirect.log");

    Button("btnRedirect")->click();
    EXPECT_EQ(dialogCaptions, QStringList{QStringLiteral("Redirect to File")});
    ASSERT_TRUE(Button("btnRedirect")->isChecked());
    // What the window already shows is written when the redirect starts, without a final line
    // break, because the next entry supplies it.
    std::string expected = Lines().join(QStringLiteral("\r\n")).toStdString();
    EXPECT_EQ(test::ReadFile(answer), expected);
    EXPECT_EQ(OpenCount(answer), 1);

    expected += "\r\n" + Add("Got Session!").toStdString();
    EXPECT_EQ(test::ReadFile(answer), expected) << "entries follow with the line break before them, none at the end";

    Button("btnRedirect")->click(); // off: closed, later entries stay in the window only
    EXPECT_FALSE(Button("btnRedirect")->isChecked());
    EXPECT_FALSE(window->Redirecting());
    EXPECT_EQ(OpenCount(answer), 0);
    Add("Send Ready Signal!");
    EXPECT_EQ(test::ReadFile(answer), expected);

    Button("btnRedirect")->click(); // on again, same file: emptied, starts with the window's text now
    EXPECT_TRUE(window->Redirecting());
    // The entry made while the redirect was off is now in the file too, since the whole window
    // text is written afresh.
    EXPECT_EQ(test::ReadFile(answer), Lines().join(QStringLiteral("\r\n")).toStdString());
    EXPECT_TRUE(messages.isEmpty());

    window.reset(); // destroying the window closes the file
    EXPECT_EQ(OpenCount(answer), 0);
}

TEST_F(FrameworkDebugWindow, RedirectCancelled)
{
    Create();
    answer.clear();
    // Clicking a checkable button checks it before the dialog has answered, so after a cancel the
    // window has to uncheck it again.
    Button("btnRedirect")->click();
    EXPECT_EQ(dialogCaptions.size(), 1);
    EXPECT_FALSE(Button("btnRedirect")->isChecked());
    EXPECT_FALSE(window->Redirecting());
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(FrameworkDebugWindow, RedirectFileCannotBeCreated)
{
    Create();
    const QString text = Text();
    answer = Path("missing/redirect.log");
    Button("btnRedirect")->click();
    ASSERT_EQ(messages.size(), 1);
    // The reason comes from the system's own error text, which depends on the locale, so the
    // expected text is fetched in the same way instead of being spelled out.
    EXPECT_TRUE(messages[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << messages[0].toStdString();
    EXPECT_FALSE(Button("btnRedirect")->isChecked());
    EXPECT_FALSE(window->Redirecting());
    EXPECT_EQ(Text(), text);
    EXPECT_FALSE(test::FileExists(answer));
}

// A file that takes nothing (the disk is full): the user is told, the redirect stops, and the
// entries stay in the window.
TEST_F(FrameworkDebugWindow, RedirectWriteFails)
{
    // /dev/full can be opened but fails each write with ENOSPC, which exercises the write error
    // rather than the open error. Systems without it skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Create();
    answer = QStringLiteral("/dev/full");
    Button("btnRedirect")->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << messages[0].toStdString();
    EXPECT_FALSE(Button("btnRedirect")->isChecked());
    EXPECT_FALSE(window->Redirecting());
    const QString line = Add("Got Session!");
    EXPECT_EQ(Lines().last(), line);
    // Still one message after another entry: a stopped redirect makes no further attempt to write
    // and does not report again.
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(FrameworkDebugWindow, PinKeepsTheWindowOnTop)
{
    Create();
    window->show();
    QToolButton* pin = Button("btnPinned");
    // The cache key identifies the icon's content, so comparing keys shows whether the picture was
    // swapped and later put back.
    const qint64 upImage = pin->icon().cacheKey();
    pin->click();
    EXPECT_TRUE(pin->isChecked());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_NE(pin->icon().cacheKey(), upImage);
    // Qt hides a top-level window when its flags are changed, so the window must show itself again
    // after both clicks.
    EXPECT_TRUE(window->isVisible());
    pin->click();
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(pin->icon().cacheKey(), upImage);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(FrameworkDebugWindow, CloseBoxHidesAndKeepsTheLog)
{
    Create();
    window->show();
    Add("Got Session!");
    const QString text = Text();
    // Closing must neither destroy the window, which the fixture still owns, nor clear its text.
    window->close();
    EXPECT_FALSE(window->isVisible());
    window->show();
    EXPECT_EQ(Text(), text);
}

TEST_F(FrameworkDebugWindow, FormAsDesigned)
{
    Create();
    EXPECT_EQ(window->objectName(), QStringLiteral("frmDebug"));
    EXPECT_EQ(window->size(), QSize(317, 386));
    EXPECT_EQ(window->pos(), QPoint(748, 166));
    struct Control {
        const char* name;
        const char* hint;
        bool checkable;
    };
    // One row per button: object name, tooltip, and whether it stays down. The two that switch a
    // lasting state are checkable, the two that act once are not.
    for (const Control& c : {Control{"btnClear", "Clear", false}, Control{"btnSave", "Save To File", false},
                             Control{"btnRedirect", "Redirect to File", true}, Control{"btnPinned", "Always on Top", true}}) {
        QToolButton* button = Button(c.name);
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->toolTip(), QLatin1String(c.hint));
        EXPECT_EQ(button->isCheckable(), c.checkable) << c.name;
        EXPECT_FALSE(button->icon().isNull()) << c.name;
    }
    for (const char* name : {"pTop", "tbLeft", "tbRight"}) EXPECT_NE(window->findChild<QWidget*>(QLatin1String(name)), nullptr) << name;
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("pTop"))->height(), 28);
    EXPECT_TRUE(Memo()->isReadOnly());
    EXPECT_EQ(Memo()->font().pointSize(), 8);
    // The system's fixed-width font, checked by its glyphs: Qt's fixedPitch() is false for some
    // common monospace fonts (Noto Sans Mono).
    EXPECT_EQ(Memo()->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    const QFontMetrics metrics(Memo()->font());
    // The narrowest and widest letters have equal advances just when the font really is
    // fixed-width.
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
}
