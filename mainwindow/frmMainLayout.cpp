#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

#include "mainwindow/MainSplitter.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"
#include "platform/Twips.h"
#include "platform/WindowPlacement.h"

// The window's layout: the designed places at the designed client size (9480 x 6600 twips), and
// what follows the window when it is resized. The toolbar and the lines under it span the
// width; under them the split holds the tree's side (the tree's panel over the captions and
// boxes of new and edit mode) and the panes' side (the tab strip and its four stacked panes).
// The margins around the split are the designed ones, so at the designed size every control is
// where it was designed, and the tab strip ends inside the window.

namespace {

QFont formFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    return font;
}

QFont codeFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(8.25);
    return font;
}

// Designed edges, in twips from the client area's top left.
constexpr int kClientWidth = 9480;
constexpr int kClientHeight = 6600;
constexpr int kSplitLeft = 60;  // the tree's panel
constexpr int kSplitTop = 480;  // the tab strip
constexpr int kTreeTop = 540;
constexpr int kTreeRight = 3195;   // the tree's panel: 60 + 3135
constexpr int kTreeWidth = 3120;   // the tree inside its panel
constexpr int kTreeBottom = 6555;  // 540 + 6015
constexpr int kStripLeft = 3360;
constexpr int kStripRight = 9420;   // 60 inside the window's right edge
constexpr int kStripBottom = 6495;  // 480 + 6015
constexpr int kPaneLeft = 3480;
constexpr int kPaneTop = 1080;
constexpr int kPaneRight = 9375;   // 3480 + 5895
constexpr int kPaneBottom = 6375;  // 1080 + 5295

// Pixel distances between designed edges, each edge converted on its own, so that at the
// designed size every control lands on the pixel its designed place gives.
int spanX(int from, int to) {
    return twipsX(to) - twipsX(from);
}
int spanY(int from, int to) {
    return twipsY(to) - twipsY(from);
}

}  // namespace

