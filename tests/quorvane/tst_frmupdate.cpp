// The updater window without a network: layout, artwork, fields and actions.

#include "FakeServices.h"
#include "FieldLabel.h"
#include "NewsPage.h"
#include "frmUpdate.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

int luminance(QRgb c)
{
    return qGray(c);
}

// A page whose navigation decisions the test can ask for directly.
class ProbePage : public NewsPage
{
public:
    using NewsPage::acceptNavigationRequest;
    using NewsPage::NewsPage;
};

} // namespace

class tst_frmUpdate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void windowProperties();
    void backgroundCoversClientArea();
    void artworkLiesUnderControls_data();
    void artworkLiesUnderControls();
    void artworkFiles();
    void statusFieldsKeepOneLine_data();
    void statusFieldsKeepOneLine();
    void fieldsDrawOnlyTheFirstLine();
    void setters();
    void disabledContinueIgnoresClicks();
    void missingGameShowsMessage_data();
    void missingGameShowsMessage();
    void messageBoxLook();
    void continueStartsGame();
    void gameThatCannotStart();
    void quitEndsAtAnyTime();
    void systemStarterPassesArgumentsVerbatim();
    void sitePageAddresses_data();
    void sitePageAddresses();
    void viewsLoadSitePages_data();
    void viewsLoadSitePages();
    void navigationConfined_data();
    void navigationConfined();

private:
    std::unique_ptr<frmUpdate> makeWindow()
    {
        auto window = std::make_unique<frmUpdate>(std::make_unique<FakeServices>(m_log));
        window->setGameFolder(gameFolder());
        return window;
    }
    QString gameFolder() const { return m_dir->path(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    ServiceLog m_log;
};

void tst_frmUpdate::init()
{
    // A blank in the folder name: the launch must not depend on quoting.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/quorvane game XXXXXX"_s);
    QVERIFY(m_dir->isValid());
    m_log = {};
}

void tst_frmUpdate::cleanup()
{
    m_dir.reset();
}

void tst_frmUpdate::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("enabled");

    const QColor white(255, 255, 255);
    const int centre = Qt::AlignHCenter, left = Qt::AlignLeft;
    QTest::newRow("L2") << u"L2"_s << QRect(101, 345, 392, 17) << QString() << centre << white
                        << true;
    QTest::newRow("L3") << u"L3"_s << QRect(253, 361, 233, 17) << QString() << centre << white
                        << true;
    QTest::newRow("Label4") << u"Label4"_s << QRect(493, 361, 49, 17) << u"100%"_s << centre
                            << white << true;
    QTest::newRow("L4") << u"L4"_s << QRect(93, 361, 145, 17) << QString() << left << white << true;
}

void tst_frmUpdate::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(QColor, colour);
    QFETCH(bool, enabled);

    auto window = makeWindow();
    auto* label = window->findChild<QLabel*>(name);
    QVERIFY(label);
    QCOMPARE(label->parentWidget(), window.get());
    QCOMPARE(label->geometry(), geometry);
    QCOMPARE(label->text(), text);
    QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), alignment);
    QCOMPARE(label->isEnabled(), enabled);
    QCOMPARE(label->palette().color(QPalette::WindowText), colour);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(!label->autoFillBackground());
    QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    QCOMPARE(label->cursor().shape(), Qt::ArrowCursor);

    const QFont font = label->font();
    QCOMPARE(font.families().value(0), u"Tahoma"_s);
    QCOMPARE(font.pointSizeF(), 8.25);
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
    // Whatever family is installed in its place is a sans-serif one.
    const QString used = QFontInfo(font).family();
    QVERIFY2(!used.contains(u"Serif"_s) || used.contains(u"Sans"_s), qPrintable(used));
}

