/*
 * Runs the pick window's search box, result list and status line. A change of text restarts a
 * short timer, whose end sends the text to the worker; the worker's signals bring back results,
 * failures and index progress, which fill the list and the status. awaited_ ties an answer to the
 * latest request, and pending_ holds an Enter pressed too early until results arrive. A choice
 * goes on to chooseCurrent, and the ways out lead through closeLibrary and then end, which
 * announces the finish once.
 */
#include "pick/frmPick.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "library/Database.h"
#include "mainwindow/ResultDelegate.h"
#include "platform/NativePath.h"
#include "platform/Twips.h"
#include "shell/modHelp.h"

namespace {

// Few results fit the window, and ranking costs the same for any number of them.
constexpr int kResultLimit = 50;
// Shorter than the find window's pause: a word typed in one go is searched once, and the
// first results follow the typing closely.
constexpr int kTypingPauseMs = 40;

}  // namespace

// db_ reads the code of the chosen routine, while the worker is given the path and does the
// searching. If opening throws, no control or worker has been made yet.
frmPick::frmPick(const QString& libraryPath, QWidget* parent)
    : QWidget(parent, Qt::Window), libraryPath_(libraryPath) {
    setObjectName(QStringLiteral("frmPick"));
    setWindowTitle(QStringLiteral("Find a routine"));
    setAccessibleName(QStringLiteral("Find a routine"));
    // The library first: a window that cannot search is not shown at all.
    db_ = vantry::Database::open(nativePath(libraryPath));
    resize(twipsX(8400), twipsY(5400));

    auto* layout = new QVBoxLayout(this);
    txtPick = new QLineEdit(this);
    // The tests and the test driver find the controls by these object names, so a new name must be
    // changed there too.
    txtPick->setObjectName(QStringLiteral("txtPick"));
    txtPick->setAccessibleName(QStringLiteral("Words of the routine"));
    txtPick->setPlaceholderText(
        QStringLiteral("Type words of a routine; Enter copies its code, Esc closes"));
    layout->addWidget(txtPick);
    lstPick = new QListWidget(this);
    lstPick->setObjectName(QStringLiteral("lstPick"));
    lstPick->setAccessibleName(QStringLiteral("Routines found"));
    // A view does not own its delegate; the list as parent is what frees it.
    lstPick->setItemDelegate(new ResultDelegate(lstPick));
    lstPick->setUniformItemSizes(true);
    lstPick->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lstPick->setFocusPolicy(Qt::NoFocus);  // the keys that move through it work from the box
    layout->addWidget(lstPick, 1);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblPickStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);  // a long status takes two lines rather than widening the window
    lblStatus->setAccessibleName(QStringLiteral("Search status"));
    layout->addWidget(lblStatus);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(kTypingPauseMs);
    connect(debounce_, &QTimer::timeout, this, &frmPick::runSearch);
    connect(txtPick, &QLineEdit::textChanged, this, [this] {
        problem_.clear();
        // Each change starts the 40 ms afresh, so only a pause in typing searches. updateStatus
        // comes after it because it asks whether the timer is running.
        debounce_->start();
        updateStatus();
    });
    connect(lstPick, &QListWidget::itemDoubleClicked, this, [this] { choose(Choice::Copy); });
    // The filter sees the box's keys before the box does. On the list it sees the arrow keys that
    // are passed on from the box.
    txtPick->installEventFilter(this);
    lstPick->installEventFilter(this);
    modHelp::installHelpKey(this);

    worker_ = std::make_unique<SearchWorker>(libraryPath_);
    connect(worker_.get(), &SearchWorker::found, this, &frmPick::showFound);
    connect(worker_.get(), &SearchWorker::failed, this, &frmPick::showFailure);
    connect(worker_.get(), &SearchWorker::building, this, &frmPick::showBuilding);
    connect(worker_.get(), &SearchWorker::ready, this, [this] {
        buildPercent_ = -1;
        updateStatus();
    });
    // Started only after the signals are connected, so that no early progress or failure is
    // missed.
    worker_->start();
    updateStatus();
}

// Covers a window deleted without being closed; after a close this finds nothing left to release.
frmPick::~frmPick() {
    closeLibrary();
}

void frmPick::showPick() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // screenAt gives null when the pointer is on no known screen.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // Pending layout work is settled first, so the size used for centring is the real one. A
        // 560 by 360 window on a 1920 by 1080 area then goes to 680, 360.
        layout()->activate();
        QRect frame = rect();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
    txtPick->setFocus();
}

bool frmPick::holdsLibrary() const {
    return db_ != nullptr || worker_ != nullptr;
}

// May run more than once, since the pointers are checked or already empty. The timer stops first
// so that no search begins during the closing, and awaited_ at 0 makes showFound drop results
// still on their way.
void frmPick::closeLibrary() {
    debounce_->stop();
    if (worker_)
        worker_->stop();
    worker_.reset();
    db_.reset();
    awaited_ = 0;
}

// Called by the timer, and by choose when Enter comes during the typing pause; stopping the timer
// keeps the same text from being searched again.
void frmPick::runSearch() {
    debounce_->stop();
    if (!worker_)
        return;
    const QString text = txtPick->text();
    if (!worker_->isRunning()) {
        awaited_ = 0;  // the worker ended on an error, which the status shows
        updateStatus();
        return;
    }
    // Blank text is not sent to the worker. Clearing awaited_ also keeps the answer to an earlier
    // request from filling the emptied list.
    if (text.trimmed().isEmpty()) {
        awaited_ = 0;
        lstPick->clear();
        shownFor_ = text;
        resultText_.clear();
        updateStatus();
        return;
    }
    // The new number replaces the old one, so answers to earlier requests no longer match in
    // showFound.
    awaited_ = worker_->search(text, {}, kResultLimit);
    updateStatus();
}

