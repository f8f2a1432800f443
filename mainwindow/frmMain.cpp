#include "mainwindow/frmMain.h"
#include "platform/NativePath.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "mainwindow/ImageList.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/WindowPlacement.h"
#include "mainwindow/frmFind.h"
#include "platform/MsgBox.h"
#include "platform/Twips.h"
#include "shell/modHelp.h"

namespace {

using Button = vantry::MainWindowState::Button;
using Item = vantry::MainWindowState::Item;

struct ButtonDef {
    const char* key;  // nullptr for a separator
    const char* tooltip;
    int image;
    Button button;
};

// The toolbar's items in order; "Save" and "Stop" are created hidden.
const ButtonDef kButtons[] = {
    {"Exit", "Exit Vantry", 9, Button::Exit},
    {nullptr, nullptr, 0, Button::Exit},
    {"Repair", "Repair database", 11, Button::Repair},
    {nullptr, nullptr, 0, Button::Exit},
    {"Delete", "Delete routine", 7, Button::Delete},
    {"Edit", "Edit routine", 13, Button::Edit},
    {"New", "New routine", 6, Button::New},
    {nullptr, nullptr, 0, Button::Exit},
    {"Copy", "Copy to clipboard", 8, Button::Copy},
    {nullptr, nullptr, 0, Button::Exit},
    {"Help", "Help", 12, Button::Help},
    {nullptr, nullptr, 0, Button::Exit},
    {"Save", "Save", 14, Button::Save},
    {"Stop", "Abort edit or new", 15, Button::Stop},
};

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

}  // namespace

frmMain::frmMain(const QString& libraryPath, QWidget* parent)
    : frmMain(libraryPath, std::make_unique<State>(nativePath(libraryPath)), parent) {}

frmMain::frmMain(const QString& libraryPath, std::unique_ptr<State> state, QWidget* parent)
    : QMainWindow(parent), libraryPath_(libraryPath), state_(std::move(state)) {
    setObjectName(QStringLiteral("frmMain"));
    setAttribute(Qt::WA_DeleteOnClose);
    buildLayout();
    buildToolbar();
    buildMenus();
    installTreeKeys();
    installPaneKeys();
    load();
}

void frmMain::load() {
    modHelp::InitHelp(this, fromNativePath(vantry::folderOf(nativePath(libraryPath_))));
    resize(twipsX(9480), twipsY(6600) + menuBar()->sizeHint().height());
    placeWindow(this);
    restoreWindow(state_->savedWindow());
    // What the open did beside the library (another program's changes moved aside, copies kept).
    for (const std::string& notice : state_->library().notices())
        MsgBox(QString::fromStdString(notice), vbExclamation, QStringLiteral("Vantry"), this);
    // Saying so at once, before anything is typed that could not be saved.
    if (state_->readOnly())
        setWindowTitle(QStringLiteral("Vantry [read-only]"));
    state_->setWriteRunner([this](const std::function<void()>& write) { writeWhilePainting(write); });
    // The categories were read with the library; a category's routines are read when it opens.
    model_ = new TreeModel(state_->tree(), this);
    tvwMain->setTreeModel(model_);
    startFollowingChanges();
    showState();
    // A large library opened behind the splash may not yet know which of its categories have
    // routines: the rest is checked meanwhile, and the expanders of those with none go.
    if (!state_->tree().allChecked()) {
        state_->checkTheRestElsewhere();
        auto* checking = new QTimer(this);
        checking->setInterval(50);
        connect(checking, &QTimer::timeout, this, [this, checking] {
            if (!state_->takeChecked())
                checking->deleteLater();
        });
        checking->start();
    }

    // When the desktop session ends the window goes without asking, once the handler of the
    // session manager's request has returned.
    baseLoopLevel_ = QThread::currentThread()->loopLevel();
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { endSession(); });
}

frmMain::~frmMain() {
    // The view and the model go before the tree they show.
    tvwMain->setModel(nullptr);
    delete model_;
    model_ = nullptr;
    CloseTables();
}

QString frmMain::nodCurrent() const { return QString::fromStdString(state_->lastClicked().key()); }

QString frmMain::categoryShownFor(qint64 routine, const std::string& filedName) const {
    const vantry::LibraryTree& tree = state_->tree();
    const vantry::LibraryTree::Category* category = tree.parentOf(routine);
    if (!category)
        category = tree.homeOf(vantry::Value(filedName));
    return category ? shownName(category->name) : QString();
}