void tst_frmUpdate::windowProperties()
{
    auto window = makeWindow();
    QCOMPARE(window->objectName(), u"frmUpdate"_s);
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowTitle(), u"Zidedodozi ra Rirazezo (Updater)"_s);
    QCOMPARE(window->minimumSize(), QSize(600, 400));
    QCOMPARE(window->maximumSize(), QSize(600, 400));
    QVERIFY(!window->windowIcon().isNull());
    QVERIFY(window->windowIcon().availableSizes().contains(QSize(48, 48)));

    window->showWindow(QString());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), QSize(600, 400));
    const QRect screen = window->screen()->availableGeometry();
    QVERIFY(qAbs(window->geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(window->geometry().center().y() - screen.center().y()) <= 1);

    // Tab runs PLAY, EXIT, then the web views, updates first.
    auto* updates = window->findChild<QWebEngineView*>(u"brwsUpdates"_s);
    auto* news = window->findChild<QWebEngineView*>(u"brwsNews"_s);
    QVERIFY(updates && news);
    QCOMPARE(updates->geometry(), QRect(104, 36, 291, 255));
    QCOMPARE(news->geometry(), QRect(421, 36, 153, 255));
    QList<QWidget*> tabStops;
    for (QWidget* w = window->nextInFocusChain(); w != window.get(); w = w->nextInFocusChain())
        if (w->parentWidget() == window.get() && (w->focusPolicy() & Qt::TabFocus))
            tabStops.append(w);
    auto* play = window->findChild<QAbstractButton*>(u"lblContinue"_s);
    auto* exit = window->findChild<QAbstractButton*>(u"Label1"_s);
    QCOMPARE(tabStops, (QList<QWidget*>{play, exit, updates, news}));
}

void tst_frmUpdate::backgroundCoversClientArea()
{
    auto window = makeWindow();
    QImage drawn(window->size(), QImage::Format_RGB32);
    drawn.fill(Qt::magenta);
    window->render(&drawn, {}, {}, QWidget::DrawWindowBackground);
    const QImage picture =
        QImage(u":/quorvane/background.bmp"_s).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(600, 400));
    QCOMPARE(drawn, picture);
}

void tst_frmUpdate::artworkLiesUnderControls_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<int>("minLuminance");
    QTest::addColumn<int>("maxLuminance");

    QTest::newRow("left panel fill") << QRect(104, 37, 291, 254) << 200 << 255;
    QTest::newRow("right panel fill") << QRect(421, 37, 154, 254) << 200 << 255;
    QTest::newRow("left panel top line") << QRect(103, 36, 293, 1) << 0 << 60;
    QTest::newRow("left panel left line") << QRect(103, 36, 1, 256) << 0 << 60;
    QTest::newRow("left panel bottom line") << QRect(103, 291, 293, 1) << 0 << 60;
    QTest::newRow("right panel top line") << QRect(420, 36, 156, 1) << 0 << 60;
    QTest::newRow("right panel right line") << QRect(575, 36, 1, 256) << 0 << 60;
    QTest::newRow("bottom panel below its heading") << QRect(22, 341, 555, 46) << 0 << 60;
    QTest::newRow("status rows") << QRect(93, 345, 449, 33) << 0 << 60;
}

void tst_frmUpdate::artworkLiesUnderControls()
{
    QFETCH(QRect, area);
    QFETCH(int, minLuminance);
    QFETCH(int, maxLuminance);
    const QImage picture(u":/quorvane/background.bmp"_s);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const int l = luminance(picture.pixel(x, y));
            if (l < minLuminance || l > maxLuminance)
                QFAIL(qPrintable(u"pixel %1,%2 has luminance %3"_s.arg(x).arg(y).arg(l)));
        }
}