void frmPick::showFound(quint64 request, const QList<FoundRoutine>& routines, bool more,
                        bool final) {
    if (request != awaited_)
        return;  // the text has changed since
    // One request may be answered several times; it stays awaited until its final answer.
    if (final)
        awaited_ = 0;
    // Results that better ones will follow replace the list too; the chosen row stays chosen
    // when its routine is still found.
    const qint64 chosen =
        lstPick->currentItem() && shownFor_ == txtPick->text()
            ? lstPick->currentItem()->data(ResultDelegate::CounterRole).toLongLong()
            : 0;
    shownFor_ = txtPick->text();
    lstPick->clear();
    int row = 0;
    for (const FoundRoutine& routine : routines) {
        // Giving the list as parent appends the item at once, which is why the row below is
        // count() - 1.
        auto* item = new QListWidgetItem(lstPick);
        item->setData(ResultDelegate::CounterRole, routine.counter);
        item->setData(ResultDelegate::HtmlRole,
                      ResultDelegate::html(routine.nameHtml, routine.category, routine.language,
                                           routine.excerptHtml));
        item->setText(routine.name + QStringLiteral(" (") + routine.category +
                      QStringLiteral(", ") + routine.language + QStringLiteral("): ") +
                      routine.excerpt);
        item->setToolTip(routine.excerpt);
        // If 9 was chosen among 7 and 9, and better results bring 4, 7 and 9, row becomes 2.
        // Without a match the first row is chosen.
        if (routine.counter == chosen)
            row = lstPick->count() - 1;
    }
    if (lstPick->count() > 0)
        lstPick->setCurrentRow(row);
    const int count = lstPick->count();
    if (count == 0) {
        resultText_ = QStringLiteral("No routine found.");
    } else if (more) {
        // Both %1 marks take the same number: a full list of 50 reads "More than 50 routines
        // found; the 50 best are shown."
        resultText_ =
            QStringLiteral("More than %1 routines found; the %1 best are shown.").arg(count);
    } else {
        resultText_ = count == 1 ? QStringLiteral("1 routine found.")
                                 : QStringLiteral("%1 routines found.").arg(count);
    }
    updateStatus();
    // An early Enter acts on the first answer that has a routine, which is why this follows
    // setCurrentRow. An empty answer keeps it waiting unless it is final, when the choice is
    // dropped.
    if (pending_ != Choice::None && (count > 0 || final)) {
        const Choice choice = std::exchange(pending_, Choice::None);
        if (count > 0)
            chooseCurrent(choice);
    }
}

void frmPick::showFailure(quint64 request, const QString& message) {
    // Request 0 passes whatever is awaited; a failure of any other request counts only while that
    // request is the awaited one.
    if (request != 0 && request != awaited_)
        return;
    awaited_ = 0;
    // Otherwise an Enter pressed before the failure would act on the results of a later search.
    pending_ = Choice::None;
    buildPercent_ = -1;
    resultText_ = QStringLiteral("The search failed: ") + message;
    updateStatus();
}

void frmPick::showBuilding(int percent) {
    buildPercent_ = percent;
    updateStatus();
}

void frmPick::updateStatus() {
    QString text;
    const bool typed = !txtPick->text().trimmed().isEmpty();
    // The first case that fits wins: a problem with the last choice hides the search's own
    // messages. "Searching..." gives way once the list is shown for the current text, so early
    // results keep their count while better ones are awaited.
    if (!problem_.isEmpty()) {
        text = problem_;
    } else if (typed && (awaited_ != 0 || debounce_->isActive()) && shownFor_ != txtPick->text()) {
        text = QStringLiteral("Searching...");
    } else if (typed) {
        text = resultText_;
    } else {
        text = QStringLiteral("Type words to find the routines that hold them.");
    }
    // 0 % still means building; only -1 means ready. The sentence starts with a space to follow
    // another, and trimmed removes it when it stands alone.
    if (buildPercent_ >= 0) {
        text += QStringLiteral(
                    " Preparing the search index (%1 %): the routines indexed so far "
                    "are searched.")
                    .arg(buildPercent_);
    }
    lblStatus->setText(text.trimmed());
}

bool frmPick::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            choose(key->modifiers() & Qt::ShiftModifier ? Choice::Open : Choice::Copy);
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // Moves the list's current row while the focus stays in the box. The event sent on
            // passes this filter again with the list as watched; the test lets it through then
            // instead of sending it round forever.
            if (watched == txtPick) {
                QCoreApplication::sendEvent(lstPick, event);
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// Takes Esc when the key reaches the window itself rather than the box, whose keys the filter
// handles.
void frmPick::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmPick::closeEvent(QCloseEvent* event) {
    // Closed without a choice (Esc, the window's close button): nothing is changed.
    event->accept();
    pending_ = Choice::None;
    closeLibrary();
    // With text of ours on the clipboard the program must stay to serve it, so end is left to the
    // handler set in keepClipboard.
    if (!kept_)
        end();
}

void frmPick::end() {
    // Closing, a clipboard change and the main window's answer can each lead here; the flag keeps
    // finished to one emission.
    if (ended_)
        return;
    ended_ = true;
    emit finished();
}