bool frmMain::showsRoutine(qint64 routine, const std::string& filedName) const {
    return state_->tree().shows(routine, vantry::Value(filedName));
}

void frmMain::buildLayout() {
    setWindowTitle(QStringLiteral("Vantry"));
    setWindowIcon(QIcon(QStringLiteral(":/images/vantry.png")));
    setFont(formFont());

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setMinimumSize(twipsX(9480), twipsY(6600));
    setCentralWidget(client);

    // Captions uncovered when the tree is hidden (new and edit mode).
    const char* captions[] = {"Category", "Routine"};
    const int captionTops[] = {600, 1200};
    for (int i = 0; i < 2; ++i) {
        lblLabel[i] = new QLabel(QString::fromLatin1(captions[i]), client);
        lblLabel[i]->setObjectName(QStringLiteral("lblLabel_%1").arg(i));
        lblLabel[i]->move(twipsX(240), twipsY(captionTops[i]));
        lblLabel[i]->adjustSize();
    }
    // The target category's name, read out as the label's own text, so it has no fixed
    // accessible name.
    lblCategory[0] = new QLabel(client);
    lblCategory[0]->setObjectName(QStringLiteral("lblCategory_0"));
    lblCategory[0]->setTextFormat(Qt::PlainText);
    lblCategory[0]->setGeometry(twipsRect(480, 840, 2175, 195));

    txtRoute = new QLineEdit(client);
    txtRoute->setObjectName(QStringLiteral("txtRoute"));
    txtRoute->setAccessibleName(QStringLiteral("Routine name"));
    txtRoute->setGeometry(twipsRect(480, 1440, 2295, 285));
    txtRoute->hide();

    for (int i = 0; i < 2; ++i) {
        auto* line = new QFrame(client);
        line->setObjectName(QStringLiteral("Line1_%1").arg(i));
        line->setFrameShape(QFrame::NoFrame);
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, i == 1 ? QColor(0x80, 0x80, 0x80) : QColor(Qt::white));
        line->setPalette(palette);
        line->setGeometry(0, i == 1 ? 0 : twipsY(10), twipsX(9480), 1);
    }

    Picture1 = new QWidget(client);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(twipsRect(60, 540, 3135, 6135));
    Picture1->setAutoFillBackground(true);
    tvwMain = new TreeView(Picture1);
    tvwMain->setObjectName(QStringLiteral("tvwMain"));
    tvwMain->setAccessibleName(QStringLiteral("Categories and routines"));
    tvwMain->setAccessibleDescription(
        QStringLiteral("The library: categories, each holding its routines"));
    tvwMain->setGeometry(twipsRect(0, 0, 3120, 6015));
    connect(tvwMain, &TreeView::nodeClick, this, &frmMain::nodeClick);
    connect(tvwMain, &TreeView::keyDown, this, [this] {
        txtCodeWindow[0]->clearText();
        txtCodeWindow[1]->clearText();
        showRoutineLanguage({});
    });
    connect(tvwMain, &TreeView::keyUp, this, &frmMain::ShowSelectedRoutine);
    connect(tvwMain, &TreeView::mouseUp, this, &frmMain::ShowSelectedRoutine);

    // The tab strip: a frame for its client area with the tabs along its top edge.
    const QRect stripRect = twipsRect(3360, 480, 6135, 6015);
    auto* stripFrame = new QFrame(client);
    stripFrame->setObjectName(QStringLiteral("tabCodeFrame"));
    stripFrame->setFrameShape(QFrame::StyledPanel);
    tabCode = new QTabBar(client);
    tabCode->setObjectName(QStringLiteral("tabCode"));
    tabCode->setAccessibleName(QStringLiteral("Description or code"));
    tabCode->setDrawBase(false);
    tabCode->setExpanding(false);
    tabCode->addTab(QStringLiteral("Description"));
    tabCode->setTabToolTip(0, QStringLiteral("Functional description"));
    tabCode->addTab(QStringLiteral("Code snippet"));
    tabCode->setTabToolTip(1, QStringLiteral("VB source code"));
    const int tabHeight = tabCode->sizeHint().height();
    tabCode->setGeometry(stripRect.x(), stripRect.y(), stripRect.width(), tabHeight);
    stripFrame->setGeometry(stripRect.adjusted(0, tabHeight - 1, 0, 0));
    connect(tabCode, &QTabBar::currentChanged, this, [this](int index) {
        state_->selectTab(index + 1);
        bringPaneToFront(state_->frontPane());
    });

    const char* paneNames[] = {"Description", "Code snippet", "Description editor",
                               "Code snippet editor"};
    for (int i = 0; i < 4; ++i) {
        auto* pane = new TextPane(client);
        pane->setObjectName(QStringLiteral("txtCodeWindow_%1").arg(i));
        pane->setAccessibleName(QString::fromLatin1(paneNames[i]));
        pane->setAccessibleDescription(i % 2 == 0 ? QStringLiteral("Functional description")
                                                  : QStringLiteral("VB source code"));
        pane->setGeometry(twipsRect(3480, 1080, 5895, 5295));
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
    // The grey background is fixed, so its text colour is too: a theme's light text would be
    // unreadable on it.
    QPalette grey = txtCodeWindow[0]->palette();
    grey.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
    grey.setColor(QPalette::Text, Qt::black);
    txtCodeWindow[0]->setPalette(grey);
    for (int i : {1, 3}) {
        txtCodeWindow[i]->setFont(codeFont());
        txtCodeWindow[i]->setLineWrapMode(QPlainTextEdit::NoWrap);
        txtCodeWindow[i]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        txtCodeWindow[i]->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        txtCodeWindow[i]->setHighlighting(true);  // attached while the box is empty
    }
    buildLanguageControls(client);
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
}