void tst_frmUpdate::artworkFiles()
{
    // The picture is stored as an uncompressed 24-bit DIB of 600 x 400.
    QFile bmp(u":/quorvane/background.bmp"_s);
    QVERIFY(bmp.open(QIODevice::ReadOnly));
    const QByteArray header = bmp.read(54);
    QCOMPARE(header.left(2), QByteArray("BM"));
    auto le32 = [&](int at) {
        return quint32(quint8(header[at])) | quint32(quint8(header[at + 1])) << 8 |
               quint32(quint8(header[at + 2])) << 16 | quint32(quint8(header[at + 3])) << 24;
    };
    QCOMPARE(le32(18), 600u);
    QCOMPARE(le32(22), 400u);
    QCOMPARE(quint8(header[28]), quint8(24));
    QCOMPARE(le32(30), 0u); // BI_RGB
    QCOMPARE(bmp.size() - le32(10), qint64(720000));

    const QImage icon(u":/quorvane/quorvane.png"_s);
    QCOMPARE(icon.size(), QSize(48, 48));
    QCOMPARE(icon.format(), QImage::Format_Indexed8);
    QVERIFY(icon.colorCount() <= 256);
    // The feather is orange: plenty of pixels with red well above blue.
    int orange = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const QRgb c = icon.pixel(x, y);
            orange += qAlpha(c) > 128 && qRed(c) > 180 && qRed(c) - qBlue(c) > 100;
        }
    QVERIFY2(orange > 80, qPrintable(QString::number(orange)));
}

void tst_frmUpdate::statusFieldsKeepOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << 200 << QString();
    QTest::newRow("fits") << u"Getting Information..."_s << 392 << u"Getting Information..."_s;
    QTest::newRow("wraps at a word")
        << u"Updating maps.dat From Version 1.0 To 1.1..."_s << 120 << QString();
    QTest::newRow("line break") << u"first\nsecond"_s << 392 << u"first"_s;
    QTest::newRow("carriage return") << u"first\rsecond"_s << 392 << u"first"_s;
    QTest::newRow("ampersand kept") << u"Maps & Skins"_s << 392 << u"Maps & Skins"_s;
}

void tst_frmUpdate::statusFieldsKeepOneLine()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, expected);

    auto window = makeWindow();
    const QFont font = window->findChild<QLabel*>(u"L2"_s)->font();
    const QString first = firstLine(text, font, width);
    if (!expected.isNull() || text.isEmpty()) {
        QCOMPARE(first, expected);
        return;
    }
    // Wrapped: a proper prefix that ends at a word and fits the width.
    QVERIFY(!first.isEmpty());
    QVERIFY(first.size() < text.size());
    QVERIFY(text.startsWith(first));
    QCOMPARE(text.at(first.size()), u' ');
    QVERIFY(QFontMetrics(font).horizontalAdvance(first) <= width);
}