void frmMain::buildLayout() {
    setWindowTitle(QStringLiteral("Vantry"));
    setWindowIcon(QIcon(QStringLiteral(":/images/vantry.png")));
    setFont(formFont());

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    for (int i = 0; i < 2; ++i) {
        auto* line = new QFrame(client);
        line->setObjectName(QStringLiteral("Line1_%1").arg(i));
        line->setFrameShape(QFrame::NoFrame);
        line->setAutoFillBackground(true);
        Line1[i] = line;
    }

    splMain = new MainSplitter(client);
    splMain->setObjectName(QStringLiteral("splMain"));
    splMain->setAccessibleName(QStringLiteral("Tree and panes"));
    splMain->setHandleWidth(spanX(kTreeRight, kStripLeft));
    treeSide_ = new QWidget(splMain);
    treeSide_->setObjectName(QStringLiteral("treeSide"));
    paneSide_ = new QWidget(splMain);
    paneSide_->setObjectName(QStringLiteral("paneSide"));
    splMain->addWidget(treeSide_);
    splMain->addWidget(paneSide_);
    // A wider window widens the panes; the tree keeps the width the user gave it.
    splMain->setStretchFactor(0, 0);
    splMain->setStretchFactor(1, 1);

    // Captions uncovered when the tree is hidden (new and edit mode).
    const char* captions[] = {"Category", "Routine"};
    for (int i = 0; i < 2; ++i) {
        lblLabel[i] = new QLabel(QString::fromLatin1(captions[i]), treeSide_);
        lblLabel[i]->setObjectName(QStringLiteral("lblLabel_%1").arg(i));
        lblLabel[i]->adjustSize();
    }
    // The target category's name, read out as the label's own text, so it has no fixed
    // accessible name.
    lblCategory[0] = new QLabel(treeSide_);
    lblCategory[0]->setObjectName(QStringLiteral("lblCategory_0"));
    lblCategory[0]->setTextFormat(Qt::PlainText);

    txtRoute = new QLineEdit(treeSide_);
    txtRoute->setObjectName(QStringLiteral("txtRoute"));
    txtRoute->setAccessibleName(QStringLiteral("Routine name"));
    txtRoute->hide();

    Picture1 = new QWidget(treeSide_);
    Picture1->setObjectName(QStringLiteral("Picture1"));

    tvwMain = new TreeView(Picture1);
    tvwMain->setObjectName(QStringLiteral("tvwMain"));
    tvwMain->setAccessibleName(QStringLiteral("Categories and routines"));
    tvwMain->setAccessibleDescription(
        QStringLiteral("The library: categories, each holding its routines"));
    connect(tvwMain, &TreeView::nodeClick, this, &frmMain::nodeClick);
    connect(tvwMain, &TreeView::keyDown, this, [this] {
        txtCodeWindow[0]->clearText();
        txtCodeWindow[1]->clearText();
        showRoutineLanguage({});
    });
    connect(tvwMain, &TreeView::keyUp, this, &frmMain::ShowSelectedRoutine);
    connect(tvwMain, &TreeView::mouseUp, this, &frmMain::ShowSelectedRoutine);

    // The tab strip: a frame for its client area with the tabs along its top edge.
    stripFrame_ = new QFrame(paneSide_);
    stripFrame_->setObjectName(QStringLiteral("tabCodeFrame"));
    stripFrame_->setFrameShape(QFrame::StyledPanel);
    tabCode = new QTabBar(paneSide_);
    tabCode->setObjectName(QStringLiteral("tabCode"));
    tabCode->setAccessibleName(QStringLiteral("Description or code"));
    tabCode->setDrawBase(false);
    tabCode->setExpanding(false);
    tabCode->addTab(QStringLiteral("Description"));
    tabCode->setTabToolTip(0, QStringLiteral("Functional description"));
    tabCode->addTab(QStringLiteral("Code snippet"));
    tabCode->setTabToolTip(1, QStringLiteral("VB source code"));
    connect(tabCode, &QTabBar::currentChanged, this, [this](int index) {
        state_->selectTab(index + 1);
        bringPaneToFront(state_->frontPane());
    });

    const char* paneNames[] = {"Description", "Code snippet", "Description editor",
                               "Code snippet editor"};
    for (int i = 0; i < 4; ++i) {
        auto* pane = new TextPane(paneSide_);
        pane->setObjectName(QStringLiteral("txtCodeWindow_%1").arg(i));
        pane->setAccessibleName(QString::fromLatin1(paneNames[i]));
        pane->setAccessibleDescription(i % 2 == 0 ? QStringLiteral("Functional description")
                                                  : QStringLiteral("VB source code"));
        pane->setTabChangesFocus(i < 2);
        txtCodeWindow[i] = pane;
    }
    for (int i : {0, 1}) {
        txtCodeWindow[i]->setReadOnly(true);
        txtCodeWindow[i]->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                  Qt::TextSelectableByKeyboard);
    }
    for (TextPane* pane : txtCodeWindow) pane->installEventFilter(this);
    txtCodeWindow[0]->setFrameShape(QFrame::NoFrame);
    for (int i : {1, 3}) {
        txtCodeWindow[i]->setFont(codeFont());
        txtCodeWindow[i]->setLineWrapMode(QPlainTextEdit::NoWrap);
        txtCodeWindow[i]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        txtCodeWindow[i]->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        txtCodeWindow[i]->setHighlighting(true);  // attached while the box is empty
    }
    buildLanguageControls(treeSide_, paneSide_);
    applyThemeColours();
    Picture1->raise();

    // The Tab chain: the tree (browse) or the name and language boxes (new and edit), the tab
    // strip, then the pane in front, the only one of the four that takes the focus
    // (bringPaneToFront).
    QWidget::setTabOrder(tvwMain, txtRoute);
    QWidget::setTabOrder(txtRoute, cboLanguage);
    QWidget::setTabOrder(cboLanguage, tabCode);
    QWidget* previous = tabCode;
    for (TextPane* pane : txtCodeWindow) {
        QWidget::setTabOrder(previous, pane);
        previous = pane;
    }

    // Neither side of the split gets too small to use: the tree a little over an inch wide,
    // with room for the captions and boxes of new and edit mode; the panes room for both tabs
    // and a few lines.
    treeSide_->setMinimumSize(
        twipsX(1800), spanY(kSplitTop, 2160) +
                          std::max(twipsY(315), cboLanguage->sizeHint().height()) + twipsY(120));
    paneSide_->setMinimumSize(std::max(twipsX(2880), tabCode->sizeHint().width()),
                              tabCode->sizeHint().height() + twipsY(1440));
    client->setMinimumSize(twipsX(kSplitLeft) + treeSide_->minimumWidth() + splMain->handleWidth() +
                               paneSide_->minimumWidth() + spanX(kStripRight, kClientWidth),
                           twipsY(kSplitTop) +
                               std::max(treeSide_->minimumHeight(), paneSide_->minimumHeight()) +
                               spanY(kTreeBottom, kClientHeight));
    for (QWidget* area : {client, treeSide_, paneSide_}) area->installEventFilter(this);
    layoutTreeSide();
    layoutPaneSide();
}

QSize frmMain::designedClientSize() {
    return {twipsX(kClientWidth), twipsY(kClientHeight)};
}

void frmMain::shareSplit(int splitWidth) {
    // The tree's side and the panes' side share the width as they do at the designed size.
    const int designedTree = spanX(kSplitLeft, kTreeRight);
    const int designedPanes = spanX(kStripLeft, kStripRight);
    const int shared = std::max(0, splitWidth - splMain->handleWidth());
    const int tree = static_cast<int>(static_cast<qint64>(shared) * designedTree /
                                      (designedTree + designedPanes));
    splMain->setSizes({tree, shared - tree});
}

bool frmMain::layoutEvent(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Resize)
        return false;
    if (watched == centralWidget())
        layoutClient();
    else if (watched == treeSide_)
        layoutTreeSide();
    else if (watched == paneSide_)
        layoutPaneSide();
    else
        return false;
    return true;
}

