/*
 * Turns typed words into searches on a worker thread and the answers into list rows, with the
 * number in awaited_ deciding which answers still count. A change of text starts a short timer;
 * the timer, a change in the language box, the opening of the window and an early Enter all lead
 * to runSearch, which keeps the number of the request it sends. Answers come back through
 * showFound and showFailure, and updateStatus works out the status line afresh from the build
 * progress, the timer, awaited_ and the last result text. The worker is created by showFind, and
 * until then runSearch sends nothing.
 */
#include "mainwindow/frmFind.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "library/Languages.h"
#include "library/SearchIndex.h"
#include "mainwindow/ResultDelegate.h"
#include "mainwindow/frmMain.h"
#include "platform/Twips.h"
#include "platform/WindowPlacement.h"
#include "shell/modHelp.h"

namespace {

constexpr int kResultLimit = 200;
constexpr int kTypingPauseMs = 100;

}  // namespace

frmFind::frmFind(frmMain* owner, const QString& libraryPath)
    : QDialog(owner), owner_(owner), libraryPath_(libraryPath) {
    setObjectName(QStringLiteral("frmFind"));
    setWindowTitle(QStringLiteral("Find routine"));
    setWindowModality(Qt::WindowModal);
    setFont(owner->font());
    resize(twipsX(7200), twipsY(5400));

    auto* layout = new QVBoxLayout(this);
    auto* prompt =
        new QLabel(QStringLiteral("Words of a routine's &name, description or code:"), this);
    prompt->setObjectName(QStringLiteral("lblFind"));
    layout->addWidget(prompt);
    txtFind = new QLineEdit(this);
    txtFind->setObjectName(QStringLiteral("txtFind"));
    txtFind->setAccessibleName(QStringLiteral("Find words"));
    txtFind->setPlaceholderText(
        QStringLiteral("Words find routines that hold them; \"quotes\" find a phrase"));
    prompt->setBuddy(txtFind);
    auto* row = new QHBoxLayout;
    row->addWidget(txtFind, 1);
    auto* languageLabel = new QLabel(QStringLiteral("&Language:"), this);
    languageLabel->setObjectName(QStringLiteral("lblLanguage"));
    row->addWidget(languageLabel);
    cboLanguage = new QComboBox(this);
    cboLanguage->setObjectName(QStringLiteral("cboLanguage"));
    cboLanguage->setAccessibleName(QStringLiteral("Language of the routines found"));
    cboLanguage->setToolTip(QStringLiteral(
        "Only the routines of one language; lang:NAME among the words does the same"));
    languageLabel->setBuddy(cboLanguage);
    // This entry carries no data, so askedLanguage reads an empty id from it and sets no language.
    cboLanguage->addItem(QStringLiteral("All languages"));
    bool common = true;
    for (const vantry::LanguageInfo& language : vantry::knownLanguages()) {
        // The separator goes in once, before the first language that is not common, so the list
        // has to give the common ones first.
        if (common && !language.common) {
            cboLanguage->insertSeparator(cboLanguage->count());
            common = false;
        }
        cboLanguage->addItem(
            QString::fromUtf8(language.name.data(), static_cast<qsizetype>(language.name.size())),
            QString::fromUtf8(language.id.data(), static_cast<qsizetype>(language.id.size())));
    }
    row->addWidget(cboLanguage);
    layout->addLayout(row);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    // The status can repeat a language name as the user typed it; plain text keeps any markup in
    // it from being interpreted.
    lblStatus->setTextFormat(Qt::PlainText);
    layout->addWidget(lblStatus);
    lstResults = new QListWidget(this);
    lstResults->setObjectName(QStringLiteral("lstResults"));
    lstResults->setAccessibleName(QStringLiteral("Routines found"));
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted.
    lstResults->setItemDelegate(new ResultDelegate(lstResults));
    lstResults->setUniformItemSizes(true);
    lstResults->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(lstResults, 1);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(kTypingPauseMs);
    connect(debounce_, &QTimer::timeout, this, &frmFind::runSearch);
    // Each change waits for a pause in the typing; the query then runs on the worker thread.
    connect(txtFind, &QLineEdit::textChanged, this, [this] {
        // Starting a running timer begins the interval again: with keys at 0, 60 and 130 ms, one
        // search runs at about 230 ms. The timer is started before updateStatus, which reads it to
        // show "Searching...".
        debounce_->start();
        updateStatus();
    });
    // A language is chosen in one step, so the search runs without the typing pause. Connecting
    // after the box is filled keeps its first item from calling runSearch when it becomes current.
    connect(cboLanguage, &QComboBox::currentIndexChanged, this, &frmFind::runSearch);
    connect(lstResults, &QListWidget::itemDoubleClicked, this, &frmFind::choose);
    txtFind->installEventFilter(this);
    cboLanguage->installEventFilter(this);
    lstResults->installEventFilter(this);
    modHelp::installHelpKey(this);
}