void tst_frmUpdate::fieldsDrawOnlyTheFirstLine()
{
    auto window = makeWindow();
    auto* l3 = window->findChild<QLabel*>(u"L3"_s);
    const QRect before = l3->geometry();
    window->setDetail(u"Downloaded a-file-with-a-long-name.pak and another-long-name.pak too!"_s);
    QTRY_VERIFY(!l3->text().isEmpty());
    QCOMPARE(l3->geometry(), before);

    // What is drawn equals the first line drawn alone.
    auto render = [&](const QString& text) {
        l3->setText(text);
        QImage img(l3->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        l3->render(&img, {}, {}, QWidget::DrawChildren);
        return img;
    };
    const QString longText = l3->text();
    const QImage full = render(longText);
    const QImage first = render(firstLine(longText, l3->font(), l3->width()));
    QCOMPARE(full, first);
    QVERIFY(full != render(QString()));
}

void tst_frmUpdate::setters()
{
    auto window = makeWindow();
    UpdateView& view = *window;
    view.setStatus(u"Checking File Versions..."_s);
    view.setDetail(u"Downloading File 2 Of 5"_s);
    view.setVersion(u"Version 1.1"_s);
    view.setProgress(u"40%"_s);
    view.setContinueEnabled(true);
    // The labels follow at the next frame, PLAY at once.
    QVERIFY(window->findChild<QAbstractButton*>(u"lblContinue"_s)->isEnabled());
    QTRY_COMPARE(window->findChild<QLabel*>(u"L2"_s)->text(), u"Checking File Versions..."_s);
    QCOMPARE(window->findChild<QLabel*>(u"L3"_s)->text(), u"Downloading File 2 Of 5"_s);
    QCOMPARE(window->findChild<QLabel*>(u"L4"_s)->text(), u"Version 1.1"_s);
    QCOMPARE(window->findChild<QLabel*>(u"Label4"_s)->text(), u"40%"_s);
    QVERIFY(window->findChild<QAbstractButton*>(u"lblContinue"_s)->isEnabled());
    view.setContinueEnabled(false);
    QVERIFY(!window->findChild<QAbstractButton*>(u"lblContinue"_s)->isEnabled());
}

void tst_frmUpdate::disabledContinueIgnoresClicks()
{
    QFile game(QDir(gameFolder()).filePath(u"Game.zgx"_s));
    QVERIFY(game.open(QIODevice::WriteOnly));
    game.close();

    auto window = makeWindow();
    QSignalSpy quits(window.get(), &frmUpdate::quitRequested);
    window->showWindow(QString());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* play = window->findChild<QAbstractButton*>(u"lblContinue"_s);
    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
    QTest::qWait(50);
    QVERIFY(m_log.starts.isEmpty());
    QVERIFY(m_log.messages.isEmpty());
    QCOMPARE(m_log.ends, 0);
    QVERIFY(window->isVisible());

    window->setContinueEnabled(true);
    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
    QCOMPARE(m_log.starts.size(), 1);
    QCOMPARE(m_log.ends, 1);
}

void tst_frmUpdate::missingGameShowsMessage_data()
{
    QTest::addColumn<bool>("folderOfThatName");
    QTest::newRow("nothing there") << false;
    QTest::newRow("a folder named Game.zgx") << true;
}

void tst_frmUpdate::missingGameShowsMessage()
{
    QFETCH(bool, folderOfThatName);
    if (folderOfThatName)
        QVERIFY(QDir(gameFolder()).mkdir(u"Game.zgx"_s));
    // The manifest's name does not matter: the launch target is fixed.
    QFile other(QDir(gameFolder()).filePath(u"Other.zgx"_s));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    auto window = makeWindow();
    QSignalSpy quits(window.get(), &frmUpdate::quitRequested);
    window->showWindow(QString());
    window->setContinueEnabled(true);
    auto* play = window->findChild<QAbstractButton*>(u"lblContinue"_s);
    for (int click = 1; click <= 2; ++click) {
        QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
        QCOMPARE(m_log.messages.size(), click);
        QCOMPARE(m_log.messages.last().title, u"Quorvane Auto Updater"_s);
        QCOMPARE(m_log.messages.last().text,
                 u"Please place this in the same folder as Game.zgx!"_s);
    }
    QVERIFY(m_log.starts.isEmpty());
    QCOMPARE(m_log.ends, 0);
    QVERIFY(window->isVisible());
    QVERIFY(play->isEnabled());
    QCOMPARE(quits.count(), 0);
}

void tst_frmUpdate::messageBoxLook()
{
    const auto box = makeMessageBox(nullptr, u"Quorvane Auto Updater"_s,
                                    u"Please place this in the same folder as Game.zgx!"_s);
    QCOMPARE(box->windowTitle(), u"Quorvane Auto Updater"_s);
    QCOMPARE(box->text(), u"Please place this in the same folder as Game.zgx!"_s);
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->textFormat(), Qt::PlainText);
}

void tst_frmUpdate::continueStartsGame()
{
    const QString game = QDir(gameFolder()).filePath(u"Game.zgx"_s);
    QFile file(game);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    auto window = makeWindow();
    window->showWindow(QString());
    window->setContinueEnabled(true);
    auto* play = window->findChild<QAbstractButton*>(u"lblContinue"_s);
    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());

    QCOMPARE(m_log.starts.size(), 1);
    QCOMPARE(m_log.starts[0].program, game);
    QCOMPARE(m_log.starts[0].arguments, QStringList{u"--startedbypatcher"_s});
    QCOMPARE(m_log.starts[0].workingFolder, gameFolder());
    QVERIFY(m_log.messages.isEmpty());
    QCOMPARE(m_log.ends, 1);
    QVERIFY(!window->isVisible());
}

