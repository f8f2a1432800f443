#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"

using vantry::test::RoutineRow;

namespace {

std::unique_ptr<MainWindowFixture> makeFixture() {
    return std::make_unique<MainWindowFixture>(
        std::vector<std::string>{"Strings", "Files"},
        std::vector<RoutineRow>{
            {"Strings", "Trim", "Trims spaces", "Function Trim()\r\nEnd Function"}});
}

// The window in a mode, reached as a user does; in new mode a name is typed.
void reach(MainWindowFixture& f, const QString& mode) {
    f.clickNode(QStringLiteral("Routine1"));
    if (mode == QLatin1String("new")) {
        f.menuItem("mnuNewRoutine")->trigger();
        typeText(nameBox(f.window()), QStringLiteral("Pad"));
    } else if (mode == QLatin1String("edit")) {
        f.menuItem("mnuEditRoutine")->trigger();
    }
}

// The widget behind a row: a control by object name, or a toolbar button by its key.
QWidget* widgetFor(frmMain* window, const QString& name) {
    if (name.startsWith(QLatin1String("button "))) {
        auto* toolbar = window->findChild<QToolBar*>(QStringLiteral("Toolbar1"));
        QAction* action = toolbar->findChild<QAction*>(name.mid(7));
        return action ? toolbar->widgetForAction(action) : nullptr;
    }
    return window->findChild<QWidget*>(name);
}

QString roleName(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Tree:
            return QStringLiteral("tree");
        case QAccessible::StaticText:
            return QStringLiteral("label");
        case QAccessible::EditableText:
            return QStringLiteral("text");
        case QAccessible::PageTabList:
            return QStringLiteral("tab list");
        case QAccessible::Button:
            return QStringLiteral("button");
        case QAccessible::ProgressBar:
            return QStringLiteral("progress bar");
        case QAccessible::Window:
            return QStringLiteral("window");
        default:
            return QStringLiteral("role %1").arg(int(role));
    }
}

// The states a row checks, as words: shown or invisible, focusable, read-only.
QString states(const QAccessible::State& state) {
    QStringList words;
    words << (state.invisible ? QStringLiteral("invisible") : QStringLiteral("shown"));
    if (state.focusable)
        words << QStringLiteral("focusable");
    if (state.readOnly)
        words << QStringLiteral("read-only");
    return words.join(QLatin1Char(' '));
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
  private slots:
    void mainWindowControls_data();
    void mainWindowControls();
    void targetCategoryFollowsItsText();
};

void TestAccessibility::mainWindowControls_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");  // text(Value); a null string is not looked at
    QTest::addColumn<QString>("state");

    const QString none;
    struct Row {
        const char* control;
        const char* role;
        const char* name;
        const char* value;    // nullptr: not looked at
        const char* browse;   // states while browsing: the tree shown, Description in front
        const char* editing;  // states in new and edit mode, Description in front
    };
    const Row rows[] = {
        {"tvwMain", "tree", "Categories and routines", nullptr, "shown focusable",
         "invisible focusable"},
        {"txtRoute", "text", "Routine name", nullptr, "invisible focusable", "shown focusable"},
        {"lblLabel_0", "label", "Category", nullptr, "shown read-only", "shown read-only"},
        {"lblLabel_1", "label", "Routine", nullptr, "shown read-only", "shown read-only"},
        {"lblCategory_0", "label", "Strings", nullptr, nullptr, "shown read-only"},
        // A tab strip is read out by its selected tab's caption.
        {"tabCode", "tab list", "Description", nullptr, "shown focusable", "shown focusable"},
        {"txtCodeWindow_0", "text", "Description", "Trims spaces", "shown focusable read-only",
         "invisible read-only"},
        {"txtCodeWindow_1", "text", "Code snippet", "Function Trim()\nEnd Function",
         "shown read-only", "invisible read-only"},
        {"txtCodeWindow_2", "text", "Description editor", nullptr, "invisible", "shown focusable"},
        {"txtCodeWindow_3", "text", "Code snippet editor", nullptr, "invisible", "shown"},
        {"button Exit", "button", "Exit Vantry", nullptr, "shown", "shown"},
        {"button Repair", "button", "Repair database", nullptr, "shown", "shown"},
        {"button Delete", "button", "Delete routine", nullptr, "shown", "shown"},
        {"button Edit", "button", "Edit routine", nullptr, "shown", "shown"},
        {"button New", "button", "New routine", nullptr, "shown", "shown"},
        {"button Copy", "button", "Copy to clipboard", nullptr, "shown", "shown"},
        {"button Help", "button", "Help", nullptr, "shown", "shown"},
        {"button Save", "button", "Save", nullptr, "invisible", "shown"},
        {"button Stop", "button", "Abort edit or new", nullptr, "invisible", "shown"},
    };
    for (const QString mode : {"browse", "new", "edit"}) {
        const bool browse = mode == QLatin1String("browse");
        for (const Row& row : rows) {
            const char* state = browse ? row.browse : row.editing;
            if (!state)
                continue;  // the target category is empty until the first new or edit
            QString value = row.value ? QString::fromUtf8(row.value) : none;
            // What the boxes hold: edit starts from the routine, new from what was typed.
            const QString control = QString::fromLatin1(row.control);
            if (mode == QLatin1String("new") && control == QLatin1String("txtRoute"))
                value = QStringLiteral("Pad");
            if (mode == QLatin1String("edit") && control == QLatin1String("txtRoute"))
                value = QStringLiteral("Trim");
            if (mode == QLatin1String("edit") && control == QLatin1String("txtCodeWindow_2"))
                value = QStringLiteral("Trims spaces");
            QTest::addRow("%s: %s", qPrintable(mode), row.control)
                << mode << control << QString::fromLatin1(row.role) << QString::fromUtf8(row.name)
                << value << QString::fromLatin1(state);
        }
    }
}

// Each control as a screen reader gets it through Qt's accessibility interface: its role, its
// name (a label's own text where the text is content), what it holds, and whether it is shown
// and can take the focus. Only the pane in front is focusable.
void TestAccessibility::mainWindowControls() {
    QFETCH(QString, mode);
    QFETCH(QString, control);
    QFETCH(QString, role);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, state);
    auto f = makeFixture();
    reach(*f, mode);
    QWidget* widget = widgetFor(f->window(), control);
    QVERIFY2(widget, qPrintable(control));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible && accessible->isValid());

    QCOMPARE(roleName(accessible->role()), role);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    if (!value.isNull()) {
        QCOMPARE(accessible->text(QAccessible::Value), value);
    }
    // Buttons without a caption and panes say what they are for.
    if (role == QLatin1String("text") && control.startsWith(QLatin1String("txtCodeWindow")))
        QVERIFY(!accessible->text(QAccessible::Description).isEmpty());
    // (The toolbar shows a button that was made visible at its next layout.)
    QTRY_COMPARE(states(accessible->state()), state);
}

// The target category is read out as the label shows it, whichever category it is.
void TestAccessibility::targetCategoryFollowsItsText() {
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Category2"));
    f->menuItem("mnuNewRoutine")->trigger();
    QAccessibleInterface* accessible =
        QAccessible::queryAccessibleInterface(label(f->window(), "lblCategory_0"));
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Files"));
    f->button("Stop")->trigger();
    f->clickNode(QStringLiteral("Routine1"));
    f->menuItem("mnuEditRoutine")->trigger();
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Strings"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