void frmMain::layoutClient() {
    QWidget* client = centralWidget();
    const int width = client->width();
    Line1[1]->setGeometry(0, 0, width, 1);
    Line1[0]->setGeometry(0, twipsY(10), width, 1);
    if (Toolbar1)
        Toolbar1->setGeometry(0, 2, width, twipsY(420) - 2);
    const QRect split(twipsX(kSplitLeft), twipsY(kSplitTop),
                      width - twipsX(kSplitLeft) - spanX(kStripRight, kClientWidth),
                      client->height() - twipsY(kSplitTop) - spanY(kTreeBottom, kClientHeight));
    splMain->setGeometry(split);
    // Until the window has opened, the split follows its size in the designed proportion (a
    // window opened smaller than designed, on a small screen, shows both sides scaled down), or
    // gives the tree the width setSplitPosition asked for.
    if (!splitSettled_) {
        if (pendingSplit_ > 0)
            splMain->setSizes(
                {pendingSplit_, split.width() - splMain->handleWidth() - pendingSplit_});
        else
            shareSplit(split.width());
    }
}

void frmMain::layoutTreeSide() {
    const int width = treeSide_->width();
    const int height = treeSide_->height();
    const QPoint origin(twipsX(kSplitLeft), twipsY(kSplitTop));
    // The captions and boxes keep their designed places; a narrowed side narrows the boxes.
    auto place = [&](QWidget* widget, int left, int top) {
        widget->move(twipsX(left) - origin.x(), twipsY(top) - origin.y());
    };
    auto placeBox = [&](QWidget* widget, int left, int top, int boxWidth, int boxHeight) {
        const int x = twipsX(left) - origin.x();
        const int right = std::max(x + twipsX(720), width - twipsX(120));
        widget->setGeometry(x, twipsY(top) - origin.y(), std::min(twipsX(boxWidth), right - x),
                            boxHeight);
    };
    place(lblLabel[0], 240, 600);
    place(lblLabel[1], 240, 1200);
    place(lblLanguage, 240, 1920);
    placeBox(lblCategory[0], 480, 840, 2175, twipsY(195));
    placeBox(txtRoute, 480, 1440, 2295, twipsY(285));
    placeBox(cboLanguage, 480, 2160, 2295, std::max(twipsY(315), cboLanguage->sizeHint().height()));

    const int treeTop = spanY(kSplitTop, kTreeTop);
    Picture1->setGeometry(0, treeTop, width, height - treeTop);
    tvwMain->setGeometry(0, 0, width - (spanX(kSplitLeft, kTreeRight) - twipsX(kTreeWidth)),
                         height - treeTop);
}

void frmMain::layoutPaneSide() {
    const int width = paneSide_->width();
    const int stripHeight = paneSide_->height() - spanY(kStripBottom, kTreeBottom);
    const int tabHeight = tabCode->sizeHint().height();
    tabCode->setGeometry(0, 0, width, tabHeight);
    stripFrame_->setGeometry(0, tabHeight - 1, width, stripHeight - tabHeight + 1);
    lblShownLanguage->setGeometry(width / 2, 0, width / 2 - twipsX(120), tabHeight);
    // The four panes lie exactly on top of each other inside the strip's client area.
    const QRect panes(spanX(kStripLeft, kPaneLeft), spanY(kSplitTop, kPaneTop),
                      width - spanX(kStripLeft, kPaneLeft) - spanX(kPaneRight, kStripRight),
                      stripHeight - spanY(kSplitTop, kPaneTop) - spanY(kPaneBottom, kStripBottom));
    for (TextPane* pane : txtCodeWindow) pane->setGeometry(panes);
}

void frmMain::fitToScreen() {
    const QSize designed = designedClientSize() + QSize(0, menuBar()->sizeHint().height());
    QSize size = designed;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize frameExtra = frameGeometry().size() - geometry().size();
        size = sizeOnScreen(designed, frameExtra, screen->availableGeometry());
    }
    resize(size);
    placeWindow(this);
}

int frmMain::splitPosition() const {
    return splMain->sizes().value(0);
}

void frmMain::setSplitPosition(int treeWidth) {
    pendingSplit_ = treeWidth;
    if (splitSettled_)
        splMain->setSizes({treeWidth, splMain->width() - splMain->handleWidth() - treeWidth});
    else
        layoutClient();
}

void frmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (splitSettled_)
        return;
    // Once the window is open and laid out, the split keeps the tree's width as the window's
    // size changes; and the window, now with its frame, is kept inside the screen.
    QTimer::singleShot(0, this, [this] {
        splitSettled_ = true;
        if (fitOnceShown_)
            keepOnScreen();
    });
}

void frmMain::keepOnScreen() {
    QScreen* screen = this->screen();
    if (!screen || isMaximized() || isFullScreen())
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    if (area.contains(frame))
        return;
    const QSize frameExtra = frame.size() - size();
    resize(sizeOnScreen(size(), frameExtra, area));
    // A window that cannot be made as small as the screen keeps its top left on it.
    const QSize outer = size() + frameExtra;
    move(std::max(area.left(), std::min(frame.x(), area.left() + area.width() - outer.width())),
         std::max(area.top(), std::min(frame.y(), area.top() + area.height() - outer.height())));
}