void tst_frmUpdate::gameThatCannotStart()
{
    QFile file(QDir(gameFolder()).filePath(u"Game.zgx"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    m_log.startSucceeds = false;

    auto window = makeWindow();
    window->showWindow(QString());
    window->setContinueEnabled(true);
    auto* play = window->findChild<QAbstractButton*>(u"lblContinue"_s);
    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
    QCOMPARE(m_log.starts.size(), 1);
    QCOMPARE(m_log.messages.size(), 1);
    QCOMPARE(m_log.messages[0].title, u"Quorvane Auto Updater"_s);
    QCOMPARE(m_log.messages[0].text, u"Could Not Start Game.zgx!"_s);
    QCOMPARE(m_log.ends, 0);
    QVERIFY(window->isVisible());
}

void tst_frmUpdate::quitEndsAtAnyTime()
{
    auto window = makeWindow();
    QSignalSpy quits(window.get(), &frmUpdate::quitRequested);
    window->showWindow(QString());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Continue is still disabled: the run is "in progress".
    auto* exit = window->findChild<QAbstractButton*>(u"Label1"_s);
    QTest::mouseClick(exit, Qt::LeftButton, {}, exit->rect().center());
    QCOMPARE(quits.count(), 1);
    QCOMPARE(m_log.ends, 1);
    QVERIFY(!window->isVisible());
    QVERIFY(m_log.starts.isEmpty());
    // A second click (or a close from outside) ends nothing twice.
    window->close();
    QCOMPARE(m_log.ends, 1);
}

void tst_frmUpdate::systemStarterPassesArgumentsVerbatim()
{
#ifdef Q_OS_WIN
    QSKIP("uses a shell script as the game");
#else
    // A stand-in game that records its arguments and working folder.
    const QString game = QDir(gameFolder()).filePath(u"Game.zgx"_s);
    const QString record = QDir(gameFolder()).filePath(u"started.txt"_s);
    QFile script(game);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > started.tmp\n"
                 "mv started.tmp started.txt\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));

    const auto services = systemServices();
    QVERIFY(services->startDetached(game, {u"--startedbypatcher"_s}, gameFolder()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile out(record);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QString expected = QDir(gameFolder()).canonicalPath() + u"\n[--startedbypatcher]\n"_s;
    QCOMPARE(QString::fromUtf8(out.readAll()), expected);

    // Not executable: reported, not thrown.
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!services->startDetached(game, {u"--startedbypatcher"_s}, gameFolder()));
#endif
}

void tst_frmUpdate::sitePageAddresses_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << u"http://updates.example.com/game/files/"_s
                           << u"http://updates.example.com/updates/news.htm"_s;
    QTest::newRow("port") << u"http://127.0.0.1:8123/site/"_s
                          << u"http://127.0.0.1:8123/updates/news.htm"_s;
    QTest::newRow("https") << u"https://cdn.example.org/"_s
                           << u"https://cdn.example.org/updates/news.htm"_s;
    QTest::newRow("user info dropped")
        << u"http://user:secret@example.com/x/"_s << u"http://example.com/updates/news.htm"_s;
    QTest::newRow("query dropped")
        << u"http://example.com/x/?a=b#c"_s << u"http://example.com/updates/news.htm"_s;
    QTest::newRow("no site") << QString() << QString();
    QTest::newRow("blank") << u"   "_s << QString();
    QTest::newRow("no host") << u"http:///"_s << QString();
    QTest::newRow("file scheme") << u"file:///etc/"_s << QString();
    QTest::newRow("ftp scheme") << u"ftp://example.com/"_s << QString();
    QTest::newRow("garbage") << u"http://exa mple.com/"_s << QString();
}

void tst_frmUpdate::sitePageAddresses()
{
    QFETCH(QString, site);
    QFETCH(QString, expected);
    QCOMPARE(sitePageUrl(site, u"/updates/news.htm"_s).toString(), expected);
}

void tst_frmUpdate::viewsLoadSitePages_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("updates");
    QTest::addColumn<QString>("news");

    QTest::newRow("site") << u"http://127.0.0.1:9/game/"_s
                          << u"http://127.0.0.1:9/updates/updates.htm"_s
                          << u"http://127.0.0.1:9/updates/news.htm"_s;
    QTest::newRow("no site") << QString() << QString() << QString();
}

void tst_frmUpdate::viewsLoadSitePages()
{
    QFETCH(QString, site);
    QFETCH(QString, updates);
    QFETCH(QString, news);

    auto window = makeWindow();
    auto* brwsUpdates = window->findChild<QWebEngineView*>(u"brwsUpdates"_s);
    auto* brwsNews = window->findChild<QWebEngineView*>(u"brwsNews"_s);
    QVERIFY(brwsUpdates->page()->requestedUrl().isEmpty());
    window->showWindow(site);
    QCOMPARE(brwsUpdates->page()->requestedUrl().toString(), updates);
    QCOMPARE(brwsNews->page()->requestedUrl().toString(), news);
    // Pages from the network never get a profile on disk.
    QVERIFY(brwsUpdates->page()->profile()->isOffTheRecord());
}

void tst_frmUpdate::navigationConfined_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("mainFrame");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("openedOutside");

    const int link = QWebEnginePage::NavigationTypeLinkClicked;
    const int typed = QWebEnginePage::NavigationTypeTyped;
    const int redirect = QWebEnginePage::NavigationTypeRedirect;
    const int other = QWebEnginePage::NavigationTypeOther;
    QTest::newRow("load http") << u"http://127.0.0.1:9/updates/news.htm"_s << typed << true << true
                               << false;
    QTest::newRow("load https") << u"https://example.com/"_s << typed << true << true << false;
    QTest::newRow("redirect") << u"http://example.com/moved"_s << redirect << true << true << false;
    QTest::newRow("link to web") << u"https://example.com/forum"_s << link << true << false << true;
    QTest::newRow("link in frame")
        << u"https://example.com/forum"_s << link << false << false << true;
    QTest::newRow("link to file") << u"file:///etc/passwd"_s << link << true << false << false;
    QTest::newRow("script to file") << u"file:///etc/passwd"_s << other << true << false << false;
    QTest::newRow("qrc") << u"qrc:/quorvane/background.bmp"_s << other << true << false << false;
    QTest::newRow("data") << u"data:text/html,hi"_s << other << true << false << false;
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << link << true << false << false;
    QTest::newRow("chrome scheme") << u"chrome://settings"_s << typed << true << false << false;
    QTest::newRow("blank frame") << u"about:blank"_s << other << false << true << false;
    QTest::newRow("blank main") << u"about:blank"_s << other << true << false << false;
}

void tst_frmUpdate::navigationConfined()
{
    QFETCH(QString, url);
    QFETCH(int, type);
    QFETCH(bool, mainFrame);
    QFETCH(bool, accepted);
    QFETCH(bool, openedOutside);

    QList<QUrl> opened;
    QWebEngineProfile profile;
    ProbePage page(
        &profile, [&](const QUrl& u) { opened.append(u); }, nullptr);
    QCOMPARE(
        page.acceptNavigationRequest(QUrl(url), QWebEnginePage::NavigationType(type), mainFrame),
        accepted);
    QCOMPARE(opened.size(), openedOutside ? 1 : 0);
    if (openedOutside)
        QCOMPARE(opened[0], QUrl(url));
}

QTEST_MAIN(tst_frmUpdate)
#include "tst_frmupdate.moc"
