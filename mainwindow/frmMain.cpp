#include "mainwindow/frmMain.h"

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
#include "mainwindow/MainSplitter.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmFind.h"
#include "platform/EndSignals.h"
#include "platform/MsgBox.h"
#include "platform/NativePath.h"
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
    fitToScreen();
    const QRect fitted = geometry();
    restoreWindow(state_->savedWindow());
    // A place the user left the window at is kept as it was; the opening place is made to fit
    // once the window's frame is known.
    fitOnceShown_ = geometry() == fitted && !isMaximized();
    // What the open did beside the library (another program's changes moved aside, copies kept).
    for (const std::string& notice : state_->library().notices())
        MsgBox(QString::fromStdString(notice), vbExclamation, QStringLiteral("Vantry"), this);
    // Saying so at once, before anything is typed that could not be saved.
    if (state_->readOnly())
        setWindowTitle(QStringLiteral("Vantry [read-only]"));
    state_->setWriteRunner(
        [this](const std::function<void()>& write) { writeWhilePainting(write); });
    // The categories were read with the library; a category's routines are read when it opens.
    model_ = new TreeModel(state_->tree(), this);
    tvwMain->setTreeModel(model_);
    startFollowingChanges();
    showState();
    // A large library opened behind the splash may not yet know which of its categories have
    // routines: the rest is checked once the first screen is painted (its reads from the disk
    // would hold up the first screen's), and the expanders of those with none go.
    if (!state_->tree().allChecked())
        tvwMain->viewport()->installEventFilter(this);

    // When the desktop session ends the window goes without asking, once the handler of the
    // session manager's request has returned.
    baseLoopLevel_ = QThread::currentThread()->loopLevel();
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { endSession(); });
    // So do SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl+C).
    EndSignals::setHandler([this] { endSession(); });
    // An edit kept when the program was last ended in the middle of it, offered once the
    // window is up.
    QTimer::singleShot(0, this, &frmMain::offerDraft);
}

void frmMain::checkCategoriesElsewhere() {
    if (!state_ || !state_->library().isOpen() || state_->tree().allChecked())
        return;
    state_->checkTheRestElsewhere();
    auto* checking = new QTimer(this);
    checking->setInterval(50);
    connect(checking, &QTimer::timeout, this, [this, checking] {
        if (!state_->takeChecked())
            checking->deleteLater();
    });
    checking->start();
}

frmMain::~frmMain() {
    EndSignals::setHandler({});
    // The view and the model go before the tree they show.
    tvwMain->setModel(nullptr);
    delete model_;
    model_ = nullptr;
    CloseTables();
}

QString frmMain::nodCurrent() const {
    return QString::fromStdString(state_->lastClicked().key());
}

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

void frmMain::buildToolbar() {
    Toolbar1 = new QToolBar(centralWidget());
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setAccessibleName(QStringLiteral("Toolbar"));
    Toolbar1->setMovable(false);
    Toolbar1->setFloatable(false);
    Toolbar1->setIconSize(QSize(16, 16));
    Toolbar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    layoutClient();
    for (const ButtonDef& def : kButtons) {
        if (!def.key) {
            Toolbar1->addSeparator();
            continue;
        }
        const QString key = QString::fromLatin1(def.key);
        QAction* action =
            Toolbar1->addAction(ilsMain::image(def.image), QString::fromLatin1(def.tooltip));
        action->setObjectName(key);
        action->setData(static_cast<int>(def.button));
        action->setToolTip(QString::fromLatin1(def.tooltip));
        connect(action, &QAction::triggered, this, [this, key] { toolbarButtonClick(key); });
    }
    // Save and Stop have no menu item, so their keys sit on the buttons: a hidden action's key
    // does nothing, so they act in new and edit mode only. The tooltips stay as they are.
    Toolbar1->findChild<QAction*>(QStringLiteral("Save"))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Toolbar1->findChild<QAction*>(QStringLiteral("Stop"))
        ->setShortcut(QKeySequence(Qt::Key_Escape));
}

