/*
 * Exercises the About box as a user meets it: its texts, layout, place on the screen, colours,
 * ways of closing, e-mail link and F1 key. Qt Test calls init before each test function and data
 * row and cleanup after it, so a row starts with a fresh parent window and without the
 * process-wide overrides of the row before. Controls are reached by object name, which makes those
 * names part of what is tested. Cases about looks or placement show the box and measure it, while
 * those that need its modal loop give ModalDriver a callback first and then call exec, which
 * blocks until the box closes.
 */
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/MailLauncher.h"
#include "platform/MsgBox.h"
#include "platform/SystemColors.h"
#include "platform/ThemeColours.h"
#include "platform/Twips.h"
#include "shell/HelpViewer.h"
#include "shell/frmAbout.h"
#include "shell/modHelp.h"
#include "shell/tests/ShellTestSupport.h"

namespace {

// The e-mail link is listed with the plain labels, so it has to meet the same layout and colour
// checks.
const char* const kLabels[] = {"Label1_1", "Label1_2", "Label1_3", "lblEMail"};

// Searches the whole tree under the form and gives null when no child has both this name and this
// type. The default type is enough for sending mouse events; reading a text or a font needs the
// real class.
template <typename T = QWidget>
T* control(QWidget* form, const char* name) {
    return form->findChild<T*>(QLatin1String(name));
}

// Cuts the seven characters of the prefix, so "email: a@b" gives "a@b". The prefix itself is not
// checked here but in texts().
QString contactAddress(frmAbout& about) {
    return control<QLabel>(&about, "lblEMail")->text().mid(QString("email: ").size());
}

// Looks for an exact match, so the blended pixels at the edges of smoothed text do not count; one
// fully coloured pixel is enough.
bool containsColor(const QImage& image, const QColor& color) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == color)
                return true;
        }
    }
    return false;
}

}  // namespace

class TestFrmAbout : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void texts();
    void controlsByName();
    void fixedDialog();
    void placedOverTheMainWindow_data();
    void placedOverTheMainWindow();
    void captionColour_data();
    void captionColour();
    void closing_data();
    void closing();
    void emailQuestion_data();
    void emailQuestion();
    void f1OpensHelp();

  private:
    // Parent of the boxes under test. They live on the stack of the test functions and so are gone
    // before cleanup resets this; a parent destroyed first would try to delete them.
    std::unique_ptr<QWidget> main_;
};

void TestFrmAbout::init() {
    main_ = std::make_unique<QWidget>();
    main_->setGeometry(120, 90, 632, 480);
    main_->show();
    // The placement cases measure against this window's frame, so it has to be really on the
    // screen before a box opens.
    QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
}

void TestFrmAbout::cleanup() {
    // Runs after a failed row too. The overrides have to go here because the mail launcher set by
    // emailQuestion refers to local variables of that function, which no longer exist once it
    // returns.
    setActiveCaptionColorForTesting(std::nullopt);
    setMailLauncherForTesting(nullptr);
    deleteHelpViewer();
    main_.reset();
}

void TestFrmAbout::texts() {
    frmAbout about(main_.get());
    QCOMPARE(control<QLabel>(&about, "Label1_1")->text(), QString("Vantry"));
    QCOMPARE(control<QLabel>(&about, "Label1_2")->text(), QString("Version 2.2.0"));
    QVERIFY(control<QLabel>(&about, "Label1_3")->text().startsWith("by "));
    // The prefix is three characters long, so a longer text means that a name follows it.
    QVERIFY(control<QLabel>(&about, "Label1_3")->text().size() > 3);
    QVERIFY(control<QLabel>(&about, "lblEMail")->text().startsWith("email: "));
    QVERIFY(contactAddress(about).contains('@'));
    // The ampersand is part of the stored text; Qt draws it as an underlined letter and makes
    // Alt+O press the button.
    QCOMPARE(control<QPushButton>(&about, "cmdOK")->text(), QString("&Ok"));
}

