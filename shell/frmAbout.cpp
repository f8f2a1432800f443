/*
 * Builds a small fixed-size dialog in code and handles its two actions, closing and writing an
 * e-mail. The constructor sets the order: the dialog font comes first so that the controls inherit
 * it, then the controls are made, and the version text and colours follow because they use those
 * controls. Clicks on the address label arrive through an event filter, which turns a press and
 * release into a call that asks for confirmation before opening the mail link.
 */
#include "shell/frmAbout.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QUrl>

#include "platform/MailLauncher.h"
#include "platform/MsgBox.h"
#include "platform/SystemColors.h"
#include "platform/ThemeColours.h"
#include "platform/Twips.h"
#include "platform/WindowPlacement.h"
#include "shell/modHelp.h"
#include "vantry/Version.h"

namespace {

const QString kContact = QStringLiteral(VANTRY_CONTACT);
const QString kAuthor = QStringLiteral(VANTRY_AUTHOR);

QFont sansSerif(qreal pointSize, bool bold) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

// The rectangle is in twips, not pixels, and is converted here. The parent owns the label, so
// callers need not delete it.
QLabel* addLabel(QWidget* parent, const char* name, const QString& text, QRect twips) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Plain text stops Qt from guessing that a text with angle brackets is rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    label->setAccessibleName(text);
    return label;
}

}  // namespace

frmAbout::frmAbout(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Vantry"));
    setAccessibleName(QStringLiteral("About Vantry"));
    // Modal to the main window only, so a help viewer opened from here stays usable.
    setWindowModality(Qt::WindowModal);
    setFixedSize(twipsX(3705), twipsY(2370));
    setFont(sansSerif(8, false));
    buildControls();
    modHelp::installHelpKey(this);

    Label1[1]->setText(QStringLiteral("Version %1.%2.%3")
                           .arg(VANTRY_VERSION_MAJOR)
                           .arg(VANTRY_VERSION_MINOR)
                           .arg(VANTRY_VERSION_PATCH));
    // addLabel copied the empty starting text into the accessible name, so it has to be set again
    // once the version is known.
    Label1[1]->setAccessibleName(Label1[1]->text());
    placeOver(mainWindow);
    applyCaptionColor();
}

void frmAbout::buildControls() {
    Label1[0] = addLabel(this, "Label1_1", QStringLiteral("Vantry"), QRect(480, 240, 2655, 435));
    Label1[0]->setFont(sansSerif(18, true));
    Label1[1] = addLabel(this, "Label1_2", QString(), QRect(840, 720, 1935, 255));
    Label1[1]->setFont(sansSerif(8, true));
    // This label gets no font of its own and so keeps the dialog's regular 8 point font.
    Label1[2] =
        addLabel(this, "Label1_3", QStringLiteral("by ") + kAuthor, QRect(960, 1200, 1695, 255));

    lblEMail = addLabel(this, "lblEMail", QStringLiteral("email: ") + kContact,
                        QRect(600, 1560, 2535, 255));
    QFont underlined = font();
    underlined.setUnderline(true);
    lblEMail->setFont(underlined);
    lblEMail->setCursor(Qt::PointingHandCursor);
    lblEMail->setAccessibleDescription(QStringLiteral("Click to write an e-mail"));
    // A QLabel has no clicked signal, so its mouse events are watched in eventFilter instead.
    lblEMail->installEventFilter(this);

    cmdOK = new QPushButton(QStringLiteral("&Ok"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    // The ampersand in the button text marks the Alt+O shortcut; the accessible name leaves it
    // out.
    cmdOK->setAccessibleName(QStringLiteral("Ok"));
    cmdOK->setFont(sansSerif(8, true));
    cmdOK->setGeometry(twipsRect(1080, 1920, 1455, 315));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
}

// Centred on the main window, inside its screen.
void frmAbout::placeOver(QWidget* mainWindow) {
    if (mainWindow)
        centreOnOwner(this, mainWindow);
}

void frmAbout::applyCaptionColor() {
    // The labels' white text reads on the caption colour, darkened where it would not (Qt's
    // default highlight gives about 3.6:1).
    const QColor caption = readableBehind(Qt::white, activeCaptionColor());
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, caption);
    setPalette(windowPalette);
    setAutoFillBackground(true);

    // The button keeps its own colours: it would inherit the window colour, which the style
    // uses for its outline.
    const QPalette standard = QApplication::palette(cmdOK);
    QPalette buttonPalette = cmdOK->palette();
    // Brushes are copied group by group so that the button keeps its normal look when the window
    // is active, inactive or disabled. Setting them explicitly also stops the dialog's palette
    // from reaching this role.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        buttonPalette.setBrush(group, QPalette::Window, standard.brush(group, QPalette::Window));
    cmdOK->setPalette(buttonPalette);

    for (QLabel* label : {Label1[0], Label1[1], Label1[2], lblEMail}) {
        QPalette labelPalette = label->palette();
        labelPalette.setColor(QPalette::Window, caption);
        // Without a group argument, setColor covers all three groups, so the text stays white when
        // the window loses focus.
        labelPalette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(labelPalette);
        label->setAutoFillBackground(true);
    }
}

void frmAbout::cmdOK_Click() {
    accept();
}

void frmAbout::lblEMail_Click() {
    const QString question = QStringLiteral(
        "You have chosen 'E-mail', which will\r\n"
        "launch your default e-mail program.\r\n\r\n"
        "Do you wish to continue?");
    // Any answer but Yes leaves the dialog open with nothing started.
    if (MsgBox(question, vbYesNo | vbInformation, QStringLiteral("E-mail"), this) == vbYes)
        openMailLink(QUrl(QStringLiteral("mailto:") + kContact));
}

// A click counts when the left button goes down on the label and comes up inside it. Pressing,
// dragging off and releasing does nothing, because the release still reaches the label but its
// position lies outside the rectangle.
bool frmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblEMail) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Pressing another button clears the flag, so a mixed sequence is not taken for a
            // click.
            emailPressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const bool click = emailPressed_ && mouse->button() == Qt::LeftButton &&
                               lblEMail->rect().contains(mouse->position().toPoint());
            // Cleared before the handler runs, since that waits for an answer in a message box and
            // the flag must not stay set meanwhile.
            emailPressed_ = false;
            if (click)
                lblEMail_Click();
            // A completed click is consumed here; other releases go on to the label as usual.
            return click;
        }
    }
    return QDialog::eventFilter(watched, event);
}