void frmMain::buildToolbar() {
    Toolbar1 = new QToolBar(centralWidget());
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setAccessibleName(QStringLiteral("Toolbar"));
    Toolbar1->setMovable(false);
    Toolbar1->setFloatable(false);
    Toolbar1->setIconSize(QSize(16, 16));
    Toolbar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Toolbar1->setGeometry(0, 2, twipsX(9480), twipsY(420) - 2);
    for (const ButtonDef& def : kButtons) {
        if (!def.key) {
            Toolbar1->addSeparator();
            continue;
        }
        const QString key = QString::fromLatin1(def.key);
        QAction* action = Toolbar1->addAction(ilsMain::image(def.image), QString::fromLatin1(def.tooltip));
        action->setObjectName(key);
        action->setData(static_cast<int>(def.button));
        action->setToolTip(QString::fromLatin1(def.tooltip));
        connect(action, &QAction::triggered, this, [this, key] { toolbarButtonClick(key); });
    }
    // Save and Stop have no menu item, so their keys sit on the buttons: a hidden action's key
    // does nothing, so they act in new and edit mode only. The tooltips stay as they are.
    Toolbar1->findChild<QAction*>(QStringLiteral("Save"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Toolbar1->findChild<QAction*>(QStringLiteral("Stop"))->setShortcut(QKeySequence(Qt::Key_Escape));
}

void frmMain::buildMenus() {
    auto addItem = [this](QMenu* menu, const char* name, const char* caption,
                          const QKeySequence& shortcut, auto slot) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    auto addMenu = [this](const char* name, const char* caption) {
        QMenu* menu = menuBar()->addMenu(QString::fromLatin1(caption));
        menu->setObjectName(QString::fromLatin1(name));
        connect(menu, &QMenu::aboutToShow, this, &frmMain::showState);
        return menu;
    };
    mnuFile = addMenu("mnuFile", "&File");
    mnuSynchronise = addItem(mnuFile, "mnuSynchronise", "&Synchronise", {}, [this] { Synchronise(); });
    mnuRepairdb = addItem(mnuFile, "mnuRepairdb", "&Repair database", {}, [this] { Repairdb(); });
    mnuFileExit = addItem(mnuFile, "mnuFileExit", "E&xit", {}, [this] { askExit(); });
    mnuEdit = addMenu("mnuEdit", "&Edit");
    mnuEditRoutine = addItem(mnuEdit, "mnuEditRoutine", "&Edit selected routine",
                             QKeySequence(Qt::CTRL | Qt::Key_E), [this] { EditRoutine(); });
    mnuDeleteRoutine = addItem(mnuEdit, "mnuDeleteRoutine", "&Delete selected routine",
                               QKeySequence(Qt::Key_Delete), [this] { DeleteRoutine(); });
    // The Delete key acts in the tree only (installTreeKeys); on the menu item it is shown and
    // bound to the menu itself, so it never deletes a routine from a text box.
    mnuDeleteRoutine->setShortcutContext(Qt::WidgetShortcut);
    mnuCopy = addItem(mnuEdit, "mnuCopy", "&Copy to clipboard", QKeySequence(Qt::CTRL | Qt::Key_C),
                      [this] { CopyToClipboard(); });
    mnuFind = addItem(mnuEdit, "mnuFind", "&Find...", QKeySequence(Qt::CTRL | Qt::Key_F),
                      [this] { showFind(); });
    mnuInsert = addMenu("mnuInsert", "&Insert");
    mnuNewRoutine = addItem(mnuInsert, "mnuNewRoutine", "&New routine", QKeySequence(Qt::CTRL | Qt::Key_N),
                            [this] { NewRoutine(); });
    mnuNewCategory = addItem(mnuInsert, "mnuNewCategory", "&New category", {},
                             [this] { NewCategory(); });
    mnuHelp = addMenu("mnuHelp", "&Help");
    mnuHelpContents = addItem(mnuHelp, "mnuHelpContents", "&Contents", QKeySequence(Qt::Key_F1),
                              [] { modHelp::ShowHelpContents(); });
    mnuHelpAbout = addItem(mnuHelp, "mnuHelpAbout", "&About..", {}, [this] { showAbout(); });
    buildOrganiseMenu();
}

// The window as the state has it, shown after every command and change of the chosen node,
// so the shortcuts follow the same rules as the opened menus.
void frmMain::showState() {
    for (QAction* action : Toolbar1->actions()) {
        if (action->isSeparator())
            continue;
        const auto button = static_cast<Button>(action->data().toInt());
        action->setEnabled(state_->enabled(button));
        action->setVisible(state_->visible(button));
    }
    const std::pair<QAction*, Item> items[] = {
        {mnuRepairdb, Item::Repairdb},           {mnuFileExit, Item::FileExit},
        {mnuEditRoutine, Item::EditRoutine},     {mnuDeleteRoutine, Item::DeleteRoutine},
        {mnuCopy, Item::Copy},                   {mnuFind, Item::Find},
        {mnuNewRoutine, Item::NewRoutine},       {mnuNewCategory, Item::NewCategory},
        {mnuHelpContents, Item::HelpContents},   {mnuHelpAbout, Item::HelpAbout},
        {mnuRenameCategory, Item::RenameCategory}, {mnuDeleteCategory, Item::DeleteCategory},
        {mnuMoveRoutine, Item::MoveRoutine},     {mnuUndoDelete, Item::UndoDelete},
        {mnuSynchronise, Item::Synchronise},
    };
    for (const auto& [action, item] : items) action->setEnabled(state_->enabled(item));
    // Browsing shows the tree and the read-only panes; new and edit mode uncover the captions
    // and the name box, and show the editors. Only the pane in front takes the focus.
    const bool browsing = state_->browsing();
    Picture1->setVisible(browsing);
    txtRoute->setVisible(!browsing);
    lblLanguage->setVisible(!browsing);
    cboLanguage->setVisible(!browsing);
    lblShownLanguage->setVisible(browsing);
    for (int i = 0; i < 4; ++i) txtCodeWindow[i]->setVisible((i < 2) == browsing);
    lblCategory[0]->setText(shownName(state_->targetName()));
    bringPaneToFront(state_->frontPane());
}

void frmMain::toolbarButtonClick(const QString& key) {
    if (key == QLatin1String("Exit")) {
        askExit();
    } else if (key == QLatin1String("Repair")) {
        Repairdb();
    } else if (key == QLatin1String("Delete")) {
        DeleteRoutine();
    } else if (key == QLatin1String("Edit")) {
        EditRoutine();
    } else if (key == QLatin1String("New")) {
        NewRoutine();
    } else if (key == QLatin1String("Copy")) {
        CopyToClipboard();
    } else if (key == QLatin1String("Help")) {
        modHelp::ShowHelpContents();
    } else if (key == QLatin1String("Save")) {
        Save();
    } else if (key == QLatin1String("Stop")) {
        Abort();
    }
}

bool frmMain::exitConfirmed() {
    return MsgBox(QStringLiteral("Do you really want to exit Vantry?"),
                  vbYesNo | vbQuestion | vbDefaultButton2, QStringLiteral("Exiting Vantry"),
                  this) != vbNo;
}

void frmMain::askExit() {
    if (exitConfirmed()) {
        ExitProgram();
    }
}

void frmMain::ExitProgram() {
    state_->forgetUndo();  // what undo kept goes with the program's end
    state_->keepWindow(windowToKeep());
    // The library is closed first: every write was committed with a full sync, so the file is
    // complete from here on.
    CloseTables();
    exiting_ = true;
    // Unload every window of the program, which ends it.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this) window->close();
    }
    // This window and the tree it shows are not taken apart (the routines read, the
    // categories): the end of the process frees their memory at once. The pointer keeps them
    // reachable until then.
    [[maybe_unused]] static frmMain* keptUntilTheEnd = nullptr;
    keptUntilTheEnd = this;
    setAttribute(Qt::WA_DeleteOnClose, false);
    close();
    QCoreApplication::quit();
}

void frmMain::endSession() {
    if (sessionEnding_) return;
    sessionEnding_ = true;
    QTimer::singleShot(0, this, &frmMain::finishSessionEnd);
}

void frmMain::finishSessionEnd() {
    // A box still open belongs to a command that is still running (Save waiting on its "Code
    // saved", say): closing the library under it would leave that command on a closed one. The
    // box is answered as Esc answers it, which asks nothing and changes nothing, and the end
    // waits until the command has returned to the window's own event loop.
    if (QThread::currentThread()->loopLevel() > baseLoopLevel_) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        } else if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
        QTimer::singleShot(10, this, &frmMain::finishSessionEnd);
        return;
    }
    ExitProgram();
}