frmFind::~frmFind() {
    closeIndex();
}

// Can be called with no worker and more than once. The progress and the awaited number are reset
// because a stopped worker will not finish either, and the next showFind creates a new worker.
void frmFind::closeIndex() {
    if (worker_)
        worker_->stop();
    worker_.reset();
    buildPercent_ = -1;
    awaited_ = 0;
}

void frmFind::showFind() {
    // Signals are connected only when a worker is created; doing so on each opening would deliver
    // every answer several times.
    if (!worker_) {
        worker_ = std::make_unique<SearchWorker>(libraryPath_);
        connect(worker_.get(), &SearchWorker::found, this, &frmFind::showFound);
        connect(worker_.get(), &SearchWorker::failed, this, &frmFind::showFailure);
        connect(worker_.get(), &SearchWorker::building, this, &frmFind::showBuilding);
        connect(worker_.get(), &SearchWorker::ready, this, [this] {
            buildPercent_ = -1;
            updateStatus();
        });
    }
    // Also reached with a worker kept from an earlier opening, which may have ended on an error.
    // It comes before runSearch, which sends nothing unless the worker is running.
    worker_->start();
    // An Enter still waiting when the window was last closed must not choose a routine from the
    // new results.
    chooseWhenFound_ = false;
    txtFind->selectAll();
    txtFind->setFocus();
    // The tree may have changed since the window was last open: the results are found afresh.
    lstResults->clear();
    resultText_.clear();
    runSearch();
    // Each time it opens: centred on the main window and inside its screen, wherever that
    // window is now.
    if (!isVisible())
        centreOnOwner(this, owner_);
    show();
    raise();
    activateWindow();
}

// Accepting and rejecting a dialog both pass through here. With awaited_ at 0, a result that was
// already on its way is dropped by showFound.
void frmFind::done(int result) {
    debounce_->stop();
    awaited_ = 0;
    // A search still running is not wanted any more: stopped at once, so that it holds up
    // nothing the user does next.
    if (worker_)
        worker_->cancel();
    QDialog::done(result);
}

void frmFind::runSearch() {
    // The language box and Enter can call this before the pause is over; the timer would then run
    // the same search a second time.
    debounce_->stop();
    if (!worker_)
        return;
    if (!worker_->isRunning()) {
        awaited_ = 0;  // the worker ended on an error, which the status shows
        updateStatus();
        return;
    }
    const QString text = txtFind->text();
    const AskedLanguage language = askedLanguage();
    // Blank text is a search of its own when a language is set. Otherwise the list is emptied, and
    // awaited_ goes to 0 so that a late answer to the earlier text cannot fill it again.
    if (text.trimmed().isEmpty() && !language.id) {
        awaited_ = 0;
        lstResults->clear();
        resultText_.clear();
        updateStatus();
        return;
    }
    // The new number replaces the old one, so answers to the previous request no longer match.
    awaited_ = worker_->search(text, true, kResultLimit, language.id);
    updateStatus();
}

frmFind::AskedLanguage frmFind::askedLanguage() const {
    const vantry::LanguageFilter filter = vantry::takeLanguageFilter(txtFind->text().toStdString());
    // The id may be set for a name that is no known language; showFound checks it with
    // languageById and then quotes the name.
    if (filter.language)
        return {filter.language, QString::fromStdString(filter.named)};
    const QString id = cboLanguage->currentData().toString();
    if (id.isEmpty())
        return {};
    return {id.toStdString(), cboLanguage->currentText()};
}