void TestFrmAbout::controlsByName() {
    frmAbout about(main_.get());
    const QRect client = about.rect();
    for (const char* name : kLabels) {
        auto* label = control<QLabel>(&about, name);
        QVERIFY2(label, name);
        // Label and button must carry a name for screen readers, set explicitly and not just
        // implied by the visible text.
        QVERIFY2(!label->accessibleName().isEmpty(), name);
        QVERIFY2(label->alignment() & Qt::AlignHCenter, name);
        // Geometry is relative to the box, so this catches a label that is cut off at an edge.
        QVERIFY2(client.contains(label->geometry()), name);
    }
    auto* ok = control<QPushButton>(&about, "cmdOK");
    QVERIFY(ok);
    QVERIFY(!ok->accessibleName().isEmpty());
    QVERIFY(ok->isDefault());
    QVERIFY(ok->font().bold());
    QVERIFY(client.contains(ok->geometry()));
    QCOMPARE(control<QLabel>(&about, "lblEMail")->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(control<QLabel>(&about, "lblEMail")->font().underline());
    QVERIFY(control<QLabel>(&about, "Label1_1")->font().bold());
    // Compared with the box's own font and not with a fixed size, so the check holds whatever the
    // default font is.
    QVERIFY(control<QLabel>(&about, "Label1_1")->font().pointSizeF() > about.font().pointSizeF());
}

void TestFrmAbout::fixedDialog() {
    frmAbout about(main_.get());
    // A twip is 1/1440 inch. At 96 dots per inch 15 twips make a pixel, so 3705 by 2370 comes to
    // 247 by 158.
    const QSize client(twipsX(3705), twipsY(2370));
    QCOMPARE(about.size(), client);
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    QCOMPARE(about.minimumSize(), client);
    QCOMPARE(about.maximumSize(), client);
    const Qt::WindowFlags flags = about.windowFlags();
    QVERIFY(!(flags & Qt::WindowSystemMenuHint));
    QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    // This hint combines the minimise and maximise bits, so the test fails if either one is set.
    QVERIFY(!(flags & Qt::WindowMinMaxButtonsHint));
    // With a parent a widget would normally be embedded in it; the box has to be a window of its
    // own and still belong to the main window.
    QVERIFY(about.isWindow());
    QCOMPARE(about.parentWidget(), main_.get());
}

void TestFrmAbout::placedOverTheMainWindow_data() {
    QTest::addColumn<QRect>("mainGeometry");
    QTest::addColumn<bool>("centred");  // false: the main window is at the screen's edge
    QTest::newRow("wider than the box") << QRect(120, 90, 632, 480) << true;
    QTest::newRow("odd width") << QRect(7, 300, 901, 200) << true;
    QTest::newRow("narrower than the box") << QRect(400, 50, 100, 100) << true;
    // The main window's centre is near (30, 20), so a box centred there would begin left of and
    // above the screen and has to be pushed in.
    QTest::newRow("in the screen's top left corner") << QRect(0, 0, 60, 40) << false;
    // The main window's centre lies near (900, 650). The row relies on a screen that leaves no
    // room for a centred box there.
    QTest::newRow("half off the screen's bottom right") << QRect(700, 500, 400, 300) << false;
}

// Centred on the main window, both ways; always whole on the screen. The place holds once the
// box is shown.
void TestFrmAbout::placedOverTheMainWindow() {
    QFETCH(QRect, mainGeometry);
    QFETCH(bool, centred);
    main_->setGeometry(mainGeometry);
    // A window system may apply a new geometry late, so the frame is read only after the change
    // has arrived.
    QTRY_COMPARE(main_->geometry(), mainGeometry);
    const QRect mainFrame = main_->frameGeometry();

    frmAbout about(main_.get());
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QRect box = about.frameGeometry();
    const QRect available = about.screen()->availableGeometry();
    QVERIFY2(available.contains(box), qPrintable(QStringLiteral("box at %1,%2 %3x%4")
                                                     .arg(box.x())
                                                     .arg(box.y())
                                                     .arg(box.width())
                                                     .arg(box.height())));
    // QRect::center rounds down, so centres may differ by a pixel. A main window 632 wide at x 120
    // has its centre at 435; a box 247 wide has its own at 435 or 436, depending on whether it
    // starts at 312 or 313.
    const QPoint offCentre = box.center() - mainFrame.center();
    if (centred) {
        QVERIFY2(
            std::abs(offCentre.x()) <= 1 && std::abs(offCentre.y()) <= 1,
            qPrintable(QStringLiteral("%1,%2 off centre").arg(offCentre.x()).arg(offCentre.y())));
    } else {
        // Shows that the box really had to move, so that the check against the screen above meant
        // something.
        QVERIFY(offCentre.manhattanLength() > 1);
    }
}

void TestFrmAbout::captionColour_data() {
    QTest::addColumn<QColor>("caption");
    QTest::addColumn<bool>("kept");  // whether white reads on it as it is
    QTest::newRow("dark blue") << QColor(10, 36, 106) << true;
    QTest::newRow("green") << QColor(0, 128, 64) << true;
    // By the usual contrast formula white on this blue comes to about 3.7 to 1 and on yellow to
    // about 1.1 to 1, both under the 4.5 the test asks for. The green above reaches about 5 to 1
    // and is kept.
    QTest::newRow("Qt's default highlight") << QColor(0x30, 0x8c, 0xc6) << false;
    QTest::newRow("yellow") << QColor(Qt::yellow) << false;
}

// What is drawn: the window and the four labels in the caption colour with white text, the
// button in its own colours. A caption colour white does not read on is darkened until it does.
void TestFrmAbout::captionColour() {
    QFETCH(QColor, caption);
    QFETCH(bool, kept);
    // Set before the box is built, so the box can pick up the colour at any time from its
    // constructor to its painting.
    setActiveCaptionColorForTesting(caption);
    frmAbout about(main_.get());
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QImage shot = about.grab().toImage();

    // One pixel in from the corner is bare window background. It serves as the reference colour
    // for the checks that follow.
    const QColor drawn = shot.pixelColor(1, 1);
    QVERIFY2(contrastRatio(Qt::white, drawn) >= 4.5, qPrintable(drawn.name()));
    if (kept) {
        QCOMPARE(drawn, caption);
    } else {
        // Darkening may change the lightness only; an equal hue shows that the colour is still
        // recognisably the user's.
        QVERIFY(drawn.lightness() < caption.lightness());
        QCOMPARE(drawn.hue(), caption.hue());
    }
    QCOMPARE(shot.pixelColor(about.width() - 2, about.height() - 2), drawn);
    for (const char* name : kLabels) {
        auto* label = control<QLabel>(&about, name);
        const QRect box = label->geometry();
        // The bottom left corner of a label lies away from its centred text, so this pixel shows
        // the label's background and must not stand out from the window.
        QCOMPARE(shot.pixelColor(box.left() + 1, box.bottom() - 1), drawn);
        QVERIFY2(containsColor(shot.copy(box), Qt::white), name);
    }
    auto* ok = control<QPushButton>(&about, "cmdOK");
    const QImage button = shot.copy(ok->geometry());
    // Samples a strip six pixels wide, two pixels in from the button's edge, which leaves out the
    // outermost frame. The window's colour must not show there.
    QVERIFY(!containsColor(button.copy(2, 2, 6, button.height() - 4), drawn));
    // A widget's palette is inherited by its children, so without a palette of its own the button
    // would take the caption colours. It is compared with what the application gives this kind of
    // widget.
    QCOMPARE(ok->palette().color(QPalette::Window),
             QApplication::palette(ok).color(QPalette::Window));
    QCOMPARE(ok->palette().color(QPalette::Button),
             QApplication::palette(ok).color(QPalette::Button));
}

void TestFrmAbout::closing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("Esc") << int(Qt::Key_Escape) << int(QDialog::Rejected);
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(QDialog::Accepted);
    // No key is 0, so that value tells closing() to use the mouse.
    QTest::newRow("click on Ok") << 0 << int(QDialog::Accepted);
}