void frmMain::closeEvent(QCloseEvent* event) {
    // An unload by the program (exit, repair) or by the end of the desktop session goes ahead;
    // the user's close box asks the exit question first, once a write under way is done.
    if (writing_ && !exiting_) {
        closeAfterWrite_ = true;
        event->ignore();
        return;
    }
    if (exiting_ || qApp->isSavingSession()) {
        event->accept();
        return;
    }
    if (!exitConfirmed()) {
        event->ignore();
        return;
    }
    // ExitProgram's own close of this window is a no-op while this close is under way, so this
    // close is the one that unloads the window.
    ExitProgram();
    event->accept();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl+C in a read-only pane copies the words selected there, as in any text view; with
    // nothing selected the menu takes the key and copies the routine's code.
    if (event->type() == QEvent::ShortcutOverride &&
        (watched == txtCodeWindow[0] || watched == txtCodeWindow[1])) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            if (static_cast<TextPane*>(watched)->textCursor().hasSelection()) {
                key->accept();  // the pane gets the key press and copies its selection
                return true;
            }
            if (mnuCopy->isEnabled()) return true;
        }
    }
    // The editors keep Tab as a character of the text; Shift+Tab, which types nothing, moves
    // back along the Tab chain (Ctrl+Tab and Ctrl+Shift+Tab switch the tab: installPaneKeys).
    if (event->type() == QEvent::KeyPress && (watched == txtCodeWindow[2] || watched == txtCodeWindow[3])) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Backtab && modifiers == Qt::ShiftModifier) {
            focusNextPrevChild(false);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::bringPaneToFront(int index) {
    if (index < 0 || index > 3) return;
    // Only the front pane can take the focus; the covered ones are out of the Tab chain, and
    // a focus left in a pane that is now covered moves to the front one with the tab.
    bool focusCovered = false;
    for (int i = 0; i < 4; ++i) {
        txtCodeWindow[i]->setFocusPolicy(i == index ? Qt::StrongFocus : Qt::NoFocus);
        if (i != index && txtCodeWindow[i]->hasFocus()) focusCovered = true;
    }
    txtCodeWindow[index]->raise();
    if (focusCovered) txtCodeWindow[index]->setFocus(Qt::TabFocusReason);
}

void frmMain::CloseTables() {
    // The search worker's connection goes first: it holds an in-use lock of its own, which
    // would make a repair fail as if another program had the library open.
    if (findWindow_) findWindow_->closeIndex();
    if (state_) state_->close();
}

void frmMain::showMessage(const vantry::Message& message) {
    MsgBox(QString::fromStdString(message.text), message.flags,
           QString::fromStdString(message.title), this);
}

int frmMain::askMessage(const vantry::Message& message) {
    return MsgBox(QString::fromStdString(message.text), message.flags,
                  QString::fromStdString(message.title), this);
}