void frmMain::buildMenus() {
    auto addItem = [this](QMenu* menu, const char* name, const char* caption,
                          const QKeySequence& shortcut, auto slot) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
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
    mnuSynchronise =
        addItem(mnuFile, "mnuSynchronise", "&Synchronise", {}, [this] { Synchronise(); });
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
    mnuNewRoutine = addItem(mnuInsert, "mnuNewRoutine", "&New routine",
                            QKeySequence(Qt::CTRL | Qt::Key_N), [this] { NewRoutine(); });
    mnuNewCategory =
        addItem(mnuInsert, "mnuNewCategory", "&New category", {}, [this] { NewCategory(); });
    mnuView = addMenu("mnuView", "&View");
    mnuMoveSplit = addItem(mnuView, "mnuMoveSplit", "Move the &split", {},
                           [this] { splMain->startKeyboardMove(); });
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
        {mnuRepairdb, Item::Repairdb},
        {mnuFileExit, Item::FileExit},
        {mnuEditRoutine, Item::EditRoutine},
        {mnuDeleteRoutine, Item::DeleteRoutine},
        {mnuCopy, Item::Copy},
        {mnuFind, Item::Find},
        {mnuNewRoutine, Item::NewRoutine},
        {mnuNewCategory, Item::NewCategory},
        {mnuHelpContents, Item::HelpContents},
        {mnuHelpAbout, Item::HelpAbout},
        {mnuRenameCategory, Item::RenameCategory},
        {mnuDeleteCategory, Item::DeleteCategory},
        {mnuMoveRoutine, Item::MoveRoutine},
        {mnuUndoDelete, Item::UndoDelete},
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
        if (window != this)
            window->close();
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
    if (sessionEnding_)
        return;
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
    // What the user typed and did not save is kept, for the next start to offer back.
    keepDraft();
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
    if (event->type() == QEvent::Paint && watched == tvwMain->viewport()) {
        tvwMain->viewport()->removeEventFilter(this);
        QTimer::singleShot(0, this, &frmMain::checkCategoriesElsewhere);
    }
    if (layoutEvent(watched, event))
        return false;  // the widget goes on with its own resize handling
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
            if (mnuCopy->isEnabled())
                return true;
        }
    }
    // The editors keep Tab as a character of the text; Shift+Tab, which types nothing, moves
    // back along the Tab chain (Ctrl+Tab and Ctrl+Shift+Tab switch the tab: installPaneKeys).
    if (event->type() == QEvent::KeyPress &&
        (watched == txtCodeWindow[2] || watched == txtCodeWindow[3])) {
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
    if (index < 0 || index > 3)
        return;
    // Only the front pane can take the focus; the covered ones are out of the Tab chain, and
    // a focus left in a pane that is now covered moves to the front one with the tab.
    bool focusCovered = false;
    for (int i = 0; i < 4; ++i) {
        txtCodeWindow[i]->setFocusPolicy(i == index ? Qt::StrongFocus : Qt::NoFocus);
        if (i != index && txtCodeWindow[i]->hasFocus())
            focusCovered = true;
    }
    txtCodeWindow[index]->raise();
    if (focusCovered)
        txtCodeWindow[index]->setFocus(Qt::TabFocusReason);
}

void frmMain::CloseTables() {
    // The search worker's connection goes first: it holds an in-use lock of its own, which
    // would make a repair fail as if another program had the library open.
    if (findWindow_)
        findWindow_->closeIndex();
    if (state_)
        state_->close();
}

void frmMain::showMessage(const vantry::Message& message) {
    MsgBox(QString::fromStdString(message.text), message.flags,
           QString::fromStdString(message.title), this);
}

int frmMain::askMessage(const vantry::Message& message) {
    return MsgBox(QString::fromStdString(message.text), message.flags,
                  QString::fromStdString(message.title), this);
}