void TestFrmAbout::closing() {
    QFETCH(int, key);
    QFETCH(int, result);
    frmAbout about(main_.get());
    // Has to exist before exec is called, because exec returns only when the box has closed; the
    // callback acts from inside that loop.
    ModalDriver user([&](QWidget* window) {
        QCOMPARE(window, &about);
        // A key goes to the widget with the focus, as it would from a keyboard, and to the box
        // itself when nothing has the focus.
        if (key)
            QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key(key));
        else
            QTest::mouseClick(control(window, "cmdOK"), Qt::LeftButton);
    });
    QCOMPARE(about.exec(), result);
    // Without this a box that closed by itself with the expected result would pass although the
    // callback had not acted.
    QVERIFY(user.ran());
    QVERIFY(!user.leftOpen());
    QVERIFY(!about.isVisible());
}

void TestFrmAbout::emailQuestion_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("mailProgramStarts");
    QTest::addColumn<bool>("handedOver");
    QTest::newRow("No") << vbNo << true << false;
    QTest::newRow("Yes") << vbYes << true << true;
    // The launcher is called and reports failure. The test still expects a single message, so the
    // failure brings up no second one.
    QTest::newRow("Yes, mail program fails") << vbYes << false << true;
}

void TestFrmAbout::emailQuestion() {
    QFETCH(int, answer);
    QFETCH(bool, mailProgramStarts);
    QFETCH(bool, handedOver);
    QList<QUrl> links;
    // Takes the place of the mail program: it records each link and reports the outcome that the
    // row asks for.
    setMailLauncherForTesting([&](const QUrl& url) {
        links.append(url);
        return mailProgramStarts;
    });
    MsgBoxHookScope hook;
    // The question is asked while the click is being handled, so its answer must be waiting
    // beforehand.
    MsgBoxHook::queueAnswer(answer);

    frmAbout about(main_.get());
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(control(&about, "lblEMail"), Qt::LeftButton);

    const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QString("You have chosen 'E-mail', which will\r\n"
                                    "launch your default e-mail program.\r\n\r\n"
                                    "Do you wish to continue?"));
    QCOMPARE(shown[0].title, QString("E-mail"));
    QCOMPARE(shown[0].flags, vbYesNo | vbInformation);
    if (handedOver) {
        QCOMPARE(links.size(), 1);
        // The expected link is built from the address the label shows, so label and link cannot
        // drift apart.
        QCOMPARE(links[0].toString(QUrl::FullyEncoded), "mailto:" + contactAddress(about));
    } else {
        QVERIFY(links.isEmpty());
    }
    // Whatever the answer, the box itself stays open.
    QVERIFY(about.isVisible());

    // A press that ends outside the link is no click.
    QTest::mousePress(control(&about, "lblEMail"), Qt::LeftButton);
    QTest::mouseRelease(control(&about, "cmdOK"), Qt::LeftButton);
    // The count covers the whole test, so it is still the one question from the first click. A
    // link that acted on the press would make it two.
    QCOMPARE(MsgBoxHook::shown().size(), 1);
}

