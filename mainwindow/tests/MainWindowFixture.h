#pragma once

#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "platform/MsgBox.h"
#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

class QAction;
class TextPane;
class frmMain;

// A fresh program folder with a library, and a real main window on it (offscreen). Message
// boxes and input boxes are scripted through their hooks while the fixture lives.
class MainWindowFixture {
  public:
    MainWindowFixture(const std::vector<std::string>& categories,
                      const std::vector<vantry::test::RoutineRow>& routines);
    // A main window on a library that exists already, which this fixture does not remove. A
    // second window of the program on another fixture's library records no messages: the
    // other fixture (which must outlive this one) records what both show. Answers are queued
    // for the boxes the window's start shows (the hook is armed only here).
    struct ExistingLibrary {
        explicit ExistingLibrary(std::string path, bool secondWindow = false,
                                 std::vector<int> answers = {})
            : path(std::move(path)), secondWindow(secondWindow), answers(std::move(answers)) {}
        std::string path;
        bool secondWindow;
        std::vector<int> answers;
    };
    explicit MainWindowFixture(const ExistingLibrary& library);
    ~MainWindowFixture();

    QString folder() const { return QString::fromStdString(dir_.path()); }
    std::string libraryPath() const;
    frmMain* window() const { return window_; }
    // Creates the window (the load runs); called by the constructor, again after a close.
    void load();

    TreeView* tree() const;
    TreeModel* model() const;
    TextPane* pane(int index) const;  // txtCodeWindow (index)
    QAction* button(const char* key) const;
    QAction* menuItem(const char* name) const;
    // The node with that key ("Category3", "Routine7"), every category's routines read first;
    // invalid when the tree has none.
    QModelIndex node(const QString& key) const;
    QString text(const QString& key) const { return node(key).data().toString(); }
    QString key(const QModelIndex& node) const;
    // Every category's routines read, as a view reads them when they are opened.
    void readAll() const;
    // The keys of the tree's nodes, level by level, everything read:
    // "Category2[Routine3,Routine2]".
    QStringList shape() const;
    QStringList categoryKeys() const;

    // Acts as a user: a click on the node's rectangle (expanding its parent first).
    void clickNode(const QString& key);
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // What the message boxes showed since the last call.
    QList<MsgBoxRecord> takeMessages();

  private:
    vantry::test::TempDir dir_;
    std::string sharedLibrary_;  // the other fixture's library, for a second window
    frmMain* window_ = nullptr;
    std::unique_ptr<MsgBoxHookScope> msgHook_;
};

// Reads one routine row straight from the file.
struct StoredRoutine {
    bool exists = false;
    std::string category, routine, description, snippet;
    bool descriptionNull = false;
};
StoredRoutine readRoutine(const std::string& libraryPath, long long counter);
long long countRows(const std::string& libraryPath, const std::string& table);
// Whether no connection has the library open: an exclusive open succeeds.
bool libraryIsFree(const std::string& libraryPath);