// Can run several times for one request, each time replacing the whole list, until final is true.
void frmFind::showFound(quint64 request, const QList<FoundRoutine>& routines, bool more,
                        bool final) {
    if (request != awaited_)
        return;  // the text has changed since
    // Results that better ones will follow are shown at once; the request is still awaited.
    if (final)
        awaited_ = 0;
    lstResults->clear();
    for (const FoundRoutine& routine : routines) {
        // Only what the tree shows can be chosen (a category added in this run, say, shows
        // none of the routines filed under its name until the next start).
        if (!owner_->showsRoutine(routine.counter, routine.filedUnder))
            continue;
        const QString category = owner_->categoryShownFor(routine.counter, routine.filedUnder);
        auto* item = new QListWidgetItem(lstResults);
        item->setData(ResultDelegate::CounterRole, routine.counter);
        item->setData(ResultDelegate::HtmlRole,
                      ResultDelegate::html(routine.nameHtml, category, routine.language,
                                           routine.excerptHtml));
        item->setText(routine.name + QStringLiteral(" (") + category + QStringLiteral(", ") +
                      routine.language + QStringLiteral("): ") + routine.excerpt);
        item->setToolTip(routine.excerpt);
    }
    if (lstResults->count() > 0)
        lstResults->setCurrentRow(0);
    // Counts the rows added, not the routines received: if 200 arrive with more to come and the
    // tree does not show 5 of them, the status says "More than 195".
    const int count = lstResults->count();
    const AskedLanguage language = askedLanguage();
    if (count == 0 && language.id && vantry::languageById(*language.id)) {
        resultText_ = QStringLiteral("No %1 routine found.")
                          .arg(QString::fromStdString(vantry::languageName(*language.id)));
    } else if (count == 0 && language.id) {
        resultText_ = QStringLiteral(
                          "No routine of the language \"%1\" found: Vantry knows no language "
                          "of that name.")
                          .arg(language.named);
    } else if (count == 0) {
        resultText_ = QStringLiteral("No routine found.");
    } else if (more) {
        // Counting every match would cost more than the search itself.
        resultText_ =
            QStringLiteral("More than %1 routines found; the %1 best are shown.").arg(count);
    } else {
        resultText_ = count == 1 ? QStringLiteral("1 routine found.")
                                 : QStringLiteral("%1 routines found.").arg(count);
    }
    updateStatus();
    if (chooseWhenFound_ && final) {
        // Cleared before the call, because chooseCurrent sets it again if the text was changed
        // after Enter and a new search has to be awaited. awaited_ is already 0 here, so otherwise
        // the first row is chosen, or nothing if the list is empty.
        chooseWhenFound_ = false;
        chooseCurrent();
    }
}

void frmFind::showFailure(quint64 request, const QString& message) {
    // Request 0 marks a failure that belongs to no particular search, so it is accepted whatever
    // is awaited.
    if (request != 0 && request != awaited_)
        return;
    awaited_ = 0;
    chooseWhenFound_ = false;
    // updateStatus puts build progress first, so a percentage left here would hide the message.
    buildPercent_ = -1;
    resultText_ = QStringLiteral("The search failed: ") + message;
    updateStatus();
}

void frmFind::showBuilding(int percent) {
    buildPercent_ = percent;
    updateStatus();
}

// The order of the tests is the priority: index building, nothing asked for, a search pending,
// then the last result. A running timer counts as pending, so the result of an older text is not
// shown for a newer one.
void frmFind::updateStatus() {
    QString text;
    if (buildPercent_ >= 0) {
        text = QStringLiteral("Preparing the search index (%1 %)...").arg(buildPercent_);
    } else if (txtFind->text().trimmed().isEmpty() && !askedLanguage().id) {
        text = QStringLiteral("Type words to find the routines that hold them.");
    } else if (awaited_ != 0 || debounce_->isActive()) {
        text = QStringLiteral("Searching...");
    } else {
        text = resultText_;
    }
    lblStatus->setText(text);
}

bool frmFind::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // From the language box too: its list, while open, takes the key itself.
            chooseCurrent();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // The keys that move through the results work from the text box as well.
            if (watched == txtFind) {
                // The list has this same filter installed, so the event comes through here again;
                // watched is then the list, and the key goes on to it instead of being sent round
                // once more.
                QCoreApplication::sendEvent(lstResults, event);
                return true;
            }
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

void frmFind::chooseCurrent() {
    // Results still to come for the text as it is now are waited for, so Enter never chooses
    // a routine found for an older text.
    if (debounce_->isActive())
        runSearch();
    if (awaited_ != 0) {
        chooseWhenFound_ = true;
        return;
    }
    if (QListWidgetItem* item = lstResults->currentItem())
        choose(item);
}

void frmFind::choose(QListWidgetItem* item) {
    if (!item)
        return;
    const qint64 counter = item->data(ResultDelegate::CounterRole).toLongLong();
    // The window closes before the signal is raised, so receivers run when it no longer blocks the
    // main window.
    accept();
    emit routineChosen(counter);
}