// F1 in the open box opens the help contents, and the help window stays usable while the box
// is still open.
void TestFrmAbout::f1OpensHelp() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath("vantry.HLP"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(shippedHelpFile());
    // Closing writes out the buffered bytes before the viewer reads the file.
    file.close();
    modHelp::InitHelp(main_.get(), folder.path());

    frmAbout about(main_.get());
    // A failing QVERIFY inside the callback returns only from the callback. This flag, set after
    // its checks, tells the outer function that they were all reached and passed.
    bool followed = false;
    ModalDriver user([&](QWidget* window) {
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_F1);
        HelpViewer* viewer = findHelpViewer();
        QVERIFY(viewer);
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        QCOMPARE(topLineText(viewer), QString("Vantry Help"));
        QVERIFY(window->isVisible());
        QVERIFY(clickLink(viewer, "#categories"));
        QTRY_VERIFY(scrolledToAnchor(viewer, "categories"));
        followed = true;
        QTest::mouseClick(control(window, "cmdOK"), Qt::LeftButton);
    });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
    QVERIFY(user.ran());
    QVERIFY(followed);
    // Closing the box must not take the help window with it, even though help was asked for from
    // the box.
    QVERIFY(findHelpViewer()->isVisible());
}

QTEST_MAIN(TestFrmAbout)
#include "tst_frmabout.moc"
